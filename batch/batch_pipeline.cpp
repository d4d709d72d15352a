#include "batch/batch_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "batch/batch_steps.h"
#include "batch/output_places.h"
#include "output/output_sync.h"
#include "platform/available_memory.h"
#include "platform/memory_budget.h"
#include "platform/worker_pool.h"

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

bool OutOfSpace(const Status& status) {
  return status.kind() == FailureKind::kCannotWrite &&
         (status.error_number() == ENOSPC || status.error_number() == EDQUOT);
}

// One item from its reading to its commit.
struct Item {
  std::size_t index = 0;
  WebPInput input;
  std::uint64_t memory = 0;  // held while it converts
  bool converting = false;   // handed out and not yet converted
  bool spare_core = false;   // it may use a worker that no other file will need
  std::atomic<bool> claimed = false;  // by the thread that converts it
  // No other item was in flight at any moment since it was read: what it ran short of,
  // it would run short of one at a time.
  bool alone = true;
  PendingOutput output;
  std::exception_ptr error;
  bool short_of_memory = false;  // the error is "Out of memory"
};
using ItemPtr = std::shared_ptr<Item>;

class Batch {
 public:
  Batch(const BatchSteps& steps, const std::vector<BatchFile>& files, TargetFormat format,
        const BatchSettings& settings, const BatchProgress& progress)
      : steps_(steps),
        files_(files),
        format_(format),
        settings_(settings),
        progress_(progress),
        budget_(settings.memory_budget) {}

  // Runs the batch to its end; the workers are done with it when this returns.
  BatchResult Run() noexcept;

 private:
  void Loop();
  bool Ended() const { return result_.error != nullptr; }  // an item's error was met in order
  bool MayStartNext();
  void StartNext();
  void Read(Item& item, WebPSource source, bool others_converting);
  void Hand(const ItemPtr& item);
  void Convert(Item& item) noexcept;
  bool CommitFirst();
  void Finish(Item& item);
  void RetryAlone(Item& item);
  void Rewind(const Item& first);
  void Abandon(std::exception_ptr error) noexcept;

  const BatchSteps& steps_;
  const std::vector<BatchFile>& files_;
  const TargetFormat format_;
  const BatchSettings settings_;
  const BatchProgress& progress_;
  BatchResult result_;
  std::size_t next_ = 0;  // the next item to start
  std::size_t done_ = 0;  // items committed or passed over
  OutputPlaces pending_outputs_;  // of the items in flight
  bool own_thread_ = !steps_.hand;  // converts here, as there are no workers to hand files to
  std::atomic<bool> abandoned_ = false;  // an error of this thread: convert nothing more

  std::deque<ItemPtr> in_flight_;  // read and not yet committed, in list order
  // Taken by each file before it is read, while it converts; and by what helps it.
  MemoryBudget budget_;

  std::mutex mutex_;                 // guards the items' conversion state and what follows
  std::condition_variable changed_;  // a conversion ended
  std::uint64_t converting_memory_ = 0;
  std::size_t converting_ = 0;
  bool stopping_ = false;  // an item has an error that will end the batch: start no more
  bool core_lent_ = false;  // to a file converting now
};

BatchResult Batch::Run() noexcept {
  try {
    Loop();
  } catch (...) {
    Abandon(CurrentError());
  }
  return std::move(result_);
}

void Batch::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    const bool committed = CommitFirst();
    const bool started = !committed && MayStartNext();
    if (started) StartNext();
    lock.lock();
    if (committed || started) continue;
    if (in_flight_.empty()) return;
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
  item->index = next_;
  pending_outputs_.Add(item->index, files_[item->index].output);
  try {
    in_flight_.push_back(item);
  } catch (...) {
    pending_outputs_.Remove(item->index);
    throw;
  }
  ++next_;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_.size() > 1)
      for (const ItemPtr& each : in_flight_) each->alone = false;
    result_.most_in_flight = std::max(result_.most_in_flight, in_flight_.size());
  }
  WebPSource source;
  try {
    source = steps_.open(files_[item->index].input, format_);
    // More than the process may take at all: what one at a time would be killed for.
    if (source.memory > settings_.memory_cap) throw EOutOfMemory();
  } catch (...) {
    item->error = CurrentError();
  }
  std::unique_lock lock(mutex_);
  if (item->error) {
    stopping_ = true;
    return;
  }
  // Within the budget, or alone; taken before the file is read.
  item->memory = source.memory;
  changed_.wait(lock, [&] { return converting_ == 0 || budget_.TryTake(item->memory); });
  if (converting_ == 0) budget_.Take(item->memory);
  const bool others_converting = converting_ > 0;
  lock.unlock();
  try {
    Read(*item, std::move(source), others_converting);
  } catch (...) {
    item->error = CurrentError();
  }
  lock.lock();
  if (item->error) {
    budget_.Give(item->memory);
    stopping_ = true;
    return;
  }
  item->converting = true;
  ++converting_;
  converting_memory_ += item->memory;
  result_.most_converting = std::max(result_.most_converting, converting_);
  // A core idle towards the batch's end, when fewer files are left than workers, lent to
  // one file at a time.
  item->spare_core = steps_.lend_cores && !own_thread_ && !core_lent_ &&
                     converting_ + (files_.size() - next_) < steps_.workers;
  core_lent_ = core_lent_ || item->spare_core;
  if (converting_ > 1) result_.most_memory_together = std::max(result_.most_memory_together, converting_memory_);
  lock.unlock();
  Hand(item);
}

// Memory for the input that cannot be had while others convert may be had once they are
// done. Only this thread starts conversions, so none started while it read.
void Batch::Read(Item& item, WebPSource source, bool others_converting) {
  const std::string& path = files_[item.index].input;
  try {
    item.input = steps_.read(std::move(source));
  } catch (const EOutOfMemory&) {
    if (!others_converting) throw;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return converting_ == 0; });
    }
    item.input = steps_.read(steps_.open(path, format_));
  }
}

// To a worker; here, when there is none or handing it over fails. A conversion handed
// over may still be queued when that fails: whichever thread claims it first converts it,
// and a claim found taken leaves the batch untouched.
void Batch::Hand(const ItemPtr& item) {
  if (!own_thread_) {
    try {
      steps_.hand([this, item] {
        if (!item->claimed.exchange(true)) Convert(*item);
      });
      return;
    } catch (...) {
      own_thread_ = true;
    }
  }
  if (!item->claimed.exchange(true)) Convert(*item);
}

// On a worker, or on the batch's thread.
void Batch::Convert(Item& item) noexcept {
  PendingOutput output;
  std::exception_ptr error;
  bool short_of_memory = false;
  if (!abandoned_) {
    try {
      output = steps_.encode(std::move(item.input), files_[item.index].output, format_, {item.spare_core, &budget_});
    } catch (const EOutOfMemory&) {
      short_of_memory = true;
      error = std::current_exception();
    } catch (const std::bad_alloc&) {
      short_of_memory = true;
      error = CurrentError();
    } catch (...) {
      error = CurrentError();
    }
  }
  // Notified under the lock: once it is released, the batch may be gone.
  std::lock_guard lock(mutex_);
  item.output = std::move(output);
  item.error = error;
  item.short_of_memory = short_of_memory;
  if (error && !(short_of_memory && !item.alone)) stopping_ = true;
  item.converting = false;
  --converting_;
  converting_memory_ -= item.memory;
  budget_.Give(item.memory);
  if (item.spare_core) core_lent_ = false;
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
  if (!Ended()) Finish(*item);
  item->output = {};  // discarded when not committed
  pending_outputs_.Remove(item->index);
  in_flight_.pop_front();
  return true;
}

// The item that ends the batch stays the earliest not done.
void Batch::Finish(Item& item) {
  const bool short_of_space = !item.error && item.output.file == nullptr && OutOfSpace(item.output.status);
  if (!item.alone && (item.short_of_memory || short_of_space)) RetryAlone(item);
  Status committed = Status::Ok();
  if (!item.error) {
    committed = steps_.commit(item.output);
    // Space that the others' files took may also show when the data is written back.
    if (!item.alone && OutOfSpace(committed)) {
      RetryAlone(item);
      if (!item.error) committed = steps_.commit(item.output);
    }
  }
  if (item.error) {
    result_.error = item.error;
    result_.stopped_at = item.index;
    return;
  }
  if (committed.ok()) ++result_.converted;
  else result_.passed_over.emplace_back(item.index, committed);
  done_ = item.index + 1;
  if (progress_) progress_(done_);
}

// Once no other file converts or holds an output, as one at a time: read again, as its
// bytes went to the first try.
void Batch::RetryAlone(Item& item) {
  Rewind(item);
  item.output = {};
  item.error = nullptr;
  item.short_of_memory = false;
  item.alone = true;
  const BatchFile& file = files_[item.index];
  budget_.Take(item.memory);
  try {
    item.output = steps_.encode(steps_.read(steps_.open(file.input, format_)), file.output, format_, {false, &budget_});
  } catch (...) {
    item.error = CurrentError();
  }
  budget_.Give(item.memory);
}

// Back to where `first`, the earliest item in flight, is the only one: once no conversion
// runs, the later items' outputs are discarded, and they start again after it.
void Batch::Rewind(const Item& first) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return converting_ == 0; });
    stopping_ = false;  // any error of a later item is met again when it is
  }
  while (in_flight_.back().get() != &first) {
    in_flight_.back()->output = {};
    pending_outputs_.Remove(in_flight_.back()->index);
    in_flight_.pop_back();
  }
  next_ = first.index + 1;
}

void Batch::Abandon(std::exception_ptr error) noexcept {
  abandoned_ = true;  // conversions not yet begun are skipped
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.wait(lock, [&] { return converting_ == 0; });
  }
  for (const ItemPtr& item : in_flight_) item->output = {};
  in_flight_.clear();
  if (Ended()) return;
  result_.error = error;
  result_.stopped_at = std::min(done_, files_.size() - 1);
}

}  // namespace

// The pool is started first, so that what its threads take is counted as taken.
BatchSettings DefaultBatchSettings() {
  const std::size_t in_flight = 2 * static_cast<std::size_t>(std::max(1u, WorkerThreads()));
  const MemoryShare share = MemoryShareNow();
  return {in_flight, share.budget, share.cap};
}

BatchSteps ProgramBatchSteps() {
  BatchSteps steps{OpenWebPInput, [](WebPSource source) { return ReadWebPInput(std::move(source)); },
                   EncodeWebPInput, CommitOutput, {}};
  steps.workers = WorkerThreads();
  steps.lend_cores = ThreadsToLend();
  if (steps.workers > 0) steps.hand = RunOnWorker;
  return steps;
}

BatchResult ConvertBatchWith(const BatchSteps& steps, const std::vector<BatchFile>& files, TargetFormat format,
                             const BatchSettings& settings, const BatchProgress& progress) {
  BatchResult result;
  bool ran = false;
  try {
    if (progress) progress(0);
    OutputSync sync;  // the outputs reach the disk when the batch ends, all at once
    result = Batch(steps, files, format, settings, progress).Run();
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

BatchResult ConvertBatch(const std::vector<BatchFile>& files, TargetFormat format, const BatchSettings& settings,
                         const BatchProgress& progress) {
  try {
    return ConvertBatchWith(ProgramBatchSteps(), files, format, settings, progress);
  } catch (...) {
    return NotStarted();  // no steps
  }
}

BatchResult ConvertBatch(const std::vector<BatchFile>& files, TargetFormat format, const BatchProgress& progress) {
  try {
    return ConvertBatch(files, format, DefaultBatchSettings(), progress);
  } catch (...) {
    return NotStarted();  // no settings
  }
}
