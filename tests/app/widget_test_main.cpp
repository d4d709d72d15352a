// The main of the widget tests: the application object, the imaging service and the
// decoder, started as the program starts them.
#include <gtest/gtest.h>

#include <QApplication>

#include "conversion/webp_decoder.h"
#include "imaging/imaging_service.h"

int main(int argc, char* argv[]) {
  // ctest sets the offscreen platform; so must the test discovery run by the build.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  GdiplusStartup();
  // Loads only when the test runs in a folder holding the library's link.
  LoadWebPLibrary(DecoderLibraryName);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  UnloadWebPLibrary();
  GdiplusShutdown();
  return result;
}
