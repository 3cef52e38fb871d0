// The engine: the IRC line reader, the message parser, the client's handling of each line and the
// lines it sends.
#include "engine/EngineTarget.h"

VELNOR_ENGINE_FUZZ_TARGET(u"Irc")
