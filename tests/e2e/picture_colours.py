"""Colours read off a picture of the window, as hex RRGGBB, and how far apart colours are
to the eye.
  picture_colours.py pixels PICTURE X,Y...     each pixel's colour, one a line
  picture_colours.py text PICTURE X Y W H      the area's background (its most common
                                               colour), then its text's colour (the next
                                               most common)
  picture_colours.py contrast RRGGBB RRGGBB    their contrast ratio, as WCAG 2 measures text
                                               (1 to 21)
  picture_colours.py dark RRGGBB               exits 0 when the colour is dark: white reads
                                               better on it than black"""
import collections
import re
import subprocess
import sys


def read_picture(path):
    """Width, height and the RGB bytes, row by row, through ImageMagick's PPM."""
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    return int(header[1]), int(header[2]), ppm[header.end():]


def pixel(picture, x, y):
    width, _, data = picture
    offset = (y * width + x) * 3
    return data[offset:offset + 3].hex()


def luminance(colour):
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4
    red, green, blue = (linear(int(colour[i:i + 2], 16)) for i in (0, 2, 4))
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(a, b):
    darker, lighter = sorted((luminance(a), luminance(b)))
    return (lighter + 0.05) / (darker + 0.05)


command, arguments = sys.argv[1], sys.argv[2:]
if command == "pixels":
    picture = read_picture(arguments[0])
    for point in arguments[1:]:
        print(pixel(picture, *map(int, point.split(","))))
elif command == "text":
    picture = read_picture(arguments[0])
    x, y, w, h = map(int, arguments[1:])
    colours = [pixel(picture, i, j) for j in range(y, y + h) for i in range(x, x + w)]
    # The text's own colour fills its underline and stems; the blends at its edges scatter
    # over many colours, some farther from the background than the text itself.
    ranked = [colour for colour, _ in collections.Counter(colours).most_common(2)]
    print(ranked[0], ranked[-1])  # the background twice where the area holds nothing else
elif command == "contrast":
    print(f"{contrast(*arguments):.2f}")
elif command == "dark":
    sys.exit(0 if contrast(arguments[0], "ffffff") > contrast(arguments[0], "000000") else 1)
else:
    sys.exit(__doc__)
