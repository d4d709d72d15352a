#include "tests/support/batch_outcome.h"

std::string ErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    return "an unknown error";
  }
  return "";
}

std::string InFolder(std::string text, const std::string& dir) {
  if (dir.empty()) return text;
  for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "DIR");
  return text;
}

std::string Outcome(const BatchResult& result, const std::string& dir) {
  std::string text = std::to_string(result.converted) + " converted";
  for (const auto& [item, status] : result.passed_over)
    text += "; " + std::to_string(item) + " passed over: " + status.reason();
  if (result.error) text += "; stopped at " + std::to_string(result.stopped_at) + ": " + ErrorText(result.error);
  return InFolder(text, dir);
}
