/*
 * Holds one flag, not a count: one shutdown undoes several startups.
 */
#include "platform/imaging/imaging_service.h"

namespace {
bool started = false;
}

void GdiplusStartup() { started = true; }
void GdiplusShutdown() { started = false; }
bool IsImagingStarted() { return started; }
