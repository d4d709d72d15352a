#pragma once
// The three encoders. Each writes the whole bitmap into `file`, reading its rows in
// place, and reports why it failed; `opaque` says whether every alpha byte is 255.
#include "platform/imaging/bitmap.h"
#include "platform/imaging/output_file.h"

// 8-bit RGB when opaque, RGBA otherwise.
Status EncodePng(const TGPBitmap& bitmap, bool opaque, OutputFile& file);
// Baseline, quality 75, 4:2:0; pixels that are not opaque are composited over white.
Status EncodeJpeg(const TGPBitmap& bitmap, bool opaque, OutputFile& file);
// 24-bit rows when opaque, 32-bit with an alpha mask otherwise; bottom-up.
Status EncodeBmp(const TGPBitmap& bitmap, bool opaque, OutputFile& file);
