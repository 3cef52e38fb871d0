// The plugin's hotkey key codes in OBS Studio's terms. A key code is the one
// the song-request platform publishes: a Windows virtual-key code in the low
// byte and, in the byte above it, the modifier flags of a Windows hotkey
// control (1 Shift, 2 Ctrl, 4 Alt; 8, the extended-key flag, is ignored).
#pragma once

#include "ObsHeaders.h"

#include <cstdint>

// The key combination for the key code; false when the key has no OBS key
// (the hotkey is then registered without a binding, for the user to bind).
bool KeyCombinationForKeyCode(uint32_t keyCode, obs_key_combination_t* combination);
