// The host of the measurements: the tests' recording back-end in its quiet
// mode, which writes nothing down; its textures keep their own copy of the
// pixels, as a real host's do, so every upload costs what it costs there.
// Log lines go to standard error, and a warning during a measurement means
// the figure is not of the normal path (Warnings()).
#pragma once

#include "velnor_test/RecordingBackend.h"

velnor_test::RecordingBackend& Backend();
