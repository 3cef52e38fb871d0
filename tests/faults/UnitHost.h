// The host of the in-process fault tests (UnitMain.cpp): it records what the
// plugin's code asks of it.
#pragma once

#include "velnor_test/RecordingBackend.h"

namespace faults {

velnor_test::RecordingBackend& UnitHost();

}  // namespace faults
