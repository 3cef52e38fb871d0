// The text style of one source and its texture: what the rasteriser reads and
// what it renews.
#pragma once

#include <memory>

#include <OBSApi.h>

#include <cstdint>

struct RenderStyle {
  bool outline = false;            // drawn as an outlined path instead of plain text
  String fontFace;                 // family name; its first 31 UTF-16 units are used
  int fontSize = 0;                // GDI logical height: >0 cell height, <0 em height, 0 default
  uint32_t textColour = 0;         // low 24 bits used
  uint32_t textOpacity = 0;        // percent
  float outlineSize = 0.0f;        // pen width and growth of the extent, pixels
  uint32_t outlineColour = 0;      // low 24 bits used
  uint32_t outlineOpacity = 0;     // percent, scaled by the text opacity
  uint32_t backgroundOpacity = 0;  // percent
  uint32_t backgroundColour = 0;   // low 24 bits used
  bool bold = false;               // weight 700
  bool italic = false;
  bool underline = false;  // drawing only; the base size ignores it

  bool operator==(const RenderStyle& o) const {
    return outline == o.outline && fontFace == o.fontFace && fontSize == o.fontSize &&
           textColour == o.textColour && textOpacity == o.textOpacity &&
           outlineSize == o.outlineSize && outlineColour == o.outlineColour &&
           outlineOpacity == o.outlineOpacity && backgroundOpacity == o.backgroundOpacity &&
           backgroundColour == o.backgroundColour && bold == o.bold && italic == o.italic &&
           underline == o.underline;
  }
};

// The source's texture: renewed by UpdateTexture, drawn by DrawAt, released at
// destruction. The texture, when there is one, has the stored width and height.
struct TextureSlot {
  int width = 0;
  int height = 0;
  std::unique_ptr<Texture> texture;
};
