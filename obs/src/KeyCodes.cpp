/*
 * Translates a packed key code in two steps: the low byte is mapped to an OBS key, then the flags
 * in the next byte are turned into OBS modifier bits. A key without a counterpart ends the
 * translation before anything is written to the result.
 */
#include "KeyCodes.h"

namespace {

obs_key_t KeyForVirtualKey(uint32_t vk) {
  // Digits, letters, numpad digits and F1 to F24 are consecutive in both numberings, so an offset
  // is enough: 0x35 is 5 past 0x30 and gives OBS_KEY_0 + 5, the key 5.
  if (vk >= 0x30 && vk <= 0x39) return obs_key_t(OBS_KEY_0 + (vk - 0x30));
  if (vk >= 0x41 && vk <= 0x5A) return obs_key_t(OBS_KEY_A + (vk - 0x41));
  if (vk >= 0x60 && vk <= 0x69) return obs_key_t(OBS_KEY_NUM0 + (vk - 0x60));
  if (vk >= 0x70 && vk <= 0x87) return obs_key_t(OBS_KEY_F1 + (vk - 0x70));
  switch (vk) {
    case 0x08:
      return OBS_KEY_BACKSPACE;
    case 0x09:
      return OBS_KEY_TAB;
    case 0x0C:
      return OBS_KEY_CLEAR;
    case 0x0D:
      return OBS_KEY_RETURN;
    case 0x13:
      return OBS_KEY_PAUSE;
    case 0x14:
      return OBS_KEY_CAPSLOCK;
    case 0x1B:
      return OBS_KEY_ESCAPE;
    case 0x20:
      return OBS_KEY_SPACE;
    case 0x21:
      return OBS_KEY_PAGEUP;
    case 0x22:
      return OBS_KEY_PAGEDOWN;
    case 0x23:
      return OBS_KEY_END;
    case 0x24:
      return OBS_KEY_HOME;
    case 0x25:
      return OBS_KEY_LEFT;
    case 0x26:
      return OBS_KEY_UP;
    case 0x27:
      return OBS_KEY_RIGHT;
    case 0x28:
      return OBS_KEY_DOWN;
    case 0x2C:
      return OBS_KEY_PRINT;
    case 0x2D:
      return OBS_KEY_INSERT;
    case 0x2E:
      return OBS_KEY_DELETE;
    case 0x2F:
      return OBS_KEY_HELP;
    case 0x5D:
      return OBS_KEY_MENU;
    case 0x6A:
      return OBS_KEY_NUMASTERISK;
    case 0x6B:
      return OBS_KEY_NUMPLUS;
    case 0x6C:
      return OBS_KEY_NUMCOMMA;
    case 0x6D:
      return OBS_KEY_NUMMINUS;
    case 0x6E:
      return OBS_KEY_NUMPERIOD;
    case 0x6F:
      return OBS_KEY_NUMSLASH;
    case 0x90:
      return OBS_KEY_NUMLOCK;
    case 0x91:
      return OBS_KEY_SCROLLLOCK;
    // From here on these are punctuation keys, named after their characters on a US keyboard.
    case 0xBA:
      return OBS_KEY_SEMICOLON;
    case 0xBB:
      return OBS_KEY_EQUAL;
    case 0xBC:
      return OBS_KEY_COMMA;
    case 0xBD:
      return OBS_KEY_MINUS;
    case 0xBE:
      return OBS_KEY_PERIOD;
    case 0xBF:
      return OBS_KEY_SLASH;
    case 0xC0:
      return OBS_KEY_QUOTELEFT;
    case 0xDB:
      return OBS_KEY_BRACKETLEFT;
    case 0xDC:
      return OBS_KEY_BACKSLASH;
    case 0xDD:
      return OBS_KEY_BRACKETRIGHT;
    case 0xDE:
      return OBS_KEY_APOSTROPHE;
    default:
      return OBS_KEY_NONE;
  }
}

}  // namespace

// Code 0x0341 has key 0x41 (A) and flags 0x03, so it gives Shift+Ctrl+A. Code 0 has no key and
// fails, as does a code with bits set above the low 16. On failure the combination is left
// untouched.
bool KeyCombinationForKeyCode(uint32_t keyCode, obs_key_combination_t* combination) {
  const obs_key_t key = KeyForVirtualKey(keyCode & 0xFF);
  if (key == OBS_KEY_NONE || (keyCode >> 16) != 0) return false;
  const uint32_t flags = (keyCode >> 8) & 0xFF;
  uint32_t modifiers = 0;
  // The flag bits are translated one by one because OBS uses its own INTERACT values for
  // modifiers.
  if (flags & 0x01) modifiers |= INTERACT_SHIFT_KEY;
  if (flags & 0x02) modifiers |= INTERACT_CONTROL_KEY;
  if (flags & 0x04) modifiers |= INTERACT_ALT_KEY;
  combination->modifiers = modifiers;
  combination->key = key;
  return true;
}
