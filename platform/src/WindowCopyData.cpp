/*
 * Checks a sender's record, packs its payload into an owned copy with zeros after it, and builds
 * the record that points into that copy.
 */
#include "WindowCopyData.h"

#include <cstddef>

namespace win::detail {

bool CopyDataIsReadable(const COPYDATASTRUCT* data) {
  return data && (data->cbData == 0 || data->lpData);
}

CopyDataCopy PackCopyData(uintptr_t dwData, const void* bytes, DWORD cbData) {
  CopyDataCopy copy;
  copy.dwData = dwData;
  copy.cbData = cbData;
  const auto* first = static_cast<const unsigned char*>(bytes);
  const size_t size = size_t{cbData} + 2;
  copy.bytes.reserve(size);
  if (cbData > 0) copy.bytes.assign(first, first + cbData);
  copy.bytes.resize(size, 0);
  return copy;
}

COPYDATASTRUCT UnpackCopyData(CopyDataCopy& copy) {
  COPYDATASTRUCT record{};
  record.dwData = copy.dwData;
  record.cbData = copy.cbData;
  // Not null even for an empty payload, as PackCopyData leaves two zero bytes there.
  record.lpData = copy.bytes.data();
  return record;
}

}  // namespace win::detail
