// Cairo's premultiplied ARGB words turned into the straight-alpha words the
// host takes, eight or four pixels at a time where the processor allows, with
// the same single-precision steps on every path.
#pragma once

#include <cstdint>

#include "source/DrawnRows.h"

// Converts a width x height picture in place, or only the drawn part of each
// row (`drawn`, when known) if the rest needs no change: a clear to
// transparent black stays, and so does a background whose premultiplied word
// (`pmBackground`, 0 for a transparent background) is its straight word.
// `clearValue` is what the clear gave an untouched pixel; with `oneColour`,
// the picture is that colour over transparent black. Returns whether only
// the drawn rows were converted.
bool ToStraightAlpha(uint32_t* pixels, int width, int height, const DrawnRows* drawn,
                     uint32_t clearValue, uint32_t background, uint32_t pmBackground,
                     const uint32_t* oneColour);
