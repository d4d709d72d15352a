#pragma once
// A batch's result as text, for comparing with what a case expects.
#include <exception>
#include <string>

#include "batch/batch_pipeline.h"

// What the batch's error says: empty for none, "an unknown error" for what is not an exception.
std::string ErrorText(const std::exception_ptr& error);

// `text` with each `dir` in it shown as "DIR"; as it is where `dir` is empty.
std::string InFolder(std::string text, const std::string& dir);

// What a batch did, as one line ("2 converted; 1 passed over: REASON; stopped at 3: ERROR"),
// with the paths under `dir` shown as "DIR".
std::string Outcome(const BatchResult& result, const std::string& dir = "");
