// The engine: a Bilibili live room's WebSocket message, its packets and
// compressed bodies, the room's JSON and what the chat rules get of it.
#include "engine/EngineTarget.h"

VELNOR_ENGINE_FUZZ_TARGET(u"Danmaku")
