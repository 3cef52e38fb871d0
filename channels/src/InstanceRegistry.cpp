// The registry lives in one block from the host allocator. Entries hold
// Strings, so they are constructed and destroyed in place; growing moves them
// into a new, larger block.
#include "channels/InstanceRegistry.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

InstanceEntry* g_entries = nullptr;
size_t g_count = 0;
size_t g_capacity = 0;

constexpr size_t kFirstCapacity = 8;

}  // namespace

void AppendEntry(const InstanceEntry& entry) {
  if (g_count < g_capacity) {
    new (&g_entries[g_count]) InstanceEntry(entry);
    ++g_count;
    return;
  }
  const size_t capacity = g_capacity ? g_capacity * 2 : kFirstCapacity;
  const size_t bytes = capacity * sizeof(InstanceEntry);
  void* block = MainAllocator->HostAllocate(bytes);
  if (!block) return;  // out of memory: the entry cannot be kept
  std::memset(block, 0, bytes);
  auto* grown = static_cast<InstanceEntry*>(block);
  // The new entry first: `entry` may be one of the entries about to move.
  new (&grown[g_count]) InstanceEntry(entry);
  for (size_t i = 0; i < g_count; ++i) {
    new (&grown[i]) InstanceEntry(std::move(g_entries[i]));
    g_entries[i].~InstanceEntry();
  }
  MainAllocator->HostFree(g_entries);
  g_entries = grown;
  g_capacity = capacity;
  ++g_count;
}

InstanceEntry* FindEntryByInnerId(const String& key) {
  for (size_t i = 0; i < g_count; ++i) {
    if (g_entries[i].innerId == key) return &g_entries[i];
  }
  return nullptr;
}

InstanceEntry* FindEntryByWindow(uint32_t window) {
  for (size_t i = 0; i < g_count; ++i) {
    if (g_entries[i].window == window) return &g_entries[i];
  }
  return nullptr;
}

void RetireEntries(const String& key) {
  // A copy: the key may be the innerId of an entry that this pass changes.
  const String match = key;
  for (size_t i = 0; i < g_count; ++i) {
    if (g_entries[i].innerId == match) g_entries[i].innerId += u".delete";
  }
}

size_t RegistrySize() { return g_count; }

InstanceEntry* RegistryEntryAt(size_t index) {
  return index < g_count ? &g_entries[index] : nullptr;
}

void ReleaseRegistry() {
  for (size_t i = 0; i < g_count; ++i) g_entries[i].~InstanceEntry();
  MainAllocator->HostFree(g_entries);
  g_entries = nullptr;
  g_count = 0;
  g_capacity = 0;
}
