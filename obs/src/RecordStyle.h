// Whether the engine's shared record ("ForCantorelCSWrite") carries a style:
// a text of more than four characters that starts "Set|" and has at least
// fourteen fields between its bars (runs of bars count as one). While it
// does, the plugin writes that style into every source on every frame, over
// whatever the source's own settings say.
#pragma once

#include <string_view>

bool RecordTextCarriesStyle(std::u16string_view text);
// Reads the record when it exists (never creating it); false when it does not.
bool RecordCarriesStyle();
