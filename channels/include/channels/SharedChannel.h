// The engine's shared record "ForCantorelCSWrite": style, hotkey, song list.
#pragma once

#include <OBSApi.h>

#include "platform/WireFormat.h"

constexpr const char16_t* SharedRecordName = wire::kRecordName;
constexpr size_t SharedRecordBytes = wire::kRecordBytes;

// One poll: copies the record (again, until two copies agree: a write may be
// under way) and applies the copy to the source's data element, the
// process's hotkey and ListText.
void PollSharedChannel(XElement* data, ImageSource* source);
