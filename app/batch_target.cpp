#include "app/batch_target.h"

BatchTarget ChooseTarget(bool png_checked, bool jpg_checked, bool bmp_checked) {
  if (png_checked) return {".png", tfPNG};
  if (jpg_checked) return {".jpg", tfJPEG};
  if (bmp_checked) return {".bmp", tfBMP};
  return {".png", tfPNG};
}
