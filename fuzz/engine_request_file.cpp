// The engine: the request file as a writer grows it, followed and read whole.
#include "engine/EngineTarget.h"

VELNOR_ENGINE_FUZZ_TARGET(u"RequestFile")
