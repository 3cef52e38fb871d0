// Two runs compared by what their host was handed: the recording host with a
// copy of the pixels of every texture call, and the calls compared one by one.
#pragma once

#include <OBSApi.h>

#include <string>
#include <vector>

#include "velnor_test/RecordingBackend.h"

using velnor_test::HostCall;

// A host that keeps a copy of every picture handed over and checks the
// plugin's frame announcements against them.
inline const velnor_test::BackendOptions kComparingHost{.callPixels = true};

// What a run is compared on: the texture calls with their pixels, the
// hotkeys and the warnings, in order.
std::vector<HostCall> Seen(const velnor_test::RecordingBackend& host);

// Calls that are not the same in both runs, as text (empty: the same). Two
// calls are the same when the host was handed the same values (addresses
// and picture ids, which differ from run to run, left out).
std::string Difference(const std::vector<HostCall>& a, const std::vector<HostCall>& b);

String U(const char* utf8);
