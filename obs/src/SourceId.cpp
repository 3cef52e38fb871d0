/*
 * Builds the id unit by unit, testing ASCII ranges directly so that no locale matters.
 */
#include "SourceId.h"

std::string SourceTypeId(const String& className) {
  static const char kHex[] = "0123456789abcdef";
  std::string id = "velnor_";
  for (char16_t c : className.View()) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
      id += char(c);
    } else {
      // An underscore is escaped too, as "_005f".
      id += '_';
      for (int shift = 12; shift >= 0; shift -= 4) id += kHex[(c >> shift) & 0xF];
    }
  }
  return id;
}
