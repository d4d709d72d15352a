"""Colours read off a picture of the window, as hex RRGGBB, and how far apart colours are
to the eye.
  picture_colours.py pixels PICTURE X,Y...     each pixel's colour, one a line
  picture_colours.py text PICTURE X Y W H      the area's background (its most common
                                               colour), then its text's colour (the next
                                               most common)
  picture_colours.py contrast RRGGBB RRGGBB    their contrast ratio, as WCAG 2 measures text
                                               (1 to 21)
  picture_colours.py dark RRGGBB               exits 0 when the colour is dark: white reads
                                               better on it than black
  picture_colours.py indicator FOCUSED OTHER X Y W H
                                               the focus indicator of the control at X Y W H
                                               (what differs within 3 pixels of it between
                                               a picture with the focus on it and one with
                                               the focus elsewhere), the colour just beside
                                               it, and their contrast
  picture_colours.py boundary PICTURE X Y H    the ring of the radio button whose indicator
                                               is at the left of X Y, H high: the window's
                                               colour, the ring's colour and their contrast
  picture_colours.py changed ONE OTHER X Y W H  the middle of what differs between the
                                               pictures within the area, as X Y; nothing
                                               where nothing does
  picture_colours.py glyphs PICTURE X Y W H   the area's background, then the colour
                                               farthest from it: small plain text's, whose
                                               few whole pixels its blends outnumber
  picture_colours.py ink PICTURE X Y W H       the top and bottom rows of what is drawn in
                                               the area on its background"""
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


def most_common(colours):
    return collections.Counter(colours).most_common(1)[0][0]


def indicator(focused, other, x, y, w, h):
    """What the focus changes near the control: its most common colour, and the most common
    colour of the unchanged pixels next to it, outside the control where some are (else
    within it). Measured for all that changes, and for what changes outside the control
    alone (a ring around it, beside a fill or frame of the style's own within it): the
    better of the two."""
    width, height, _ = focused
    near = [(i, j) for j in range(max(y - 3, 0), min(y + h + 3, height))
            for i in range(max(x - 3, 0), min(x + w + 3, width))]
    changed = {(i, j) for i, j in near if pixel(focused, i, j) != pixel(other, i, j)}

    def outside(point):
        return not (x <= point[0] < x + w and y <= point[1] < y + h)

    measures = []
    for part in (changed, {point for point in changed if outside(point)}):
        around = {(i + di, j + dj) for i, j in part for di in (-1, 0, 1) for dj in (-1, 0, 1)
                  if 0 <= i + di < width and 0 <= j + dj < height} - changed
        beside_it = [point for point in around if outside(point)] or list(around)
        if part and beside_it:
            shown = most_common([pixel(focused, i, j) for i, j in part])
            beside = most_common([pixel(focused, i, j) for i, j in beside_it])
            measures.append((contrast(shown, beside), shown, beside))
    if not measures:
        return "none", "none", "1.00"
    ratio, shown, beside = max(measures)
    return shown, beside, f"{ratio:.2f}"


def boundary(picture, x, y, h):
    """Along the indicator's middle row, the pixel farthest from the window's colour, which
    lies just left of the control: where the ring crosses that row, it covers whole pixels."""
    window = pixel(picture, x - 1, y + h // 2)
    ring = max((pixel(picture, i, y + h // 2) for i in range(x, x + h + 2)), key=lambda c: contrast(c, window))
    return window, ring, f"{contrast(ring, window):.2f}"


def ink_rows(picture, x, y, w, h):
    """The first and last rows holding a pixel that stands out from the area's background."""
    background = most_common([pixel(picture, i, j) for j in range(y, y + h) for i in range(x, x + w)])
    rows = [j for j in range(y, y + h) if any(contrast(pixel(picture, i, j), background) >= 2 for i in range(x, x + w))]
    return (rows[0], rows[-1]) if rows else ("none", "none")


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
elif command == "indicator":
    print(*indicator(read_picture(arguments[0]), read_picture(arguments[1]), *map(int, arguments[2:])))
elif command == "boundary":
    print(*boundary(read_picture(arguments[0]), *map(int, arguments[1:])))
elif command == "changed":
    one, other = read_picture(arguments[0]), read_picture(arguments[1])
    x, y, w, h = map(int, arguments[2:])
    points = [(i, j) for j in range(y, y + h) for i in range(x, x + w) if pixel(one, i, j) != pixel(other, i, j)]
    if points:
        xs, ys = [i for i, _ in points], [j for _, j in points]
        print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
elif command == "glyphs":
    picture = read_picture(arguments[0])
    x, y, w, h = map(int, arguments[1:])
    colours = [pixel(picture, i, j) for j in range(y, y + h) for i in range(x, x + w)]
    background = most_common(colours)
    print(background, max(colours, key=lambda colour: contrast(colour, background)))
elif command == "ink":
    print(*ink_rows(read_picture(arguments[0]), *map(int, arguments[1:])))
else:
    sys.exit(__doc__)
