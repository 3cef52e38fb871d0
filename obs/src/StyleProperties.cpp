/*
 * Converts an overlay's style between three forms: the OBS settings object, the OverlayStyle
 * struct and the plugin's data element. StyleOfSettings turns settings into a struct,
 * WriteStyleChanges compares two structs and writes the differing keys to the element, and
 * StyleKeysToSettings goes from the element straight to the settings. SetStyleDefaults has to run
 * on a settings object before StyleOfSettings reads it, since outside the font an unset value has
 * no other fallback. Colours change byte order and numbers are clamped on the way through; no
 * state is kept between calls.
 */
#include "StyleProperties.h"

#include <algorithm>
#include <cstring>

#include "Locale.h"
#include "platform/Utf.h"
#include "platform/WireFormat.h"

namespace {

constexpr char16_t kOverlayClass[] = u"NebrinVelnor点歌插件";

// Property ids (settings keys) and the font object's items.
constexpr const char* kFont = "font";
// These strings are the keys under which values are stored: renaming one leaves the stored value
// unread, and the default shows instead.
constexpr const char* kColor = "color";
constexpr const char* kOpacity = "opacity";
constexpr const char* kBackgroundColor = "bk_color";
constexpr const char* kBackgroundOpacity = "bk_opacity";
constexpr const char* kOutline = "outline";
constexpr const char* kOutlineSize = "outline_size";
constexpr const char* kOutlineColor = "outline_color";
constexpr const char* kOutlineOpacity = "outline_opacity";
constexpr const char* kRandomColor = "random_color";
constexpr const char* kIds[] = {
    kFont,    kColor,       kOpacity,      kBackgroundColor, kBackgroundOpacity,
    kOutline, kOutlineSize, kOutlineColor, kOutlineOpacity,  kRandomColor};

// A settings value is outside input (a scene collection, a script): numbers
// are kept in the ranges the engine's settings allow too.
constexpr int kMaxFontSize = 1000;
constexpr int kMaxOutlineSize = 100;

// OBS Studio's colour properties hold 0xAABBGGRR, the plugin 0xAARRGGBB; the
// plugin takes the alpha from the opacity, OBS's colour property has none.
uint32_t ObsToArgb(long long obs) {
  // Red and blue swap places, green stays and the alpha is forced to FF: 0xFF3366CC from OBS
  // becomes 0xFFCC6633. The cast first drops anything above 32 bits.
  const auto c = static_cast<uint32_t>(obs);
  return 0xFF000000u | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}
// The same swap is its own inverse, so 0xFFCC6633 returns to 0xFF3366CC. The sum is unsigned until
// it widens, so OBS gets a positive number; the style's own alpha is lost.
long long ArgbToObs(uint32_t argb) {
  return 0xFF000000u | (argb & 0xFFu) << 16 | (argb & 0xFF00u) | (argb >> 16 & 0xFFu);
}

// Clamps while the value is still 64 bits wide. Narrowed first, 4294967297 would turn into 1 and
// pass as valid; here, with a high of 100, it gives 100.
int Clamp(long long v, int low, int high) {
  return static_cast<int>(std::clamp<long long>(v, low, high));
}

// The font object's item, or the default when the object lacks it.
long long FontInt(obs_data_t* font, const char* item, long long def) {
  // obs_data_get_int gives 0 for an absent item, which would pass for a real size or flag set, so
  // presence is asked first.
  return font && obs_data_has_user_value(font, item) ? obs_data_get_int(font, item) : def;
}

// The caller owns the reference returned and must release it once the settings have taken their
// own.
obs_data_t* FontObject(const std::string& face, int size, int flags) {
  obs_data_t* font = obs_data_create();
  obs_data_set_string(font, "face", face.c_str());
  obs_data_set_string(font, "style", "Regular");
  obs_data_set_int(font, "size", size);
  obs_data_set_int(font, "flags", flags);
  return font;
}

// StyleOfSettings tests the same bits on the way back. Bold with underline gives 1 | 4 = 5; OBS's
// strikeout bit has no field in OverlayStyle, so it is dropped.
int FontFlags(const OverlayStyle& s) {
  return (s.bold ? OBS_FONT_BOLD : 0) | (s.italic ? OBS_FONT_ITALIC : 0) |
         (s.underline ? OBS_FONT_UNDERLINE : 0);
}

// An equal value leaves the key untouched, so what another writer put there survives. Flags arrive
// as 0 or 1.
void SetIfChanged(XElement& data, const char16_t* key, int before, int after) {
  if (before != after) data.SetInt(key, after);
}

bool OutlineChanged(obs_properties_t* props, obs_property_t* /*property*/, obs_data_t* settings) {
  const bool on = obs_data_get_bool(settings, kOutline);
  for (const char* id : {kOutlineSize, kOutlineColor, kOutlineOpacity}) {
    obs_property_set_visible(obs_properties_get(props, id), on);
  }
  // True tells OBS to refresh the properties view; without it the changed visibility would not
  // show.
  return true;
}

obs_property_t* AddPercent(obs_properties_t* props, const char* id, const char* label) {
  obs_property_t* p = obs_properties_add_int_slider(props, id, Text(label), 0, 100, 1);
  obs_property_int_set_suffix(p, "%");
  return p;
}

}  // namespace

bool HasStyleProperties(const String& className) { return className == kOverlayClass; }

// The source's own defaults, as it draws without a value (WireFormat.h).
OverlayStyle DefaultStyle() {
  // The result is dereferenced at once, so each key named below must exist in the wire table.
  const auto value = [](const char16_t* key) { return wire::FindStyleKey(key)->drawDefault; };
  // Bold, italic, underline, outline and random colour are not looked up: they stay false from the
  // struct's initialisers.
  OverlayStyle s;
  s.face = platform::Utf16ToUtf8(wire::FindStyleKey(u"font")->drawText);
  s.size = static_cast<int>(value(u"fontSize"));
  s.color = static_cast<uint32_t>(value(u"color"));
  s.opacity = static_cast<int>(value(u"textOpacity"));
  s.backgroundColor = static_cast<uint32_t>(value(u"backgroundColor"));
  s.backgroundOpacity = static_cast<int>(value(u"backgroundOpacity"));
  s.outlineSize = static_cast<int>(value(u"outlineSize"));
  s.outlineColor = static_cast<uint32_t>(value(u"outlineColor"));
  s.outlineOpacity = static_cast<int>(value(u"outlineOpacity"));
  return s;
}

OverlayStyle StyleOfSettings(obs_data_t* settings) {
  const OverlayStyle d = DefaultStyle();
  OverlayStyle s = d;
  // Returns a new reference or null. With no font chosen it is the default object, whose items
  // FontObject stored as ordinary values, so the user-value checks below find them too.
  obs_data_t* font = obs_data_get_obj(settings, kFont);
  if (font) {
    // The string belongs to the font object; s.face copies it before the release below.
    if (obs_data_has_user_value(font, "face")) s.face = obs_data_get_string(font, "face");
    s.size = Clamp(FontInt(font, "size", d.size), 1, kMaxFontSize);
    const long long flags = FontInt(font, "flags", 0);
    s.bold = (flags & OBS_FONT_BOLD) != 0;
    s.italic = (flags & OBS_FONT_ITALIC) != 0;
    s.underline = (flags & OBS_FONT_UNDERLINE) != 0;
    obs_data_release(font);
  }
  // From here on nothing falls back to d: without SetStyleDefaults an unset colour would read as
  // 0, opaque black, and an unset opacity as 0, invisible.
  s.color = ObsToArgb(obs_data_get_int(settings, kColor));
  s.opacity = Clamp(obs_data_get_int(settings, kOpacity), 0, 100);
  s.backgroundColor = ObsToArgb(obs_data_get_int(settings, kBackgroundColor));
  s.backgroundOpacity = Clamp(obs_data_get_int(settings, kBackgroundOpacity), 0, 100);
  s.outline = obs_data_get_bool(settings, kOutline);
  s.outlineSize = Clamp(obs_data_get_int(settings, kOutlineSize), 0, kMaxOutlineSize);
  s.outlineColor = ObsToArgb(obs_data_get_int(settings, kOutlineColor));
  s.outlineOpacity = Clamp(obs_data_get_int(settings, kOutlineOpacity), 0, 100);
  s.randomColor = obs_data_get_bool(settings, kRandomColor);
  return s;
}

void WriteStyleChanges(XElement& data, const OverlayStyle& before, const OverlayStyle& after) {
  if (before.face != after.face) data.SetString(u"font", String::FromUtf8(after.face).Array());
  SetIfChanged(data, u"fontSize", before.size, after.size);
  SetIfChanged(data, u"bold", before.bold, after.bold);
  SetIfChanged(data, u"italic", before.italic, after.italic);
  SetIfChanged(data, u"underline", before.underline, after.underline);
  // The element stores signed integers, so a colour with a high alpha turns negative: 0xFFCC6633
  // is written as -3381709. The cast back to uint32_t in StyleKeysToSettings restores the same
  // bits.
  SetIfChanged(data, u"color", int(before.color), int(after.color));
  SetIfChanged(data, u"textOpacity", before.opacity, after.opacity);
  SetIfChanged(data, u"backgroundColor", int(before.backgroundColor), int(after.backgroundColor));
  SetIfChanged(data, u"backgroundOpacity", before.backgroundOpacity, after.backgroundOpacity);
  SetIfChanged(data, u"outline", before.outline, after.outline);
  SetIfChanged(data, u"outlineSize", before.outlineSize, after.outlineSize);
  SetIfChanged(data, u"outlineColor", int(before.outlineColor), int(after.outlineColor));
  SetIfChanged(data, u"outlineOpacity", before.outlineOpacity, after.outlineOpacity);
  SetIfChanged(data, u"RandomColor", before.randomColor, after.randomColor);
}

void StyleKeysToSettings(const XElement& data, obs_data_t* settings) {
  const OverlayStyle d = DefaultStyle();
  // The settings hold the font as one object, so any one of the five keys builds it whole, with
  // defaults for the rest: bold=1 alone gives the default face and size in bold.
  if (data.HasItem(u"font") || data.HasItem(u"fontSize") || data.HasItem(u"bold") ||
      data.HasItem(u"italic") || data.HasItem(u"underline")) {
    OverlayStyle s = d;
    s.face = data.GetString(u"font", String::FromUtf8(d.face).Array()).ToUtf8();
    s.size = std::clamp(data.GetInt(u"fontSize", d.size), 1, kMaxFontSize);
    s.bold = data.GetInt(u"bold", 0) != 0;
    s.italic = data.GetInt(u"italic", 0) != 0;
    s.underline = data.GetInt(u"underline", 0) != 0;
    obs_data_t* font = FontObject(s.face, s.size, FontFlags(s));
    obs_data_set_obj(settings, kFont, font);
    // The settings hold their own reference by now; this drops the one from FontObject.
    obs_data_release(font);
  }
  // In all three helpers an absent key leaves the setting alone, so its default still applies.
  const auto colour = [&](const char16_t* key, const char* id) {
    if (data.HasItem(key)) {
      obs_data_set_int(settings, id, ArgbToObs(static_cast<uint32_t>(data.GetInt(key, 0))));
    }
  };
  // Out-of-range numbers move to the nearest end: a textOpacity of 150 is stored as 100, -5 as 0.
  const auto number = [&](const char16_t* key, const char* id, int high) {
    if (data.HasItem(key)) obs_data_set_int(settings, id, std::clamp(data.GetInt(key, 0), 0, high));
  };
  // The two flags read other numbers differently: a value of 2 turns the outline off but the
  // random colour on.
  const auto flag = [&](const char16_t* key, const char* id, bool onlyOne) {
    if (!data.HasItem(key)) return;
    const int v = data.GetInt(key, 0);
    obs_data_set_bool(settings, id, onlyOne ? v == 1 : v != 0);
  };
  colour(u"color", kColor);
  number(u"textOpacity", kOpacity, 100);
  colour(u"backgroundColor", kBackgroundColor);
  number(u"backgroundOpacity", kBackgroundOpacity, 100);
  flag(u"outline", kOutline, /*onlyOne=*/true);  // the plugin's outline is on for 1 alone
  number(u"outlineSize", kOutlineSize, kMaxOutlineSize);
  colour(u"outlineColor", kOutlineColor);
  number(u"outlineOpacity", kOutlineOpacity, 100);
  flag(u"RandomColor", kRandomColor, false);
}

void SetStyleDefaults(obs_data_t* settings) {
  const OverlayStyle d = DefaultStyle();
  // libobs 29 takes no reference to an object that replaces a default object
  // (settings that get their defaults twice, such as one settings object of
  // two sources, would keep a freed one): a default font is set only once.
  if (!obs_data_has_default_value(settings, kFont)) {
    obs_data_t* font = FontObject(d.face, d.size, FontFlags(d));
    obs_data_set_default_obj(settings, kFont, font);
    obs_data_release(font);
  }
  // Plain values hold no reference, so setting these defaults a second time is harmless, unlike
  // the font.
  obs_data_set_default_int(settings, kColor, ArgbToObs(d.color));
  obs_data_set_default_int(settings, kOpacity, d.opacity);
  obs_data_set_default_int(settings, kBackgroundColor, ArgbToObs(d.backgroundColor));
  obs_data_set_default_int(settings, kBackgroundOpacity, d.backgroundOpacity);
  obs_data_set_default_bool(settings, kOutline, d.outline);
  obs_data_set_default_int(settings, kOutlineSize, d.outlineSize);
  obs_data_set_default_int(settings, kOutlineColor, ArgbToObs(d.outlineColor));
  obs_data_set_default_int(settings, kOutlineOpacity, d.outlineOpacity);
  obs_data_set_default_bool(settings, kRandomColor, d.randomColor);
}

void AddStyleProperties(obs_properties_t* props) {
  obs_properties_add_font(props, kFont, Text("Font"));
  obs_properties_add_color(props, kColor, Text("Color"));
  AddPercent(props, kOpacity, "Opacity");
  obs_properties_add_color(props, kBackgroundColor, Text("BackgroundColor"));
  AddPercent(props, kBackgroundOpacity, "BackgroundOpacity");
  obs_property_t* outline = obs_properties_add_bool(props, kOutline, Text("Outline"));
  // The callback shows or hides the three outline details, finding them by id, so they may be
  // added after this line.
  obs_property_set_modified_callback(outline, OutlineChanged);
  // The slider offers 1 to 20, narrower than the 0 to 100 StyleOfSettings accepts: a width of 50
  // set by a script is kept when read.
  obs_properties_add_int_slider(props, kOutlineSize, Text("OutlineSize"), 1, 20, 1);
  obs_properties_add_color(props, kOutlineColor, Text("OutlineColor"));
  AddPercent(props, kOutlineOpacity, "OutlineOpacity");
  obs_properties_add_bool(props, kRandomColor, Text("RandomColor"));
}

bool IsStylePropertyId(const char* id) {
  // Compares text, not pointers, as the id may come from elsewhere; null gives false. A new
  // property must join kIds to be recognised here.
  return id && std::any_of(std::begin(kIds), std::end(kIds),
                           [&](const char* k) { return std::strcmp(k, id) == 0; });
}
