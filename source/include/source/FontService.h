// Fonts for the overlay: a private fontconfig configuration (the system's own
// plus the package's fonts.conf aliases) attached to a private Pango font map
// that lives for the process, so fonts, glyphs and metrics are loaded once and
// kept across frames. The host's own fontconfig setup is left untouched.
//
// Thread: the host's thread only.
#pragma once

#include <pango/pango.h>

#include <string>
#include <unordered_map>

#include "source/TextOwners.h"

// The package's font aliases, relative to the host folder.
constexpr char FontsConfPath[] = "plugins/VelnorMusic/fonts.conf";

class FontService {
 public:
  // The process's service, made on first use; null when fontconfig or Pango
  // could not be set up at all.
  static FontService* Get();

  // The Pango context every layout is made on: language zh-cn, antialiased
  // glyphs without hinting, glyph positions not rounded.
  PangoContext* Context() const { return context_.get(); }

  // A face exists or has an alias in the package's fonts.conf: the best match
  // for it carries, among its family names, the face or one of its aliases
  // (case and blanks ignored).
  bool FaceAvailable(const std::string& face);

  // A description of the face at a GDI logical height: positive is the cell
  // height (ascent + descent from the face's OS/2 winAscent + winDescent),
  // negative the em height, 0 a default cell height.
  owned::PangoFontDescription Describe(const std::string& face, bool bold, bool italic,
                                       int logicalHeight);

  // The em size in pixels that a logical height asks for on the face.
  double EmPixels(const std::string& face, bool bold, bool italic, int logicalHeight);

 private:
  FontService() = default;
  bool Init();
  double CellToEmRatio(const std::string& face, bool bold, bool italic);

  // Released in the reverse order: the context, the font map, then the
  // configurations it reads.
  owned::FcConfig config_;       // system config + the package's aliases
  owned::FcConfig aliasesOnly_;  // the package's aliases alone: the names a face may resolve to
  owned::PangoFontMap fontMap_;
  owned::PangoContext context_;
  std::unordered_map<std::string, bool> available_;
  std::unordered_map<std::string, double> cellRatio_;
};

// The logical height when the font size is 0, as a cell height in pixels.
constexpr int DefaultCellHeight = 16;
// Em sizes are kept within this range whatever the stored font size says.
constexpr double MaxEmPixels = 16384.0;
