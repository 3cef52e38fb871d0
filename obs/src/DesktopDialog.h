// Message boxes on the streamer's desktop where OBS Studio's own Qt cannot
// draw them (QtDialog.h comes first): a dialog program of the desktop, zenity
// or kdialog when one is installed, started without a shell and not waited
// for, so that the stream never stalls behind a box. Headless (no OBS Studio
// window) nothing is shown; the caller logs every box in any case.
#pragma once

#include <string>

// True when OBS Studio's main window exists in this process.
bool DesktopApplicationRuns();
// Starts a dialog program showing the texts (UTF-8); false when none is found.
bool ShowDesktopDialog(const std::string& text, const std::string& caption);
