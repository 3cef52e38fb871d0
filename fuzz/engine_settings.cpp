// The engine: the settings file (cantorel.ini) through the real reader.
#include "engine/EngineTarget.h"

VELNOR_ENGINE_FUZZ_TARGET(u"Settings")
