#pragma once
// The steps that a batch takes for each file, as functions, so that a test can put its
// own in the place of one: opening and sizing an input, reading it, encoding its output,
// naming the output, and handing a conversion to a worker. ConvertBatch takes the
// program's own.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_pipeline.h"

struct BatchSteps {
  std::function<WebPSource(const std::string& path, TargetFormat format)> open;
  std::function<WebPInput(WebPSource source)> read;
  std::function<PendingOutput(WebPInput input, const std::string& output, TargetFormat format,
                              const ConversionHelp& help)>
      encode;
  std::function<Status(PendingOutput& pending)> commit;
  // Runs `conversion` on a worker thread, or throws; empty where there are no workers.
  std::function<void(std::function<void()> conversion)> hand;
  std::size_t workers = 0;  // the threads that `hand` runs conversions on
  bool lend_cores = false;  // a file may use a core that no other file is left for
};

// OpenWebPInput, ReadWebPInput, EncodeWebPInput, CommitOutput and the worker pool, when it
// has workers.
BatchSteps ProgramBatchSteps();

// ConvertBatch, taking `steps`.
BatchResult ConvertBatchWith(const BatchSteps& steps, const std::vector<BatchFile>& files, TargetFormat format,
                             const BatchSettings& settings, const BatchProgress& progress = {});
