/*
 * Sets up one process-wide pairing of a fontconfig configuration with a Pango font map and
 * context, then answers font questions from it. Init has to succeed before anything else is used,
 * which Get ensures by handing out null otherwise. Describe turns a GDI-style height into a Pango
 * size through EmPixels, which takes the font's cell-to-em ratio from CellToEmRatio. Availability
 * answers and ratios are cached by name.
 */
#include "source/FontService.h"

#include <OBSApi.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <harfbuzz/hb-ot.h>
#include <harfbuzz/hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "platform/Paths.h"

namespace {

// Limit for each of the two caches. A full cache is emptied whole before the next insert, which
// costs only recomputation.
constexpr size_t MaxCachedFaces = 512;

// The family names that a pattern carries, in order.
template <typename F>
void ForEachFamily(FcPattern* pattern, F&& f) {
  // The string belongs to the pattern, so f may use it only while the pattern lives.
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    f(family);
  }
}

// Family names compare equal ignoring case (ASCII) and blanks.
std::string FamilyKey(const FcChar8* name) {
  // "Noto Sans CJK SC" becomes "notosanscjksc"; bytes outside ASCII pass unchanged, so Chinese
  // names have to match exactly.
  std::string key;
  for (const FcChar8* p = name; *p; ++p) {
    if (*p == ' ' || *p == '\t') continue;
    key += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : static_cast<char>(*p);
  }
  return key;
}

}  // namespace

FontService* FontService::Get() {
  // Runs once: after a failed Init the pointer stays null and later calls do not try again.
  static std::unique_ptr<FontService> service = [] {
    std::unique_ptr<FontService> s(new FontService());
    if (!s->Init()) s.reset();
    return s;
  }();
  return service.get();
}

bool FontService::Init() {
  if (!FcInit()) return false;
  // Fontconfig reads a relative file name against its own folder: make it absolute.
  std::error_code error;
  std::string aliases = platform::ResolvePath(FontsConfPath);
  if (const auto absolute = std::filesystem::absolute(aliases, error); !error) {
    aliases = absolute.string();
  }
  const bool haveAliases = access(aliases.c_str(), R_OK) == 0;

  config_.reset(FcInitLoadConfig());  // the system's configuration files, no fonts yet
  if (!config_) return false;
  // Parsed before the fonts are built, so that font folders named in the file are scanned too. A
  // file that fails to parse is logged and does not stop the setup.
  if (haveAliases &&
      !FcConfigParseAndLoad(config_.get(), reinterpret_cast<const FcChar8*>(aliases.c_str()),
                            FcTrue)) {
    Log(u"VelnorMusic: the font aliases in %S could not be read", aliases.c_str());
  }
  if (!FcConfigBuildFonts(config_.get())) return false;

  // Holds the package's aliases without the system's rules, so FaceAvailable can tell an intended
  // alias from a general system substitution. Without the file it stays empty and a face stands
  // only for itself.
  aliasesOnly_.reset(FcConfigCreate());
  if (haveAliases) {
    FcConfigParseAndLoad(aliasesOnly_.get(), reinterpret_cast<const FcChar8*>(aliases.c_str()),
                         FcFalse);
  } else {
    Log(u"VelnorMusic: no font aliases (%S missing); Windows face names fall back to Arial",
        aliases.c_str());
  }

  // The FreeType backend gives a fontconfig-based map, the only kind that accepts the
  // configuration set below.
  fontMap_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!fontMap_ || !PANGO_IS_FC_FONT_MAP(fontMap_.get())) return false;
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_.get()), config_.get());

  context_.reset(pango_font_map_create_context(fontMap_.get()));
  if (!context_) return false;
  PangoContext* context = context_.get();
  pango_context_set_language(context, pango_language_from_string("zh-cn"));
  // Together with the unhinted metrics below, this keeps fractional advances instead of snapping
  // them to whole pixels.
  pango_context_set_round_glyph_positions(context, FALSE);
  pango_cairo_context_set_resolution(context, 96.0);
  const owned::CairoFontOptions options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options.get());
  return true;
}

bool FontService::FaceAvailable(const std::string& face) {
  if (face.empty()) return false;
  if (auto it = available_.find(face); it != available_.end()) return it->second;

  // The names the face may resolve to: itself and what the package's file
  // aliases it to.
  const owned::FcPattern names(FcPatternCreate());
  FcPatternAddString(names.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcConfigSubstitute(aliasesOnly_.get(), names.get(), FcMatchPattern);

  const owned::FcPattern request(FcPatternCreate());
  FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcPatternAddString(request.get(), FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcConfigSubstitute(config_.get(), request.get(), FcMatchPattern);
  FcDefaultSubstitute(request.get());
  FcResult result = FcResultNoMatch;
  // Fontconfig usually returns some font even for an unknown name, so a match alone proves
  // nothing. The face counts as found only if a family of the matched font equals the face or one
  // of its aliases. A face aliased to "Noto Sans CJK SC" is found when that font is matched, not
  // when another one steps in.
  const owned::FcPattern match(FcFontMatch(config_.get(), request.get(), &result));

  bool found = false;
  if (match) {
    ForEachFamily(match.get(), [&](const FcChar8* family) {
      const std::string key = FamilyKey(family);
      ForEachFamily(names.get(), [&](const FcChar8* name) {
        if (FamilyKey(name) == key) found = true;
      });
    });
  }

  if (available_.size() >= MaxCachedFaces) available_.clear();
  available_.emplace(face, found);
  return found;
}

double FontService::CellToEmRatio(const std::string& face, bool bold, bool italic) {
  // The two flag bytes always end the key, so the four styles of a face get separate entries.
  std::string key = face;
  key += bold ? "\x01" : "\x02";
  key += italic ? "\x01" : "\x02";
  if (auto it = cellRatio_.find(key); it != cellRatio_.end()) return it->second;

  // Stays 1 when the font or its metrics cannot be had: the cell height is then used as the em
  // height.
  double ratio = 1.0;
  const owned::PangoFontDescription desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), face.c_str());
  pango_font_description_set_weight(desc.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc.get(), italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(desc.get(), 1000.0 * PANGO_SCALE);
  const owned::PangoFont font(pango_font_map_load_font(fontMap_.get(), context_.get(), desc.get()));
  if (font) {
    hb_font_t* shaped = pango_font_get_hb_font(font.get());
    hb_face_t* hbFace = shaped ? hb_font_get_face(shaped) : nullptr;
    if (hbFace) {
      // Pango's HarfBuzz font is scaled to the loaded size; this one on the same face reports font
      // units, comparable with upem.
      const owned::HbFont owner(hb_font_create(hbFace));  // scale = units per em
      hb_font_t* units = owner.get();
      const unsigned upem = hb_face_get_upem(hbFace);
      hb_position_t ascent = 0, descent = 0;
      // These are the OS/2 Windows ascent and descent, from which GDI forms its cell height.
      bool have = hb_ot_metrics_get_position(units, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT,
                                             &ascent) &&
                  hb_ot_metrics_get_position(units, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT,
                                             &descent);
      if (!have || std::abs(ascent) + std::abs(descent) == 0) {
        // No OS/2 table: the horizontal header's ascender and descender.
        have = hb_ot_metrics_get_position(units, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascent) &&
               hb_ot_metrics_get_position(units, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descent);
      }
      // Absolute values make the sign of the descent irrelevant. With 2048 units per em, ascent
      // 1900 and descent -660, the cell is 2560 and the ratio 0.8.
      const double cell =
          std::abs(static_cast<double>(ascent)) + std::abs(static_cast<double>(descent));
      if (have && cell > 0 && upem > 0) ratio = upem / cell;
    }
  }

  if (cellRatio_.size() >= MaxCachedFaces) cellRatio_.clear();
  cellRatio_.emplace(std::move(key), ratio);
  return ratio;
}

double FontService::EmPixels(const std::string& face, bool bold, bool italic, int logicalHeight) {
  double em;
  // A negative height is the em height itself: -42 gives 42 pixels. A positive one is a cell
  // height: 40 at ratio 0.8 gives 32. Converting before negating keeps the smallest int from
  // overflowing.
  if (logicalHeight < 0) {
    em = -static_cast<double>(logicalHeight);
  } else {
    const int cell = logicalHeight == 0 ? DefaultCellHeight : logicalHeight;
    em = cell * CellToEmRatio(face, bold, italic);
  }
  // Written as a negation so that NaN is caught too. The floor is one Pango unit, so rounding in
  // Describe cannot reach zero.
  if (!(em >= 1.0 / PANGO_SCALE)) em = 1.0 / PANGO_SCALE;
  if (em > MaxEmPixels) em = MaxEmPixels;
  return em;
}

owned::PangoFontDescription FontService::Describe(const std::string& face, bool bold, bool italic,
                                                  int logicalHeight) {
  owned::PangoFontDescription desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), face.c_str());
  pango_font_description_set_weight(desc.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc.get(), italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  const double em = EmPixels(face, bold, italic, logicalHeight);
  // Absolute sizes are in Pango units per pixel, so 32 pixels become 32 * PANGO_SCALE and the
  // context's resolution does not apply.
  pango_font_description_set_absolute_size(desc.get(), std::round(em * PANGO_SCALE));
  return desc;
}
