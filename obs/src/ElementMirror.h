// A source's element tree kept in its OBS settings, so that everything the
// plugin stores in it is saved with the scene collection. An element maps to
// an obs_data object: its text, int and float values to string, integer and
// floating-point items under the same keys, each child element (the first of
// each name) to an object item under the child's name; a child wins over a
// value of the same name. Host thread only (the element belongs to it).
#pragma once

#include "ObsHeaders.h"

// Makes the obs_data equal to the element; items that did not change are not
// touched, so a settings object that other threads read sees no needless writes.
void StoreElement(const XElement& element, obs_data_t* data);

// Applies the obs_data onto the element: every value and object is written
// into it (integers clamp to 32 bits, booleans become 0 or 1, arrays are
// left out); values the obs_data does not hold stay as they are. Keys of the
// obs_data itself (not of its objects) for which skip is true are left out.
using KeyFilter = bool (*)(const char* key);
void LoadElement(XElement& element, obs_data_t* data, KeyFilter skip = nullptr);
