// The shared record's text as a reader sees it, for the tests that look at
// what the engine published, and the companion's "add" to the engine's queue
// window.
#pragma once

#include <string>

namespace enginetest {

// The text of "ForCantorelCSWrite" up to its NUL (at most 1024 units); empty
// when nobody holds the record.
std::u16string ReadRecordText();

// The companion's "add" for `requester` TAB `song`, to the queue window found
// now in the runtime directory: its result (1: done, 0: no window or no answer).
long AddSong(const std::u16string& requesterAndSong);

}  // namespace enginetest
