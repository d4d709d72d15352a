#pragma once
// The three encoders. Each writes the whole bitmap into `file`, reading its rows in
// place, with the bitmap's metadata where the format has room for it, and reports why
// it failed; `opaque` says whether every alpha byte is 255.

#include "bitmap/bitmap.h"
#include "output/output_file.h"

// 8-bit RGB when opaque, RGBA otherwise. The profile, Exif and XMP go in iCCP, eXIf
// and iTXt chunks before the image data.
Status EncodePng(const TGPBitmap& bitmap, bool opaque, OutputFile& file);
// Baseline, quality 75, 4:2:0; pixels that are not opaque are composited over white.
// Exif and XMP go in APP1 segments when one segment holds them, the profile in APP2.
Status EncodeJpeg(const TGPBitmap& bitmap, bool opaque, OutputFile& file);
// 24-bit rows when opaque, 32-bit with an alpha mask otherwise; bottom-up. A profile
// follows the pixels, named by a V5 header; Exif and XMP have no place in BMP.
Status EncodeBmp(const TGPBitmap& bitmap, bool opaque, OutputFile& file);
