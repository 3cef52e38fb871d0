// The companion (Tolvane.exe): the shared record's text through its own
// parser, the real managed code on Mono (fuzz/companion/CompanionFuzz.cs).
#include "engine/EngineTarget.h"

VELNOR_ENGINE_FUZZ_TARGET(u"Record")
