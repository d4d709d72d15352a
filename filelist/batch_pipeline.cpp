#include "filelist/batch_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "filelist/output_places.h"
#include "platform/imaging/output_sync.h"
#include "platform/worker_arena.h"

namespace {

// MemAvailable of /proc/meminfo: what can be had without swapping.
std::uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    if (fields >> name >> kib && name == "MemAvailable:") return kib << 10;
  }
  return std::uint64_t{1} << 30;
}

std::exception_ptr CurrentError() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(EOutOfMemory());
  } catch (...) {
    return std::current_exception();
  }
}

// One item from its reading to its commit.
struct Item {
  std::size_t index = 0;
  WebPInput input;
  std::uint64_t memory = 0;  // held while it converts
  bool converting = false;
  PendingOutput output;
  std::exception_ptr error;
  bool short_of_memory_among_others = false;  // to be tried again alone
};
using ItemPtr = std::shared_ptr<Item>;

class Batch {
 public:
  Batch(const std::vector<BatchFile>& files, TargetFormat format, const BatchSettings& settings,
        const BatchProgress& progress)
      : files_(files), format_(format), settings_(settings), progress_(progress) {}

  // Runs the batch to its end; the workers are done with it when this returns.
  BatchResult Run();

 private:
  bool Ended() const { return result_.error != nullptr; }  // an item's error was met in order
  bool MayStartNext();
  void StartNext();
  void Read(Item& item);
  void Convert(const ItemPtr& item);
  bool CommitFirst();
  void Commit(Item& item);
  void RetryAlone(Item& item);

  const std::vector<BatchFile>& files_;
  const TargetFormat format_;
  const BatchSettings settings_;
  const BatchProgress& progress_;
  BatchResult result_;
  std::size_t next_ = 0;
  OutputPlaces pending_outputs_;  // of the items in flight

  std::deque<ItemPtr> in_flight_;  // read and not yet committed, in list order

  std::mutex mutex_;                 // guards the items' conversion state and what follows
  std::condition_variable changed_;  // a conversion ended
  std::uint64_t converting_memory_ = 0;
  std::size_t converting_ = 0;
  bool stopping_ = false;  // an item has an error that will end the batch: start no more
};

BatchResult Batch::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    const bool committed = CommitFirst();
    const bool started = !committed && MayStartNext();
    if (started) StartNext();
    lock.lock();
    if (committed || started) continue;
    if (in_flight_.empty()) return std::move(result_);
    // Nothing else can change until the first item's conversion ends.
    changed_.wait(lock, [&] { return !in_flight_.front()->converting; });
  }
}

// A file starts when there is room for it and nothing it reads is still to be written.
bool Batch::MayStartNext() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
  if (Ended() || next_ == files_.size() || in_flight_.size() >= settings_.files_in_flight) return false;
  return !pending_outputs_.MayChange(files_[next_].input);
}

void Batch::StartNext() {
  auto item = std::make_shared<Item>();
  item->index = next_++;
  try {
    Read(*item);
  } catch (...) {
    item->error = CurrentError();
  }
  in_flight_.push_back(item);
  pending_outputs_.Add(item->index, files_[item->index].output);
  const std::uint64_t memory = item->error ? 0 : ConversionMemory(item->input);
  std::unique_lock lock(mutex_);
  if (item->error) {
    stopping_ = true;
    return;
  }
  // Within the budget, or alone.
  item->memory = memory;
  changed_.wait(lock, [&] { return converting_ == 0 || converting_memory_ + item->memory <= settings_.memory_budget; });
  item->converting = true;
  ++converting_;
  converting_memory_ += item->memory;
  WorkerArena().enqueue([this, item] { Convert(item); });
}

// Memory for the input that cannot be had while others convert may be had once they are done.
void Batch::Read(Item& item) {
  const std::string& path = files_[item.index].input;
  try {
    item.input = ReadWebPInput(path);
  } catch (const EOutOfMemory&) {
    std::unique_lock lock(mutex_);
    if (converting_ == 0) throw;
    changed_.wait(lock, [&] { return converting_ == 0; });
    lock.unlock();
    item.input = ReadWebPInput(path);
  }
}

// On a worker.
void Batch::Convert(const ItemPtr& item) {
  PendingOutput output;
  std::exception_ptr error;
  bool short_of_memory = false;
  try {
    output = EncodeWebPInput(std::move(item->input), files_[item->index].output, format_);
  } catch (const EOutOfMemory&) {
    short_of_memory = true;
    error = std::current_exception();
  } catch (...) {
    error = CurrentError();
  }
  // Notified under the lock: once it is released, the batch may be gone.
  std::lock_guard lock(mutex_);
  item->output = std::move(output);
  item->error = error;
  item->short_of_memory_among_others = short_of_memory && converting_ > 1;
  if (error && !item->short_of_memory_among_others) stopping_ = true;
  item->converting = false;
  --converting_;
  converting_memory_ -= item->memory;
  changed_.notify_all();
}

// Commits, passes over or ends the batch at the first item in flight once its conversion
// is done; after an error, discards it. False when there is none such.
bool Batch::CommitFirst() {
  ItemPtr item;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_.empty() || in_flight_.front()->converting) return false;
    item = in_flight_.front();
  }
  if (item->short_of_memory_among_others && !Ended()) RetryAlone(*item);
  if (!Ended()) Commit(*item);
  item->output = {};  // discarded when not committed
  std::lock_guard lock(mutex_);
  in_flight_.pop_front();
  pending_outputs_.Remove(item->index);
  return true;
}

// The item that ends the batch stays the earliest not done.
void Batch::Commit(Item& item) {
  if (item.error) {
    result_.error = item.error;
    result_.stopped_at = item.index;
    return;
  }
  if (const Status committed = CommitOutput(item.output); committed.ok()) ++result_.converted;
  else result_.passed_over.emplace_back(item.index, committed);
  if (progress_) progress_(item.index + 1);
}

// Once no other file converts: read again, as its bytes went to the first try.
void Batch::RetryAlone(Item& item) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return converting_ == 0; });
  }
  item.error = nullptr;
  try {
    item.output = EncodeWebPInput(ReadWebPInput(files_[item.index].input), files_[item.index].output, format_);
  } catch (...) {
    item.error = CurrentError();
  }
}

}  // namespace

BatchSettings DefaultBatchSettings() {
  return {2 * static_cast<std::size_t>(WorkerArena().max_concurrency()), AvailableMemory() / 2};
}

BatchResult ConvertBatch(const std::vector<BatchFile>& files, TargetFormat format, const BatchSettings& settings,
                         const BatchProgress& progress) {
  if (progress) progress(0);
  OutputSync sync;  // the outputs reach the disk when the batch ends, all at once
  BatchResult result = Batch(files, format, settings, progress).Run();
  result.unsynced = sync.Finish();
  return result;
}
