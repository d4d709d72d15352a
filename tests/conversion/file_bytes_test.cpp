// A file's bytes as the chunk walker reads them: every byte given is the file's own, read
// from it, also when the file holds fewer bytes than it was sized at.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/file_bytes.h"
#include "platform/file_stream.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

// One request of the walker's, after the file is cut to `cut_to` bytes where that is set.
struct Request {
  std::size_t offset;
  std::size_t wanted;
  std::ptrdiff_t cut_to = -1;
};

struct FileBytesCase {
  const char* name;
  std::size_t length;  // of the file when it is sized
  std::size_t size;    // the size the bytes are asked for
  std::vector<Request> requests;
};

void PrintTo(const FileBytesCase& c, std::ostream* out) { *out << c.name; }

const FileBytesCase kCases[] = {
    {"WholeFileLongerThanOneRead", 10000, 10000, {{0, 10000}, {12, 9988}, {5000, 100}}},
    {"SizedLargerThanTheFile", 100, 200, {{0, 200}, {90, 50}, {150, 10}}},
    {"CutBeforeTheFirstRead", 10000, 10000, {{0, 10000, 100}, {90, 50}}},
    // The bytes already read from the file's start must not stand in for those cut off.
    {"CutAfterItsStartWasRead", 10000, 10000, {{0, 48}, {5000, 48, 4096}, {4090, 48}, {0, 48}}},
};

// Bytes that differ from their neighbours, so that bytes from elsewhere in the file show.
std::vector<std::uint8_t> Numbered(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

class FileBytesTest : public testing::TestWithParam<FileBytesCase> {};

TEST_P(FileBytesTest, GivesOnlyTheBytesTheFileHolds) {
  const FileBytesCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "x.webp";
  WriteFile(path, Numbered(c.length));
  TFileStream stream(path);
  int error = 0;
  const WebPBytes bytes = BytesOfFile(stream, c.size, error);
  for (const Request& request : c.requests) {
    SCOPED_TRACE("at " + std::to_string(request.offset) + ", " + std::to_string(request.wanted) + " wanted");
    if (request.cut_to >= 0) std::filesystem::resize_file(path, static_cast<std::uintmax_t>(request.cut_to));
    const std::vector<std::uint8_t> file = ReadFile(path);
    const std::size_t held = request.offset < file.size() ? file.size() - request.offset : 0;

    const std::span<const std::uint8_t> given = bytes.at(request.offset, request.wanted);
    EXPECT_EQ(error, 0);
    ASSERT_LE(given.size(), std::min(request.wanted, held)) << "bytes the file does not hold";
    EXPECT_EQ(given.empty(), held == 0);
    EXPECT_EQ(std::vector<std::uint8_t>(given.begin(), given.end()),
              std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(request.offset),
                                        file.begin() + static_cast<std::ptrdiff_t>(request.offset + given.size())));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileBytesTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
