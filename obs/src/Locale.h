// The bridge's texts in OBS Studio's language: the module's
// data/locale/<language>.ini, en-US where a language lacks a text.
#pragma once

#include "ObsHeaders.h"

// At module load (before any text is asked for) and at unload (null).
void SetLocaleModule(obs_module_t* module);
// The text of the key (UTF-8), valid while the module is loaded; the key
// itself when no locale file has it.
const char* Text(const char* key);
