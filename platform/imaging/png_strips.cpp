#include "platform/imaging/png_strips.h"

#include <libdeflate.h>
#include <zlib.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/imaging/deflate_join.h"
#include "platform/imaging/png_scanlines.h"
#include "platform/worker_arena.h"

namespace {

using Buffer = std::unique_ptr<std::uint8_t[]>;

// The strips of one image: how it is cut, which depends on the image alone.
struct Strips {
  Strips(const TGPBitmap& image, bool is_opaque, int compression_level, int strip_rows)
      : bitmap(image),
        opaque(is_opaque),
        level(compression_level),
        rows(strip_rows),
        count((image.height() + strip_rows - 1) / strip_rows),
        row_size(PngRowSize(image, is_opaque)),
        rows_size(row_size * static_cast<std::size_t>(std::min(strip_rows, image.height()))) {}

  const TGPBitmap& bitmap;
  const bool opaque;
  const int level;
  const int rows;  // of every strip but the last, which may have fewer
  const int count;
  const std::size_t row_size;
  const std::size_t rows_size;  // of a whole strip
};

// One strip compressed: a raw deflate stream, sealed unless it is the last, and the
// adler-32 and length of the rows it holds, for the checksum of the whole; or, without
// data, why it failed. Its buffer goes back to be used for a later strip.
struct Piece {
  Buffer data;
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

// What a thread needs to filter and compress strips: a compressor, the filter's room and
// room for a strip's rows, made once for all the strips that the thread takes of an image,
// so that their pages are faulted in once and not for every strip.
class StripCompressor {
 public:
  explicit StripCompressor(const Strips& strips)
      : strips_(strips),
        compressor_(libdeflate_alloc_compressor(strips.level)),
        rows_(new (std::nothrow) std::uint8_t[strips.rows_size]),
        filter_(strips.bitmap, strips.opaque) {}

  bool ready() const { return compressor_ != nullptr && rows_ != nullptr; }

  // Bytes that a piece may take at most: the worst the compressor can do with a whole
  // strip, and the room that sealing it needs.
  std::size_t piece_capacity() const {
    return libdeflate_deflate_compress_bound(compressor_.get(), strips_.rows_size) + kSealRoom;
  }

  // Compresses `strip` into `out`, which holds piece_capacity() bytes. The last strip ends
  // the stream; every other is sealed, so that the next one follows it.
  Piece Compress(int strip, Buffer out) {
    const int first = strip * strips_.rows;
    const int count = std::min(strips_.rows, strips_.bitmap.height() - first);
    Piece piece;
    piece.rows_size = strips_.row_size * static_cast<std::size_t>(count);
    filter_.Write(first, count, rows_.get());
    piece.data = std::move(out);
    piece.size = libdeflate_deflate_compress(compressor_.get(), rows_.get(), piece.rows_size, piece.data.get(),
                                             piece_capacity() - kSealRoom);
    piece.adler = libdeflate_adler32(1, rows_.get(), piece.rows_size);
    // A piece that does not seal fails this image only.
    if (piece.size != 0 && strip + 1 < strips_.count) piece.size = SealDeflateStream(piece.data.get(), piece.size);
    if (piece.size == 0) return Failed(FailureKind::kEncoderFailed);
    return piece;
  }

 private:
  const Strips& strips_;
  Compressor compressor_;
  Buffer rows_;
  PngRowFilter filter_;
};

// Buffers for pieces, each taken for a strip and given back once the piece is written,
// so that the strips of an image share a few.
class BufferPool {
 public:
  explicit BufferPool(std::size_t size) : size_(size) {}

  // Null when memory is short.
  Buffer Take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        Buffer buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
      }
    }
    return Buffer(new (std::nothrow) std::uint8_t[size_]);
  }

  void Give(Buffer buffer) {
    if (buffer == nullptr) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffer));
  }

 private:
  const std::size_t size_;
  std::mutex mutex_;
  std::vector<Buffer> free_;
};

// The stream's end that takes the pieces in order: their data, and the adler-32 of the
// rows combined from theirs. The first failure ends it.
class StreamWriter {
 public:
  explicit StreamWriter(IdatWriter& idat) : idat_(idat) {}

  // The zlib header: deflate with a 32 KiB window, the level's class as zlib reckons it,
  // and the check bits that make the pair a multiple of 31.
  void Begin(int level) {
    const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    std::uint8_t header[2] = {0x78, static_cast<std::uint8_t>(level_class << 6)};
    header[1] = static_cast<std::uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
    idat_.Write(header, sizeof header);
  }

  void Take(const Piece& piece) {
    if (failure_ != FailureKind::kNone) return;
    if (piece.data == nullptr) {
      failure_ = piece.failure;
      return;
    }
    idat_.Write(piece.data.get(), piece.size);
    adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.rows_size)));
  }

  bool failed() const { return failure_ != FailureKind::kNone; }

  Status End() {
    if (failure_ == FailureKind::kEncoderFailed)
      return Status::Failure(FailureKind::kEncoderFailed, "PNG", "a strip of the image did not compress");
    if (failure_ != FailureKind::kNone) return Status::Failure(failure_);
    std::uint8_t trailer[4];
    PutBE32(trailer, adler_);
    idat_.Write(trailer, sizeof trailer);
    return Status::Ok();
  }

 private:
  IdatWriter& idat_;
  std::atomic<FailureKind> failure_ = FailureKind::kNone;  // read by the taking stage
  std::uint32_t adler_ = 1;
};

// The strips one after another on this thread, through one compressor and one buffer.
void CompressInTurn(const Strips& strips, StreamWriter& writer) {
  try {
    StripCompressor compressor(strips);
    Buffer buffer(compressor.ready() ? new (std::nothrow) std::uint8_t[compressor.piece_capacity()] : nullptr);
    if (buffer == nullptr) return writer.Take(Failed(FailureKind::kOutOfMemory));
    for (int strip = 0; strip < strips.count && !writer.failed(); ++strip) {
      Piece piece = compressor.Compress(strip, std::move(buffer));
      writer.Take(piece);
      buffer = std::move(piece.data);
    }
  } catch (const std::bad_alloc&) {
    writer.Take(Failed(FailureKind::kOutOfMemory));
  }
}

// The strips on the worker pool: taken and written in order, compressed on any worker,
// each worker through a compressor of its own.
void CompressOnWorkers(const Strips& strips, unsigned workers, StreamWriter& writer) {
  tbb::enumerable_thread_specific<std::unique_ptr<StripCompressor>> compressors;
  std::optional<BufferPool> buffers;
  int next = 0;
  const auto take = [&](tbb::flow_control& control) {
    if (next == strips.count || writer.failed()) control.stop();
    return next++;
  };
  const auto compress = [&](int strip) {
    try {
      std::unique_ptr<StripCompressor>& mine = compressors.local();
      if (mine == nullptr) mine = std::make_unique<StripCompressor>(strips);
      if (!mine->ready()) return std::make_shared<Piece>(Failed(FailureKind::kOutOfMemory));
      Buffer buffer = buffers->Take();
      if (buffer == nullptr) return std::make_shared<Piece>(Failed(FailureKind::kOutOfMemory));
      return std::make_shared<Piece>(mine->Compress(strip, std::move(buffer)));
    } catch (const std::bad_alloc&) {
      return std::shared_ptr<Piece>();
    }
  };
  const auto write = [&](const std::shared_ptr<Piece>& piece) {
    if (piece == nullptr) return writer.Take(Failed(FailureKind::kOutOfMemory));
    writer.Take(*piece);
    buffers->Give(std::move(piece->data));
  };
  // The calling thread's compressor, which tells the pieces' size; the thread takes
  // strips too when it joins the pool's work, as it does unless the pool is full.
  try {
    std::unique_ptr<StripCompressor>& mine = compressors.local();
    mine = std::make_unique<StripCompressor>(strips);
    if (!mine->ready()) return writer.Take(Failed(FailureKind::kOutOfMemory));
    buffers.emplace(mine->piece_capacity());
  } catch (const std::bad_alloc&) {
    return writer.Take(Failed(FailureKind::kOutOfMemory));
  }
  // At most twice as many strips out at once as there are workers, so that memory stays
  // bounded when one strip is slow. Isolated, so that a thread waiting here for a strip
  // takes up no other file's work meanwhile, which would hold this image up behind it.
  WorkerArena().execute([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_pipeline(
          2 * static_cast<std::size_t>(workers),
          tbb::make_filter<void, int>(tbb::filter_mode::serial_in_order, take) &
              tbb::make_filter<int, std::shared_ptr<Piece>>(tbb::filter_mode::parallel, compress) &
              tbb::make_filter<std::shared_ptr<Piece>, void>(tbb::filter_mode::serial_in_order, write));
    });
  });
}

}  // namespace

Status CompressPngStrips(const TGPBitmap& bitmap, bool opaque, int level, unsigned workers, int strip_rows,
                         IdatWriter& idat) {
  const Strips strips(bitmap, opaque, level, strip_rows);
  StreamWriter writer(idat);
  writer.Begin(level);
  if (workers <= 1 || strips.count == 1) CompressInTurn(strips, writer);
  else CompressOnWorkers(strips, workers, writer);
  return writer.End();
}
