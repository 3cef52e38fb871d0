// The copy of a WM_COPYDATA record that travels with a message (internal).
//
// A send to a window of another thread or process copies the sender's
// payload, so the sender's buffer may go as soon as the send returns; the
// receiver's procedure gets a record that points into the copy for the
// length of its call. Both the in-process and the cross-process path pack
// with PackCopyData and the procedure's record comes from UnpackCopyData.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

namespace win::detail {

struct CopyDataCopy {
  uintptr_t dwData = 0;
  DWORD cbData = 0;
  // cbData bytes and two zero bytes after them, so that a receiver reading
  // the payload as a C string or UTF-16 text stops inside the copy.
  std::vector<unsigned char> bytes;
};

// True when the sender's record can be copied: present, and with a pointer
// whenever it declares bytes.
bool CopyDataIsReadable(const COPYDATASTRUCT* data);

// The copy of cbData bytes at bytes (which may be null when cbData is 0).
CopyDataCopy PackCopyData(uintptr_t dwData, const void* bytes, DWORD cbData);

// The record the receiving procedure gets; it points into copy, which must
// outlive its use.
COPYDATASTRUCT UnpackCopyData(CopyDataCopy& copy);

}  // namespace win::detail
