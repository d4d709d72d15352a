#include "batch/batch_pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>

#include "batch/batch_steps.h"
#include "output/output_sync.h"
#include "platform/available_memory.h"
#include "platform/memory_budget.h"
#include "platform/ordered_window.h"
#include "platform/path_parts.h"
#include "platform/resources.h"

namespace {

// The error being handled, as the batch reports it: memory that could not be had is
// "Out of memory", wherever it was wanted.
std::exception_ptr CurrentError() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    try {
      return std::make_exception_ptr(EOutOfMemory());
    } catch (...) {
      return std::current_exception();
    }
  } catch (...) {
    return std::current_exception();
  }
}

// What a batch that could not start gives: the error being handled, at the first item.
BatchResult NotStarted() noexcept {
  BatchResult result;
  result.error = CurrentError();
  return result;
}

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// Where a file is, or where an output not yet committed will appear, so that a later item
// that reads it waits until it is there, as it would one file at a time.
struct Place {
  std::optional<FileId> folder;
  std::string name;
  std::optional<FileId> file;  // the file at the path now, which an output replaces
};

Place PlaceOf(const std::string& path) {
  PathParts parts = SplitPath(path);
  return {IdOf(parts.folder), std::move(parts.name), IdOf(path)};
}

// True when reading `input` may give otherwise once `output` is committed: it is that
// output by the same or another name (folder or file compared by device and inode), or it
// cannot be found now.
bool MayChange(const Place& output, const Place& input) {
  if (!input.file) return true;
  return output.file == input.file || (output.folder && output.folder == input.folder && output.name == input.name);
}

bool OutOfSpace(const Status& status) {
  return status.kind() == FailureKind::kCannotWrite &&
         (status.error_number() == ENOSPC || status.error_number() == EDQUOT);
}

enum class Stage { kAdmitting, kConverting, kConverted };

// One file from its admission to its commit, in a slot of the window.
struct Item {
  std::size_t index = 0;
  Stage stage = Stage::kAdmitting;
  Place place;               // where its output will appear
  std::uint64_t need = 0;    // the memory that its headers say converting it takes
  MemoryLease memory;        // that memory, held while it converts
  bool spare_core = false;   // it may use a worker that no other file will need
  // No other item was in flight at any moment since it was admitted: what it ran short
  // of, it would run short of one at a time.
  bool alone = true;
  WebPInput input;
  PendingOutput output;
  std::exception_ptr error;
  bool short_of_memory = false;  // the error is "Out of memory"
};

class Batch {
 public:
  Batch(const BatchSteps& steps, WorkerPool& pool, const std::vector<BatchFile>& files, TargetFormat format,
        const BatchSettings& settings, const BatchProgress& progress)
      : steps_(steps), pool_(pool), files_(files), format_(format), settings_(settings), progress_(progress),
        budget_(settings.memory_budget), window_(std::min(settings.files_in_flight, files.size())) {}

  // Runs the batch to its end; no worker holds any of its files when this returns.
  BatchResult Run() noexcept;

 private:
  void Loop();
  // Admit, in list order, on this thread.
  bool MayAdmit();
  bool AdmitNext();
  Item& Enter();
  bool Lease(Item& item);
  void Read(Item& item, WebPSource source, bool others_converting);
  // Convert, on the pool or here.
  void Hand(Item& item);
  bool MayLendCore();
  void Convert(Item& item) noexcept;
  // Commit, in list order, from the front.
  bool CommitFront();
  void Decide(Item& item);
  void RetryAlone(Item& item);
  // The end, whatever it was.
  void Drain() noexcept;
  bool AnyConverting();  // with mutex_ held
  void WaitUntilNoneConverts();

  const BatchSteps& steps_;
  WorkerPool& pool_;
  const std::vector<BatchFile>& files_;
  const TargetFormat format_;
  const BatchSettings settings_;
  const BatchProgress& progress_;
  BatchResult result_;
  WorkerPool* hand_to_ = pool_.workers() > 0 ? &pool_ : nullptr;  // none: convert here
  MemoryBudget budget_;  // leased by each file before it is read, and by what helps it
  // The items admitted and not yet committed, in list order; their slots' structure is
  // this thread's, their stage and conversion's results are guarded by mutex_.
  OrderedWindow<Item> window_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a conversion ended
  // False once an item's error, met in list order, or an error of this thread ends the
  // batch: nothing more is admitted or converted. Written by this thread only.
  std::atomic<bool> running_ = true;
};

BatchResult Batch::Run() noexcept {
  std::exception_ptr error;
  try {
    Loop();
  } catch (...) {
    error = CurrentError();
  }
  const std::size_t done = window_.first();
  Drain();
  if (error && !result_.error) {
    result_.error = error;
    result_.stopped_at = std::min(done, files_.size() - 1);
  }
  return std::move(result_);
}

void Batch::Loop() {
  for (;;) {
    if (CommitFront() || AdmitNext()) continue;
    std::unique_lock lock(mutex_);
    if (window_.empty()) return;
    // Nothing else can change until the first item's conversion ends.
    changed_.wait(lock, [&] { return window_.front().stage == Stage::kConverted; });
  }
}

// Room in the window, no item's error to end the batch at, and nothing that the next
// file reads still to be written.
bool Batch::MayAdmit() {
  if (!running_ || window_.next() == files_.size() || window_.full()) return false;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = window_.first(); i < window_.next(); ++i) {
      const Item& item = window_[i];
      if (item.error && !(item.short_of_memory && !item.alone)) return false;
    }
  }
  if (window_.empty()) return true;
  const Place input = PlaceOf(files_[window_.next()].input);
  for (std::size_t i = window_.first(); i < window_.next(); ++i)
    if (MayChange(window_[i].place, input)) return false;
  return true;
}

bool Batch::AdmitNext() {
  if (!MayAdmit()) return false;
  Item& item = Enter();
  try {
    WebPSource source = steps_.open(files_[item.index].input, format_);
    // More than the process may take at all: what one at a time would be killed for.
    if (source.memory > settings_.memory_cap) throw EOutOfMemory();
    item.need = source.memory;
    const bool others_converting = Lease(item);
    Read(item, std::move(source), others_converting);
  } catch (...) {
    std::lock_guard lock(mutex_);
    item.error = CurrentError();
    item.memory = {};
    item.stage = Stage::kConverted;
    return true;
  }
  Hand(item);
  return true;
}

// The next file's slot, with its output's place; no other item is alone any more.
Item& Batch::Enter() {
  Place place = PlaceOf(files_[window_.next()].output);
  std::lock_guard lock(mutex_);
  Item& item = window_.Admit();
  item.index = window_.next() - 1;
  item.place = std::move(place);
  if (window_.first() != item.index)
    for (std::size_t i = window_.first(); i < window_.next(); ++i) window_[i].alone = false;
  return item;
}

// The item's memory, within the budget beside the files converting, or alone once none
// converts; true when others convert.
bool Batch::Lease(Item& item) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!AnyConverting()) {
      item.memory = MemoryLease::Beyond(budget_, item.need);
      return false;
    }
    if ((item.memory = MemoryLease(&budget_, item.need))) return true;
    changed_.wait(lock);
  }
}

// Memory for the input that cannot be had while others convert may be had once they are
// done. Only this thread starts conversions, so none started while it read.
void Batch::Read(Item& item, WebPSource source, bool others_converting) {
  try {
    item.input = steps_.read(std::move(source));
  } catch (const EOutOfMemory&) {
    if (!others_converting) throw;
    WaitUntilNoneConverts();
    item.input = steps_.read(steps_.open(files_[item.index].input, format_));
  }
}

// To a worker; here, when there is none or handing it over fails.
void Batch::Hand(Item& item) {
  {
    std::lock_guard lock(mutex_);
    item.stage = Stage::kConverting;
    item.spare_core = MayLendCore();
  }
  if (hand_to_ != nullptr) {
    try {
      hand_to_->Run([this, &item] { Convert(item); });
      return;
    } catch (...) {
      hand_to_ = nullptr;
    }
  }
  Convert(item);
}

// A core idle towards the batch's end, when fewer files are left than workers, lent to
// one file at a time; with mutex_ held.
bool Batch::MayLendCore() {
  if (!pool_.complete() || hand_to_ == nullptr) return false;
  std::size_t converting = 0;
  for (std::size_t i = window_.first(); i < window_.next(); ++i) {
    const Item& item = window_[i];
    if (item.stage != Stage::kConverting) continue;
    if (item.spare_core) return false;
    ++converting;
  }
  return converting + (files_.size() - window_.next()) < pool_.workers();
}

// On a worker, or on the batch's thread. Notified under the lock: once it is released,
// the batch may be gone.
void Batch::Convert(Item& item) noexcept {
  PendingOutput output;
  std::exception_ptr error;
  bool short_of_memory = false;
  try {
    if (running_) output = steps_.encode(std::move(item.input), files_[item.index].output, format_,
                                        {&pool_, &budget_, item.spare_core});
  } catch (const EOutOfMemory&) {
    short_of_memory = true;
    error = std::current_exception();
  } catch (const std::bad_alloc&) {
    short_of_memory = true;
    error = CurrentError();
  } catch (...) {
    error = CurrentError();
  }
  std::lock_guard lock(mutex_);
  item.output = std::move(output);
  item.error = error;
  item.short_of_memory = short_of_memory;
  item.memory = {};
  item.stage = Stage::kConverted;
  changed_.notify_all();
}

// Commits, passes over or ends the batch at the first item once its conversion is done;
// once the batch is not running, discards it. False when there is none such.
bool Batch::CommitFront() {
  {
    std::lock_guard lock(mutex_);
    if (window_.empty() || window_.front().stage != Stage::kConverted) return false;
  }
  if (running_) Decide(window_.front());
  window_.Retire();
  if (running_ && progress_) progress_(window_.first());
  return true;
}

// The item that ends the batch stays the earliest not done.
void Batch::Decide(Item& item) {
  const bool short_of_space = !item.error && item.output.file == nullptr && OutOfSpace(item.output.status);
  if (!item.alone && (item.short_of_memory || short_of_space)) RetryAlone(item);
  Status committed = item.error ? Status::Ok() : steps_.commit(item.output);
  // Space that the others' files took may also show when the data is written back.
  if (!item.error && !item.alone && OutOfSpace(committed)) {
    RetryAlone(item);
    if (!item.error) committed = steps_.commit(item.output);
  }
  if (item.error) {
    result_.error = item.error;
    result_.stopped_at = item.index;
    running_ = false;
  } else if (committed.ok()) {
    ++result_.converted;
  } else {
    result_.passed_over.emplace_back(item.index, committed);
  }
}

// Once no other file converts or holds an output, as one at a time: the later items are
// discarded, to be admitted again after it, and it is read again, as its bytes went to
// the first try.
void Batch::RetryAlone(Item& item) {
  WaitUntilNoneConverts();
  while (&window_[window_.next() - 1] != &item) window_.Unadmit();
  item.output = {};
  item.error = nullptr;
  item.alone = true;
  const BatchFile& file = files_[item.index];
  const MemoryLease memory = MemoryLease::Beyond(budget_, item.need);
  try {
    item.output = steps_.encode(steps_.read(steps_.open(file.input, format_)), file.output, format_,
                                {&pool_, &budget_, false});
  } catch (...) {
    item.error = CurrentError();
  }
}

// Every way the batch ends: nothing more converts, and once no worker holds an item,
// every output not committed is discarded.
void Batch::Drain() noexcept {
  running_ = false;
  WaitUntilNoneConverts();
  while (!window_.empty()) window_.Retire();
}

bool Batch::AnyConverting() {
  for (std::size_t i = window_.first(); i < window_.next(); ++i)
    if (window_[i].stage == Stage::kConverting) return true;
  return false;
}

void Batch::WaitUntilNoneConverts() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !AnyConverting(); });
}

}  // namespace

// The pool's threads are already started, so that what they take is counted as taken.
BatchSettings DefaultBatchSettings(const WorkerPool& pool) {
  const std::size_t in_flight = 2 * static_cast<std::size_t>(std::max(1u, pool.workers()));
  const MemoryShare share = MemoryShareNow();
  return {in_flight, share.budget, share.cap};
}

BatchSteps ProgramBatchSteps() {
  return {OpenWebPInput, [](WebPSource source) { return ReadWebPInput(std::move(source)); }, EncodeWebPInput,
          CommitOutput};
}

BatchResult ConvertBatchWith(const BatchSteps& steps, WorkerPool& pool, const std::vector<BatchFile>& files,
                             TargetFormat format, const BatchSettings& settings, const BatchProgress& progress) {
  BatchResult result;
  bool ran = false;
  try {
    if (progress) progress(0);
    OutputSync sync;  // the outputs reach the disk when the batch ends, all at once
    result = Batch(steps, pool, files, format, settings, progress).Run();
    ran = true;
    result.unsynced = sync.Finish();
  } catch (...) {
    if (!result.error) {
      result.error = CurrentError();
      result.stopped_at = ran && !files.empty() ? files.size() - 1 : 0;
    }
  }
  return result;
}

BatchResult ConvertBatch(WorkerPool& pool, const std::vector<BatchFile>& files, TargetFormat format,
                         const BatchSettings& settings, const BatchProgress& progress) {
  try {
    return ConvertBatchWith(ProgramBatchSteps(), pool, files, format, settings, progress);
  } catch (...) {
    return NotStarted();  // no steps
  }
}

BatchResult ConvertBatch(WorkerPool& pool, const std::vector<BatchFile>& files, TargetFormat format,
                         const BatchProgress& progress) {
  try {
    return ConvertBatch(pool, files, format, DefaultBatchSettings(pool), progress);
  } catch (...) {
    return NotStarted();  // no settings
  }
}
