// The size a source's text has at its stored font, kept in its data element
// for the host's layout.
//
// Thread: the host's thread only.
#pragma once

#include <OBSApi.h>

// Stores "baseSizeCX" and "baseSizeCY" for the text in the font stored in the
// data element ("font", "fontSize", "bold", "italic"; underline ignored), or
// shows the font-not-found box when the face is not available. Nothing without
// a data element.
void MeasureBaseSizeOf(XElement* data, const String& text);
// The same for PlaceholderText.
void MeasureBaseSize(XElement* data);
