// Compiled into every test program that uses the shared helpers: a scene
// start waits for the request file's first read for as long as a busy
// machine takes (the engine's own moment is half a second), so that a test
// finds the file's list when "start:" returns however loaded the machine is.
// The hosts and engines the tests start inherit it; a test that sets its own
// value keeps it.
#include <stdlib.h>

namespace {

const bool kPatientFirstRead = setenv("VELNOR_REQUEST_FILE_WAIT_MS", "60000", 0) == 0;

}  // namespace
