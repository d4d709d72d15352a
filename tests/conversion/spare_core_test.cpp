// A conversion given a spare core decodes on libwebp's threads and, for an opaque lossy
// image, encodes each row as it is decoded. It must write the same bytes and report the
// same as one that is not, and hand a row to the encoder only once it is final.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "conversion/converter.h"
#include "conversion/spare_core_encoding.h"
#include "conversion/threaded_decoding.h"
#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "tests/support/byte_edits.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/keep_output.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

struct ImageCase {
  const char* name;
  bool alpha;
  bool lossless;
  int width;
  int height;
  double kept;  // the share of the file that is kept: below 1, the rest is cut off
  std::size_t bytes_cut = 0;  // then this many more bytes cut off the end
  std::uint32_t riff_size_added = 0;  // the RIFF header claims more than the file holds
  bool converts() const { return kept == 1 && bytes_cut == 0 && riff_size_added == 0; }
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// Rows encoded as they decode (opaque lossy), decoded whole on two threads (lossy with
// alpha), and what takes the plain path (lossless); a file cut short fails the same way.
const ImageCase kImages[] = {
    {"OpaqueLossy", false, false, 300, 200, 1.0},     {"TallOpaqueLossy", false, false, 640, 1200, 1.0},
    {"LossyWithAlpha", true, false, 300, 200, 1.0},   {"Lossless", false, true, 300, 200, 1.0},
    {"OpaqueLossyCutShort", false, false, 640, 1200, 0.6},
    {"LossyWithAlphaCutShort", true, false, 640, 480, 0.8},
    // The last bytes of a lossy bitstream may not be needed to decode it, but the sizes in
    // its headers then claim more than the file holds: that is a damaged file either way.
    {"OpaqueLossyShortOfItsLastByte", false, false, 300, 200, 1.0, 1},
    {"OpaqueLossyShortOfItsLastThreeBytes", false, false, 300, 200, 1.0, 3},
    {"OpaqueLossyWithTooLargeARiffSize", false, false, 300, 200, 1.0, 0, 2},
};

std::vector<std::uint8_t> Fixture(const ImageCase& c) {
  std::vector<std::uint8_t> webp = EncodeWebP(Pattern(c.width, c.height, c.alpha), c.lossless);
  const std::size_t size = static_cast<std::size_t>(static_cast<double>(webp.size()) * c.kept) - c.bytes_cut;
  return GrownLE32(CutTo(std::move(webp), size), 4, c.riff_size_added);
}

// The output's bytes, or the reason there is none.
std::string Converted(const std::string& input, const std::string& output, TargetFormat format, bool spare_core) {
  WorkerPool pool(2);  // the PNG strips' helpers beside the spare core
  PendingOutput pending = EncodeWebPInput(ReadWebPInput(input), output, format, {&pool, nullptr, spare_core});
  const Status status = CommitOutput(pending);
  if (!status.ok()) return "not converted: " + status.reason();
  const std::vector<std::uint8_t> bytes = ReadFile(output);
  return std::string(bytes.begin(), bytes.end());
}

class SpareCoreTest : public testing::TestWithParam<std::tuple<ImageCase, Target>> {};

TEST_P(SpareCoreTest, WritesWhatOneCoreWrites) {
  const auto& [image, target] = GetParam();
  TempDir dir;
  const std::string input = dir / "in.webp";
  WriteFile(input, Fixture(image));
  const std::string one_core = Converted(input, dir / "one", target.format, false);
  const KeepOutputOnFailure keep(dir / "two");
  const std::string two_cores = Converted(input, dir / "two", target.format, true);
  EXPECT_EQ(one_core.starts_with("not converted"), !image.converts()) << one_core.substr(0, 80);
  EXPECT_TRUE(one_core == two_cores) << "one core: " << one_core.size() << " bytes, two: " << two_cores.size()
                                     << " bytes (" << two_cores.substr(0, 60) << ")";
  // A failure leaves nothing behind on either path.
  const std::vector<std::string> written = image.converts() ? std::vector<std::string>{"in.webp", "one", "two"}
                                                             : std::vector<std::string>{"in.webp"};
  EXPECT_EQ(ListFolder(dir.path()), written);
}

INSTANTIATE_TEST_SUITE_P(Images, SpareCoreTest,
                         testing::Combine(testing::ValuesIn(kImages), testing::ValuesIn(kTargets)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  TargetName(std::get<1>(test.param));
                         });

// The spare core's threads take memory beyond what the file was given: they must lease it
// from the budget the file converts in. Where the budget holds the file and no more, the
// spare-core path gives nothing, keeps the input and writes nothing, for the plain path
// to convert within the budget; with room beside the file, it converts.
struct BudgetCase {
  const char* name;
  std::uint64_t room;  // in the budget beyond the file's own memory
  bool converts;
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

const BudgetCase kBudgets[] = {{"HoldingTheFileAlone", 0, false}, {"WithRoomBeside", std::uint64_t{1} << 30, true}};

// Opaque, encoded as it decodes; with alpha, decoded whole first.
class SpareCoreBudgetTest : public testing::TestWithParam<std::tuple<BudgetCase, bool>> {};

TEST_P(SpareCoreBudgetTest, TakesTheCoreOnlyWhereItsMemoryFitsTheBudget) {
  const auto& [budget_case, alpha] = GetParam();
  TempDir dir;
  const std::string input = dir / "in.webp";
  const std::vector<std::uint8_t> webp = EncodeWebP(Pattern(640, 480, alpha), false);
  WriteFile(input, webp);
  WebPSource source = OpenWebPInput(input, tfPNG);
  MemoryBudget budget(source.memory + budget_case.room);
  const MemoryLease file = MemoryLease::Beyond(budget, source.memory);  // as a batch leases it
  WebPInput read = ReadWebPInput(std::move(source));
  WorkerPool pool(2);
  std::optional<PendingOutput> written = EncodeWithSpareCore(read, dir / "out.png", tfPNG, {&pool, &budget, true});
  ASSERT_EQ(written.has_value(), budget_case.converts)
      << (written ? "converted on the spare core beyond the budget" : "not converted with room in the budget");
  if (!written) {
    EXPECT_TRUE(read.data != nullptr) << "the input is not kept for the plain path";
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"in.webp"});
    return;
  }
  const Status status = CommitOutput(*written);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_EQ(DecodedMismatch(dir / "out.png", kTargets[0], DecodeWebP(webp)), "");
}

INSTANTIATE_TEST_SUITE_P(Budgets, SpareCoreBudgetTest,
                         testing::Combine(testing::ValuesIn(kBudgets), testing::Bool()), [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  (std::get<1>(test.param) ? "_WithAlpha" : "_Opaque");
                         });

// Damaged files that the fuzzer found, each kept in the fixture folder as NAME.webp with
// what converting it gives in NAME.expected: "converted", or "not converted: " and why.
std::vector<std::string> DamagedFixtures() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(DAMAGED_FIXTURES))
    if (entry.path().extension() == ".webp") names.push_back(entry.path().stem());
  std::sort(names.begin(), names.end());
  return names;
}

class DamagedFileTest : public testing::TestWithParam<std::string> {};

TEST_P(DamagedFileTest, GivesWhatItIsKeptWithAndWhatOneCoreWrites) {
  const std::string fixture = std::string(DAMAGED_FIXTURES) + "/" + GetParam();
  const std::vector<std::uint8_t> webp = ReadFile(fixture + ".webp");
  const std::vector<std::uint8_t> kept = ReadFile(fixture + ".expected");
  const std::string expected(kept.begin(), std::find(kept.begin(), kept.end(), '\n'));
  TempDir dir;
  const std::string input = dir / "in.webp";
  WriteFile(input, webp);
  for (const Target& target : kTargets) {
    SCOPED_TRACE(TargetName(target));
    const std::string output = dir / (std::string("two") + target.extension);
    const std::string one_core = Converted(input, dir / (std::string("one") + target.extension), target.format, false);
    const KeepOutputOnFailure keep(output);
    const std::string two_cores = Converted(input, output, target.format, true);
    EXPECT_TRUE(one_core == two_cores) << "one core: " << one_core.size() << " bytes, two: " << two_cores.size();
    const bool converted = !two_cores.starts_with("not converted");
    EXPECT_EQ(converted ? "converted" : two_cores, expected);
    if (!converted) continue;
    // The JPEG tolerance holds for smooth images, not for a damaged file's pixels.
    const Image decoded = DecodeWebP(webp);
    EXPECT_EQ(target.format == tfJPEG ? FormatOrSizeMismatch(output, target, decoded)
                                      : DecodedMismatch(output, target, decoded),
              "");
  }
}

INSTANTIATE_TEST_SUITE_P(FoundByTheFuzzer, DamagedFileTest, testing::ValuesIn(DamagedFixtures()),
                         [](const auto& test) {
                           std::string name = test.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Lossy at a low quality, with 1 << `log2_partitions` token partitions.
std::vector<std::uint8_t> EncodeWithPartitions(const Image& image, int log2_partitions) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.quality = 30;
  config.partitions = log2_partitions;
  config.low_memory = 1;  // else libwebp writes a single partition whatever it is asked
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = image.width;
  picture.height = image.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool encoded =
      WebPPictureImportBGRA(&picture, image.bgra.data(), 4 * image.width) && WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!encoded) throw std::runtime_error("WebP encoding failed");
  return bytes;
}

// Smooth but for its last row of macroblocks, which the last token partition holds
// whatever their count: most of its bytes are that partition's.
Image NoisyAtTheBottom(int width, int height) {
  Image image = Pattern(width, height, false);
  const Image noise = Noise(width, 16, 24);
  std::copy(noise.bgra.begin(), noise.bgra.end(), image.bgra.end() - static_cast<std::ptrdiff_t>(noise.bgra.size()));
  return image;
}

// Where the last of `count` token partitions begins in a lossy file of libwebp's encoder:
// past the frame's header, its first partition and the sizes of the others.
std::size_t LastPartition(const std::vector<std::uint8_t>& webp, int count) {
  constexpr std::size_t kFrame = 20;  // "RIFF" size "WEBP", then the "VP8 " chunk's header
  EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8 ");
  const std::size_t sizes = kFrame + 10 + (GetLE(webp, kFrame, 3) >> 5);
  std::size_t last = sizes + 3 * static_cast<std::size_t>(count - 1);
  for (int part = 0; part + 1 < count; ++part) last += GetLE(webp, sizes + 3 * static_cast<std::size_t>(part), 3);
  return last;
}

// The number of token partitions, as its log2: 1, 2, 4 and 8.
class PartitionsTest : public testing::TestWithParam<int> {};

// A file whose last token partition starts with 0xFF is never decoded in pieces, and the
// file as the encoder wrote it is. Each of its bytes set to 0xFF in turn: wherever the
// spare-core path would decode such a file in pieces, and libwebp takes it as a whole
// file, the pieces must give the one-shot decoder's pixels.
TEST_P(PartitionsTest, PiecesAreRefusedAtALastPartitionOf0xFFAndGiveTheOneShotPixelsWhereUsed) {
  ASSERT_TRUE(WebPDecoder().advanced);
  const AdvancedDecoding& webp = *WebPDecoder().advanced;
  const int width = 16;
  const int height = 128;  // 8 rows of macroblocks, one for each of 8 partitions
  const int count = 1 << GetParam();
  const std::vector<std::uint8_t> sound = EncodeWithPartitions(NoisyAtTheBottom(width, height), GetParam());
  const std::size_t last = LastPartition(sound, count);
  ASSERT_LT(last, sound.size()) << "libwebp did not write " << count << " partitions";
  ASSERT_NE(sound[last], 0xFF);
  EXPECT_TRUE(DecodesAlikeInPieces(sound.data(), LossyBitstream(sound.data(), sound.size())));
  std::vector<std::uint8_t> marked = sound;
  marked[last] = 0xFF;
  EXPECT_FALSE(DecodesAlikeInPieces(marked.data(), LossyBitstream(marked.data(), marked.size())))
      << "0xFF at byte " << last << ", where the last partition starts";

  for (std::size_t at = 0; at < sound.size(); ++at) {
    std::vector<std::uint8_t> file = sound;
    file[at] = 0xFF;
    const ByteRange bitstream = LossyBitstream(file.data(), file.size());
    if (!DecodesAlikeInPieces(file.data(), bitstream)) continue;
    std::vector<std::uint8_t> pieces(std::size_t{4} * width * height);
    RowProgress progress;
    if (!DecodeRowsWithThreads(webp, file.data(), bitstream.end, pieces.data(), width, height, progress) ||
        !ParsesAsWholeFile(webp, file.data(), file.size()))
      continue;
    int decoded_width = 0;
    int decoded_height = 0;
    std::uint8_t* const whole = WebPDecodeBGRA(file.data(), file.size(), &decoded_width, &decoded_height);
    const bool same = whole != nullptr && std::memcmp(whole, pieces.data(), pieces.size()) == 0;
    WebPFree(whole);
    EXPECT_TRUE(same) << "byte " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadedDecodingTest, PartitionsTest, testing::Range(0, 4),
                         [](const auto& test) { return std::to_string(1 << test.param) + "Partitions"; });

// A reader that copies each row the moment it is published sees the final pixels: a row
// published before libwebp has finished it (its filtering and upsampling need the rows
// below) would be copied early and differ.
TEST(ThreadedDecodingTest, PublishesEachRowOnlyWhenFinal) {
  ASSERT_TRUE(WebPDecoder().advanced) << "the system's libwebp offers advanced decoding";
  const int width = 512;
  const int height = 1536;
  const std::vector<std::uint8_t> webp = EncodeWebP(Pattern(width, height, false), false);
  const std::size_t row = std::size_t{4} * width;
  std::vector<std::uint8_t> pixels(row * height);
  std::vector<std::uint8_t> copied(row * height);
  RowProgress progress;
  bool decoded = false;
  {
    std::jthread reader([&] {
      for (int y = 0; y < height; ++y) {
        progress.WaitFor(y + 1);
        std::memcpy(copied.data() + row * y, pixels.data() + row * y, row);
      }
    });
    decoded = DecodeRowsWithThreads(*WebPDecoder().advanced, webp.data(), webp.size(), pixels.data(), width, height,
                                    progress);
  }
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(copied == DecodeWebP(webp).bgra);
}

// Cut short, it fails, and still publishes every row so that no reader waits for ever.
TEST(ThreadedDecodingTest, FailsOnAFileCutShortAndReleasesItsReaders) {
  ASSERT_TRUE(WebPDecoder().advanced);
  const int width = 256;
  const int height = 512;
  std::vector<std::uint8_t> webp = EncodeWebP(Pattern(width, height, false), false);
  webp.resize(webp.size() / 2);
  std::vector<std::uint8_t> pixels(std::size_t{4} * width * height);
  RowProgress progress;
  EXPECT_FALSE(DecodeRowsWithThreads(*WebPDecoder().advanced, webp.data(), webp.size(), pixels.data(), width, height,
                                     progress));
  progress.WaitFor(height);
}

}  // namespace
