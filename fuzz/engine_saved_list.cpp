// The engine: the saved list (the state file) read and written back.
#include "engine/EngineTarget.h"

VELNOR_ENGINE_FUZZ_TARGET(u"SavedList")
