#pragma once
// The steps that a batch takes for each file, as functions, so that a test can put its
// own in the place of one. ConvertBatch takes the program's own.
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_pipeline.h"

struct BatchSteps {
  std::function<WebPSource(const std::string& path, TargetFormat format)> open;
  std::function<WebPInput(WebPSource source)> read;
  std::function<PendingOutput(WebPInput input, const std::string& output, TargetFormat format, const Resources& help)>
      encode;
  std::function<Status(PendingOutput& pending)> commit;
};

// OpenWebPInput, ReadWebPInput, EncodeWebPInput and CommitOutput.
BatchSteps ProgramBatchSteps();

// ConvertBatch, taking `steps`.
BatchResult ConvertBatchWith(const BatchSteps& steps, WorkerPool& pool, const std::vector<BatchFile>& files,
                             TargetFormat format, const BatchSettings& settings, const BatchProgress& progress = {});
