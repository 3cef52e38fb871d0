// The process-wide, append-only list that ties each engine instance (its
// window value) to a source's data element.
#pragma once

#include <OBSApi.h>

#include <cstdint>

struct InstanceEntry {
  uint32_t window = 0;  // the instance window's value; 0 when making it failed
  String innerId;       // window in signed decimal; retirement appends ".delete"
  XElementRef data;     // the source's data element, not owned: null once released
  String text;          // the last display text sent with code 1
};

// Copies the entry to the end. Storage comes from the host allocator.
void AppendEntry(const InstanceEntry& entry);
// First entry in registry order whose innerId equals key, or null. The
// pointer is valid until the next append.
InstanceEntry* FindEntryByInnerId(const String& key);
// First entry whose window equals the value, or null.
InstanceEntry* FindEntryByWindow(uint32_t window);
// Appends ".delete" to the innerId of every entry whose innerId equals key.
void RetireEntries(const String& key);
size_t RegistrySize();
InstanceEntry* RegistryEntryAt(size_t index);
// Releases every entry and the storage (plugin unload).
void ReleaseRegistry();
