#include "encoding/png_strips.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "encoding/deflate_join.h"
#include "encoding/png_scanlines.h"
#include "platform/memory_budget.h"
#include "platform/ordered_window.h"
#include "platform/worker_pool.h"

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
  Piece() = default;
  explicit Piece(FailureKind why) : failure(why) {}

  Buffer data;
  std::size_t size = 0;
  std::uint32_t adler = 1;
  std::size_t rows_size = 0;
  FailureKind failure = FailureKind::kNone;
};

// What a thread needs to filter and compress strips (a compressor, the filter's room, room
// for a strip's rows), made once for all it takes of an image, so that their pages fault in
// once, not for every strip. Throws std::bad_alloc when memory for them is short.
class StripCompressor {
 public:
  explicit StripCompressor(const Strips& strips)
      : strips_(strips),
        compressor_(libdeflate_alloc_compressor(strips.level)),
        rows_(new (std::nothrow) std::uint8_t[strips.rows_size]),
        filter_(strips.bitmap, strips.opaque) {
    if (compressor_ == nullptr || rows_ == nullptr) throw std::bad_alloc();
  }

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
    if (piece.size == 0) return Piece(FailureKind::kEncoderFailed);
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
  // Never more than `most` buffers are out at once: room for all of them is taken here,
  // so that giving one back cannot fail for memory while helpers still work.
  BufferPool(std::size_t size, int most) : size_(size) { free_.reserve(static_cast<std::size_t>(most)); }

  // Null when memory is short.
  Buffer Get() {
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

  void Return(Buffer buffer) {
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
  // Begins with the zlib header: deflate with a 32 KiB window, the level's class as zlib
  // reckons it, and the check bits that make the pair a multiple of 31.
  StreamWriter(IdatWriter& idat, int level) : idat_(idat) {
    const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    std::uint8_t header[2] = {0x78, static_cast<std::uint8_t>(level_class << 6)};
    header[1] = static_cast<std::uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
    idat_.Write(header, sizeof header);
  }

  void Write(const Piece& piece) {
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

// What compressing strips takes on one thread: its rows, its compressor (libdeflate's
// take 652 KiB at levels 2 to 9), the piece it fills and the filter's room, some ten
// bytes for each byte of a row.
constexpr std::size_t kCompressorMemory = std::size_t{700} << 10;
std::uint64_t ThreadMemory(const Strips& strips) {
  return strips.rows_size + kCompressorMemory + strips.rows_size + strips.rows_size / 8 + 1024 + 10 * strips.row_size;
}

// The strips' memory beside the pixels on all their threads, on any number of cores,
// leaving 3 MiB of 16 for the IDAT chunk and the file's buffer: as many threads as fit
// share it. Pieces compressed ahead of the next written: two more than the threads at most.
constexpr std::uint64_t kStripsMemory = std::uint64_t{13} << 20;
constexpr int kPiecesAhead = 2;

// One image's strips, shared by the thread that writes them and the helpers that compress
// them, in a window of those taken and not yet written. A helper holds it: one that starts
// after the image is done finds it closed and leaves without touching the image.
struct StripJob {
  StripJob(const Strips& image_strips, int strips_out, std::size_t piece_capacity)
      : strips(image_strips), window(static_cast<std::size_t>(strips_out)), buffers(piece_capacity, strips_out) {}

  bool AllTaken() const { return window.next() == static_cast<std::size_t>(strips.count); }

  // The next strip to compress, while the window has room; nothing once closed or all are
  // taken. With `wait`, waits for room.
  std::optional<int> Claim(std::unique_lock<std::mutex>& lock, bool wait) {
    if (wait) changed.wait(lock, [&] { return closed || AllTaken() || !window.full(); });
    if (closed || AllTaken() || window.full()) return std::nullopt;
    window.Admit();
    return static_cast<int>(window.next() - 1);
  }

  const Strips& strips;  // touched only by helpers that have joined
  std::mutex mutex;
  std::condition_variable changed;
  OrderedWindow<std::optional<Piece>> window;  // taken and not yet written, in order
  int joined = 0;  // helpers that may touch the image
  bool closed = false;
  BufferPool buffers;
};

// Claims the next strip (with `wait`, once there is room) and compresses it outside the
// lock; false when none was claimed.
bool CompressNext(StripJob& job, StripCompressor& compressor, std::unique_lock<std::mutex>& lock, bool wait) {
  const std::optional<int> strip = job.Claim(lock, wait);
  if (!strip) return false;
  lock.unlock();
  Piece piece(FailureKind::kOutOfMemory);
  try {
    if (Buffer buffer = job.buffers.Get()) piece = compressor.Compress(*strip, std::move(buffer));
  } catch (const std::bad_alloc&) {
  }
  lock.lock();
  job.window[static_cast<std::size_t>(*strip)] = std::move(piece);
  job.changed.notify_all();
  return true;
}

// On a worker: joins the job while strips are left, with a compressor of its own, made
// only in memory taken from `memory` (any, without one).
void Help(StripJob& job, MemoryBudget* memory) noexcept {
  std::unique_lock lock(job.mutex);
  if (job.closed || job.AllTaken()) return;
  ++job.joined;
  lock.unlock();
  {
    const MemoryLease lease(memory, ThreadMemory(job.strips));
    std::optional<StripCompressor> compressor;
    if (memory == nullptr || lease) {
      try {
        compressor.emplace(job.strips);
      } catch (const std::bad_alloc&) {
      }
    }
    lock.lock();
    while (compressor && CompressNext(job, *compressor, lock, true)) {
    }
    lock.unlock();
  }
  lock.lock();
  --job.joined;
  job.changed.notify_all();
}

// Helpers beside this thread: as many as `threads` allows, the memory holds and there
// are strips left for.
unsigned HelpersFor(const Strips& strips, unsigned threads, std::uint64_t piece_size) {
  const std::uint64_t by_memory =
      std::max<std::uint64_t>(1, (kStripsMemory - kPiecesAhead * piece_size) / ThreadMemory(strips));
  return static_cast<unsigned>(
      std::min<std::uint64_t>({threads - 1, by_memory - 1, static_cast<std::uint64_t>(strips.count - 1)}));
}

// The strips written in order here, this thread compressing the next one whenever the
// first not written is still a helper's. A helper still queued when the image is done
// leaves at once, so nothing here ever waits for a worker that is busy elsewhere.
void WriteInOrder(StripJob& job, StripCompressor& mine, StreamWriter& writer) {
  std::unique_lock lock(job.mutex);
  while (!job.closed && job.window.first() < static_cast<std::size_t>(job.strips.count)) {
    if (std::optional<Piece>& first = job.window.front()) {
      Piece piece = std::move(*first);
      lock.unlock();
      writer.Write(piece);
      job.buffers.Return(std::move(piece.data));
      lock.lock();
      job.window.Retire();
      job.closed = writer.failed();
      job.changed.notify_all();
    } else if (!CompressNext(job, mine, lock, false)) {
      job.changed.wait(lock);  // the first strip not written is a helper's
    }
  }
  job.closed = true;
  job.changed.notify_all();
  job.changed.wait(lock, [&] { return job.joined == 0; });
}

}  // namespace

// The strips compressed on this thread and on as many workers as the pool has (none with
// one thread or one strip). Whatever runs short of memory here fails the image.
Status CompressPngStrips(const TGPBitmap& bitmap, bool opaque, int level, int strip_rows, const Resources& help,
                         IdatWriter& idat) {
  StreamWriter writer(idat, level);
  try {
    const Strips strips(bitmap, opaque, level, strip_rows);
    StripCompressor mine(strips);
    // As many as the pool has workers, this one included: in a batch it is one of them, and
    // alone it stands for the core that the pool leaves it.
    const unsigned threads = help.pool == nullptr ? 1 : std::max(1u, help.pool->workers());
    const std::uint64_t piece_size = mine.piece_capacity();
    const unsigned helpers = HelpersFor(strips, threads, piece_size);
    const auto job = std::make_shared<StripJob>(strips, static_cast<int>(helpers + 1) + kPiecesAhead, piece_size);
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        help.pool->Run([job, memory = help.memory] { Help(*job, memory); });
      } catch (...) {
        break;  // the strips go on with the helpers queued so far
      }
    }
    WriteInOrder(*job, mine, writer);
  } catch (const std::bad_alloc&) {
    writer.Write(Piece(FailureKind::kOutOfMemory));
  }
  return writer.End();
}
