// Message boxes inside OBS Studio, drawn by OBS Studio's own Qt on its UI
// thread, as the application's own boxes. The Qt code is a library of the
// package (lib/libVelnorObsDialogs.so) that is opened only when the process
// has Qt 5's widgets loaded already (Debian's OBS Studio 29 links them), so a
// host without Qt (headless libobs, velnor-host) never gets one.
#pragma once

#include <string>

// The package's lib/ folder, where the dialog library is; set once at load.
void SetQtDialogFolder(const std::string& libFolder);
// True when the process has Qt 5's widgets loaded (without loading them).
bool QtWidgetsInProcess();
// Queues a box with the text and, under it, the details (UTF-8) on the UI
// thread and returns at once; false when there is no Qt application or the
// library does not load (the reason is logged once).
bool ShowQtDialog(const std::string& title, const std::string& text, const std::string& details);
