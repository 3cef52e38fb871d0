// OBS source type ids for the plugin's class names. An id is what a saved
// scene collection refers to, so it is stable and ASCII-only: "velnor_"
// followed by the class name with every letter and digit kept and every other
// UTF-16 unit written as "_" and four hex digits (the mapping is one-to-one).
#pragma once

#include "ObsHeaders.h"

#include <string>

std::string SourceTypeId(const String& className);
