#pragma once
// Start-up and shut-down of the imaging service; bitmaps save only while it runs.

void GdiplusStartup();
void GdiplusShutdown();
bool IsImagingStarted();
