// What a Linux streamer reads beside the plugin's error boxes (the font box
// explains itself where it is shown, in the text rasteriser): the
// cause the plugin knows and the fix, in English. Each call explains the next
// box (OBSMessageBoxDetails): it is logged as a warning, and the host shows
// it with the box, whose own text stays as it is.
#pragma once

#include <OBSApi.h>

#include <string>

#include "platform/Clr.h"

// Box 126: the engine assembly is not at its path (relative to the host folder).
void ExplainEngineMissing(const char* enginePath);
// Boxes 127 and 128: the runtime is not available, for this reason.
void ExplainRuntimeProblem(const platform::RuntimeProblem& problem);
// The launch-error box: starting the companion at its path (relative to the
// host folder) gave this result of LaunchOrWakeCompanion (-1: refused).
void ExplainLaunchFailure(const char* companionPath, int result);
// The settings-error box: the engine answered "ShowForm:" with this result;
// firstMistake is the first "settings: <file>:<line>: <reason>" line it sent
// during the call, empty when it sent none.
void ExplainSettingsRefused(int result, const String& firstMistake);
