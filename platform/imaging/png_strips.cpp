#include "platform/imaging/png_strips.h"

#include <libdeflate.h>
#include <zlib.h>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "platform/imaging/deflate_join.h"
#include "platform/imaging/png_scanlines.h"
#include "platform/worker_arena.h"

namespace {

// One strip compressed: a raw deflate stream, sealed unless it is the last, and the
// adler-32 and length of the rows it holds, for the checksum of the whole; or, without
// data, why it failed.
struct Piece {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::uint32_t adler = 1;
  std::size_t rows_size = 0;
  FailureKind failure = FailureKind::kNone;
};

Piece Failed(FailureKind failure) {
  Piece piece;
  piece.failure = failure;
  return piece;
}

// The zlib header: deflate with a 32 KiB window, the level's class as zlib reckons it,
// and the check bits that make the pair a multiple of 31.
void WriteZlibHeader(int level, IdatWriter& idat) {
  const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  std::uint8_t header[2] = {0x78, static_cast<std::uint8_t>(level_class << 6)};
  header[1] = static_cast<std::uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
  idat.Write(header, sizeof header);
}

void WriteAdler(std::uint32_t adler, IdatWriter& idat) {
  std::uint8_t trailer[4];
  PutBE32(trailer, adler);
  idat.Write(trailer, sizeof trailer);
}

// Compresses one strip on its own: its rows filtered, then deflated into a piece that
// ends on a byte boundary (unless it is the last) so that pieces can be joined.
Piece CompressStrip(const TGPBitmap& bitmap, bool opaque, int level, int strip_rows, int strip, bool last) {
  const int first = strip * strip_rows;
  const int count = std::min(strip_rows, bitmap.height() - first);
  const std::size_t row_size = PngRowSize(bitmap, opaque);
  Piece piece;
  piece.rows_size = row_size * static_cast<std::size_t>(count);
  Compressor compressor(libdeflate_alloc_compressor(level));
  std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[piece.rows_size]);
  if (compressor == nullptr || rows == nullptr) return Failed(FailureKind::kOutOfMemory);
  WritePngScanlines(bitmap, opaque, first, count, rows.get());
  // Only the pages that the compressed data fills are ever touched.
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), piece.rows_size) + kSealRoom;
  piece.data.reset(new (std::nothrow) std::uint8_t[bound]);
  if (piece.data == nullptr) return Failed(FailureKind::kOutOfMemory);
  piece.size = libdeflate_deflate_compress(compressor.get(), rows.get(), piece.rows_size, piece.data.get(), bound);
  piece.adler = libdeflate_adler32(1, rows.get(), piece.rows_size);
  // The last strip ends the stream. A piece that does not seal fails this image only.
  if (!last) piece.size = SealDeflateStream(piece.data.get(), piece.size);
  if (piece.size == 0) return Failed(FailureKind::kEncoderFailed);
  return piece;
}

}  // namespace

Status CompressPngStrips(const TGPBitmap& bitmap, bool opaque, int level, unsigned workers, int strip_rows,
                         IdatWriter& idat) {
  WriteZlibHeader(level, idat);
  const int strips = (bitmap.height() + strip_rows - 1) / strip_rows;
  int next = 0;
  // The first strip's failure; set by the writing stage, read by the taking one.
  std::atomic<FailureKind> failure = FailureKind::kNone;
  std::uint32_t adler = 1;
  const auto take = [&](tbb::flow_control& control) {
    if (next == strips || failure != FailureKind::kNone) control.stop();
    return next++;
  };
  const auto compress = [&](int strip) {
    return std::make_shared<Piece>(CompressStrip(bitmap, opaque, level, strip_rows, strip, strip + 1 == strips));
  };
  const auto write = [&](const std::shared_ptr<Piece>& piece) {
    if (failure != FailureKind::kNone) return;
    if (piece->data == nullptr) {
      failure = piece->failure;
      return;
    }
    idat.Write(piece->data.get(), piece->size);
    adler = static_cast<std::uint32_t>(adler32_combine(adler, piece->adler, static_cast<z_off_t>(piece->rows_size)));
  };
  // Strips are taken and written in order, compressed on any worker; at most twice as
  // many out at once as there are workers, so that memory stays bounded when one strip
  // is slow. Isolated, so that a thread waiting here for a strip takes up no other
  // file's work meanwhile, which would hold this image up behind it.
  WorkerArena().execute([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_pipeline(
          2 * static_cast<std::size_t>(workers),
          tbb::make_filter<void, int>(tbb::filter_mode::serial_in_order, take) &
              tbb::make_filter<int, std::shared_ptr<Piece>>(tbb::filter_mode::parallel, compress) &
              tbb::make_filter<std::shared_ptr<Piece>, void>(tbb::filter_mode::serial_in_order, write));
    });
  });
  if (failure == FailureKind::kEncoderFailed)
    return Status::Failure(FailureKind::kEncoderFailed, "PNG", "a strip of the image did not compress");
  if (failure != FailureKind::kNone) return Status::Failure(failure);
  WriteAdler(adler, idat);
  return Status::Ok();
}
