#include "platform/imaging/png_strips.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/imaging/deflate_join.h"
#include "platform/imaging/png_scanlines.h"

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

// The strips and what the workers share. A worker takes the next strip, compresses it on
// its own, and hands the piece back; pieces are written in order by whichever worker
// completes the one next due. At most `window` strips are out at once, taken and not yet
// written, so that memory stays bounded when one strip is slow.
class StripEncoder {
 public:
  StripEncoder(const TGPBitmap& bitmap, bool opaque, int level, unsigned workers, int strip_rows,
               IdatWriter& idat);
  // Compresses strips until none is left or one has failed.
  void Work();
  int strips() const { return strips_; }
  bool failed() const { return failure_ != FailureKind::kNone; }
  FailureKind failure() const { return failure_; }
  std::uint32_t adler() const { return adler_; }

 private:
  bool Take(int& strip);
  void Deliver(int strip, Piece piece);
  void WriteDue();
  Piece Compress(int strip, libdeflate_compressor* compressor, std::uint8_t* rows) const;

  const TGPBitmap& bitmap_;
  const bool opaque_;
  const int level_;
  const int strip_rows_;
  const int strips_;
  const int window_;
  const std::size_t row_size_;
  IdatWriter& idat_;

  std::mutex mutex_;
  std::condition_variable room_;  // a strip was written, or a worker failed
  int next_taken_ = 0;
  int next_written_ = 0;
  std::vector<Piece> pieces_;  // by strip; data set while a piece waits for those before it
  FailureKind failure_ = FailureKind::kNone;  // the first worker's failure
  std::uint32_t adler_ = 1;
};

StripEncoder::StripEncoder(const TGPBitmap& bitmap, bool opaque, int level, unsigned workers, int strip_rows,
                           IdatWriter& idat)
    : bitmap_(bitmap),
      opaque_(opaque),
      level_(level),
      strip_rows_(strip_rows),
      strips_((bitmap.height() + strip_rows - 1) / strip_rows),
      window_(2 * static_cast<int>(workers)),
      row_size_(PngRowSize(bitmap, opaque)),
      idat_(idat),
      pieces_(static_cast<std::size_t>(strips_)) {}

void StripEncoder::Work() {
  try {
    Compressor compressor(libdeflate_alloc_compressor(level_));
    std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[row_size_ * strip_rows_]);
    if (compressor == nullptr || rows == nullptr) return Deliver(-1, Failed(FailureKind::kOutOfMemory));
    for (int strip = 0; Take(strip);) Deliver(strip, Compress(strip, compressor.get(), rows.get()));
  } catch (const std::bad_alloc&) {
    Deliver(-1, Failed(FailureKind::kOutOfMemory));
  }
}

bool StripEncoder::Take(int& strip) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return failed() || next_taken_ == strips_ || next_taken_ < next_written_ + window_; });
  if (failed() || next_taken_ == strips_) return false;
  strip = next_taken_++;
  return true;
}

// A piece without data is a failure, which ends the work of every worker.
void StripEncoder::Deliver(int strip, Piece piece) {
  {
    std::lock_guard lock(mutex_);
    if (piece.data == nullptr) failure_ = failed() ? failure_ : piece.failure;
    else pieces_[static_cast<std::size_t>(strip)] = std::move(piece);
    if (!failed()) WriteDue();
  }
  room_.notify_all();
}

void StripEncoder::WriteDue() {
  for (; next_written_ < strips_ && pieces_[static_cast<std::size_t>(next_written_)].data; ++next_written_) {
    Piece& piece = pieces_[static_cast<std::size_t>(next_written_)];
    idat_.Write(piece.data.get(), piece.size);
    adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.rows_size)));
    piece = Piece{};
  }
}

Piece StripEncoder::Compress(int strip, libdeflate_compressor* compressor, std::uint8_t* rows) const {
  const int first = strip * strip_rows_;
  const int count = std::min(strip_rows_, bitmap_.height() - first);
  Piece piece;
  piece.rows_size = row_size_ * static_cast<std::size_t>(count);
  WritePngScanlines(bitmap_, opaque_, first, count, rows);
  // Only the pages that the compressed data fills are ever touched.
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, piece.rows_size) + kSealRoom;
  piece.data.reset(new (std::nothrow) std::uint8_t[bound]);
  if (piece.data == nullptr) return Failed(FailureKind::kOutOfMemory);
  piece.size = libdeflate_deflate_compress(compressor, rows, piece.rows_size, piece.data.get(), bound);
  piece.adler = libdeflate_adler32(1, rows, piece.rows_size);
  // The last strip ends the stream. A piece that does not seal fails this image only.
  if (strip + 1 < strips_) piece.size = SealDeflateStream(piece.data.get(), piece.size);
  if (piece.size == 0) return Failed(FailureKind::kEncoderFailed);
  return piece;
}

}  // namespace

Status CompressPngStrips(const TGPBitmap& bitmap, bool opaque, int level, unsigned workers, int strip_rows,
                         IdatWriter& idat) {
  WriteZlibHeader(level, idat);
  StripEncoder encoder(bitmap, opaque, level, workers, strip_rows, idat);
  {
    // No more threads than strips: a thread without a strip would only start and end.
    const unsigned threads = std::min(workers, static_cast<unsigned>(encoder.strips()));
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    try {
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&encoder] { encoder.Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than cores: the caller's thread still completes the work.
    }
    encoder.Work();
  }  // joins the helpers
  if (encoder.failure() == FailureKind::kEncoderFailed)
    return Status::Failure(FailureKind::kEncoderFailed, "PNG", "a strip of the image did not compress");
  if (encoder.failed()) return Status::Failure(encoder.failure());
  WriteAdler(encoder.adler(), idat);
  return Status::Ok();
}
