// The outline stroke of placed glyphs: each glyph's outline and each
// underline bar stroked with a round-join pen, gathered in one 8-bit coverage
// layer. Glyph origins fall on whole pixels (as they do when Cairo draws
// text), so a glyph's stroke mask is the same wherever the glyph stands: it is
// kept, process-wide, per font, glyph and pen width.
//
// Thread: the host's thread only.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

struct PlacedGlyph {
  cairo_scaled_font_t* font;  // the layout holds it while the glyph is drawn
  cairo_glyph_t glyph;        // whole-pixel origin on the surface
};

struct UnderlineBar {
  double x, y, width, height;
};

// Strokes the glyphs and bars with a pen of the width (above 0) into the
// layer: `layer` is an A8 surface made over `coverage`, width x height pixels
// in rows of `stride` bytes, cleared by the caller.
void StrokeOutlines(const std::vector<PlacedGlyph>& glyphs, const std::vector<UnderlineBar>& bars,
                    float pen, cairo_surface_t* layer, uint8_t* coverage, int stride, int width,
                    int height);

// With false, each stroke is made afresh and nothing is kept; the kept masks
// are dropped.
void KeepGlyphStrokes(bool on);
