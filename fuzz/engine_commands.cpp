// The engine: viewers' chat lines: the commands, the list's rules and the record's text.
#include "engine/EngineTarget.h"

VELNOR_ENGINE_FUZZ_TARGET(u"Commands")
