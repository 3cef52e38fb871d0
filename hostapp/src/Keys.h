// Key names of the control input.
#pragma once

#include <cstdint>
#include <string>

namespace headless {

// A key of a "press"/"release" line: a virtual-key name (F1..F24, A..Z, a
// single digit 0..9, SPACE, ENTER, ESCAPE, TAB, BACKSPACE, INSERT, DELETE,
// HOME, END, PAGEUP, PAGEDOWN, LEFT, UP, RIGHT, DOWN, NUMPAD0..NUMPAD9, with
// an optional "VK_" prefix, any case), a decimal key code of two or more
// digits, or a hexadecimal code "0x…". False when it is none of these.
bool ParseKey(const std::string& text, uint32_t* keyCode);

}  // namespace headless
