// The shared record's text as a reader sees it, for the tests that look at
// what the engine published.
#pragma once

#include <string>

namespace enginetest {

// The text of "ForCantorelCSWrite" up to its NUL (at most 1024 units); empty
// when nobody holds the record.
std::u16string ReadRecordText();

}  // namespace enginetest
