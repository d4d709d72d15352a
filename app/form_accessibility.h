#pragma once
// What a screen reader is told of the window beyond what Qt tells of any widget: the window
// is a frame named by its caption, the link label a link whose action opens its page, and
// each format button is labelled by "Target Format:". Installed before the window is read.
void InstallFormAccessibility();
