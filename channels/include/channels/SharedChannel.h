// The engine's shared record "ForCantorelCSWrite": style, hotkey, song list.
#pragma once

#include <OBSApi.h>

constexpr char16_t SharedRecordName[] = u"ForCantorelCSWrite";
constexpr size_t SharedRecordBytes = 2048;

// One poll: copies the record (again, until two copies agree: a write may be
// under way) and applies the copy to the source's data element, the
// process's hotkey and ListText.
void PollSharedChannel(XElement* data, ImageSource* source);
