/*
 * Copies a failed test's output aside on destruction, which must come while that test still runs,
 * as current_test_info() is null outside one, and before the file is deleted.
 */
#include "tests/support/keep_output.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

namespace test_support {

KeepOutputOnFailure::~KeepOutputOnFailure() {
  namespace fs = std::filesystem;
  // Passed so that a failed check or copy does not throw out of the destructor, which would end
  // the program.
  std::error_code error;
  if (!testing::Test::HasFailure() || !fs::exists(path_, error)) return;
  // Parameterised names hold slashes.
  std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const fs::path kept = fs::absolute("failed-outputs") / (name + fs::path(path_).extension().string());
  fs::create_directories(kept.parent_path(), error);
  if (fs::copy_file(path_, kept, fs::copy_options::overwrite_existing, error))
    std::cout << "actual output kept at " << kept.string() << "\n";
}

}  // namespace test_support
