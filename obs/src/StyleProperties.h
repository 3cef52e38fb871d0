// The overlay's style, which the plugin keeps in the keys of a source's data
// element, offered as native OBS Studio properties the way OBS's own text
// sources offer theirs: a font (face, size, bold, italic, underline), text,
// background and outline colours with their opacities, the outline's switch
// and width, and the random text colour.
//
// The properties are the style the streamer chose: they live in the source's
// OBS settings (saved with the scene collection), and a change of one of them
// is written into the data element (which the plugin renders from). The data
// element has other writers too (the engine's messages and the shared
// record), so the properties are never read back from it: only what the
// streamer changes is written.
#pragma once

#include "ObsHeaders.h"

#include <string>

// The class whose sources get these properties.
bool HasStyleProperties(const String& className);

// The style as the plugin's data element holds it (colours ARGB).
struct OverlayStyle {
  std::string face;
  int size = 0;
  bool bold = false, italic = false, underline = false;
  uint32_t color = 0;
  int opacity = 0;
  uint32_t backgroundColor = 0;
  int backgroundOpacity = 0;
  bool outline = false;
  int outlineSize = 0;
  uint32_t outlineColor = 0;
  int outlineOpacity = 0;
  bool randomColor = false;
  bool operator==(const OverlayStyle&) const = default;
};

// The source's own defaults (those it renders with when its data element
// holds no style keys).
OverlayStyle DefaultStyle();
// The style the settings hold (their values, else the defaults).
OverlayStyle StyleOfSettings(obs_data_t* settings);
// Writes into the data element the keys whose value differs between the two.
void WriteStyleChanges(XElement& data, const OverlayStyle& before, const OverlayStyle& after);
// The settings take the style keys the data element holds (for a source whose
// element came without its properties: an older scene collection).
void StyleKeysToSettings(const XElement& data, obs_data_t* settings);

// Defaults of the settings, and the properties; labels from the locale.
void SetStyleDefaults(obs_data_t* settings);
void AddStyleProperties(obs_properties_t* props);

// Property ids, which are keys of the settings.
bool IsStylePropertyId(const char* id);
