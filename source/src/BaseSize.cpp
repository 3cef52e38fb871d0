/*
 * Measures a list's text in the font its data element describes and stores the resulting base size
 * in that element. The font has to be available before anything is measured; otherwise the user is
 * told and the stored size stays as it was.
 */
#include "source/BaseSize.h"
#include "platform/Paths.h"
#include "source/FontService.h"
#include "source/TextRasteriser.h"

void MeasureBaseSizeOf(XElement* data, const String& text) {
  if (!data) return;
  const String face = data->GetString(u"font", u"宋体");
  const int fontSize = data->GetInt(u"fontSize", 42);
  const bool bold = data->GetInt(u"bold", 0) != 0;
  const bool italic = data->GetInt(u"italic", 0) != 0;

  FontHandle font;
  // The availability check below sees this shortened name, while the messages show the full stored
  // one.
  font.face = face.IsEmpty() || face[0] == u'\0' ? String(FallbackFace).ToUtf8() : FaceName(face);
  font.height = fontSize;
  font.bold = bold;
  font.italic = italic;
  font.underline = false;  // the base size does not depend on the underline

  FontService* fonts = FontService::Get();
  if (!fonts || !fonts->FaceAvailable(font.face)) {
    // The host's text for the key, in the user's language.
    String message(Str(u"Sources.TextSource.FontNotFound"));
    message.FindReplace(u"$1", face.Array());
    OBSMessageBoxDetails(
        u"The font face \"%s\" is not installed, and %S has no alias for it, so the list is "
        u"drawn in Arial. Install a font of that name, or add an <alias> that maps it to an "
        u"installed font to that file (for example to Noto Sans CJK SC from the package "
        u"fonts-noto-cjk).",
        face.Array(), platform::FullPath(FontsConfPath).c_str());
    OBSMessageBox(nullptr, message.Array(), nullptr, 0);
    return;
  }

  float width = 0.0f, height = 0.0f;
  // A failed measurement counts as a zero extent and still goes through the size rule, so both
  // keys are written.
  if (!MeasureText(font, LayoutText(text), width, height)) width = height = 0.0f;
  const Vect2 base = BaseSizeRule(width, height, fontSize);
  data->SetFloat(u"baseSizeCX", base.x);
  data->SetFloat(u"baseSizeCY", base.y);
}
