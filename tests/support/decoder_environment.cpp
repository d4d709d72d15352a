// The program's start-up steps, run once for the conversion tests. ctest starts them in
// their own folder, where the build put a link named after the decoder library.
#include <gtest/gtest.h>

#include "conversion/webp_decoder.h"
#include "imaging/imaging_service.h"

namespace {

class DecoderEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    GdiplusStartup();
    LoadWebPLibrary(DecoderLibraryName);
    ASSERT_TRUE(IsWebPLibraryLoaded())
        << "start the tests in their own folder, beside " << DecoderLibraryName;
  }
  void TearDown() override {
    UnloadWebPLibrary();
    GdiplusShutdown();
  }
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new DecoderEnvironment);

}  // namespace
