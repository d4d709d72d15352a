#include <QApplication>

#include "app/main_window.h"
#include "conversion/webp_decoder.h"
#include "imaging/imaging_service.h"
#include "platform/available_cores.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Docks and Wayland compositors find the program's desktop entry by this name.
  QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);
  GdiplusStartup();
  LoadWebPLibrary(DecoderLibraryName);
  int exit_code = 0;
  {
    WorkerPool pool(AvailableCores());  // its threads go after the window
    TForm1 Form1(pool);
    Form1.show();
    exit_code = QApplication::exec();
  }  // the window and its list go before the library and the imaging service
  UnloadWebPLibrary();
  GdiplusShutdown();
  return exit_code;
}
