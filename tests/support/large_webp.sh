# Sourced by the tests that need a long batch. make_large_webp PATH writes a 4096×4096
# lossy WebP of a gradient under noise, as large as a wallpaper, whose noise keeps the
# encoders busy; links to it make a batch as long as needed at no cost.
make_large_webp() {
  convert -size 4096x4096 -seed 1 gradient:orange-navy -attenuate 0.5 +noise Gaussian "$work/large.ppm"
  cwebp -quiet -q 80 "$work/large.ppm" -o "$1"
  rm "$work/large.ppm"
}
