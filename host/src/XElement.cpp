// Configuration elements. Every live element is listed in a process-wide
// table by its serial, so that a holder that does not own an element (a
// window's registry entry, for instance) can ask whether it still lives
// instead of keeping a pointer that may dangle.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <locale.h>

#include "OBSApi.h"

// The element owns the children listed here. Revision counts changes to this element and its
// descendants.
struct XElement::Impl {
  String name;
  std::vector<Item> items;
  std::vector<XElement*> children;
  uint64_t revision = 0;
};

namespace {

// The mutex guards both the map and the counter. Serials start at 1 and only count up, so a
// released element's serial is not handed to a newer one, and 0 names no element.
struct LiveTable {
  std::mutex mutex;
  std::unordered_map<uint64_t, XElement*> elements;
  uint64_t nextSerial = 1;
};

// Never destroyed, so that elements released during static destruction still
// find their table.
LiveTable& Live() {
  static LiveTable* table = new LiveTable;
  return *table;
}

bool SameKey(const String& a, const char16_t* b) { return a == b; }

String NumberText(float f) {
  char buf[64];
  // Gives the shortest decimal that reads back as the same float, whatever the locale: 0.1f
  // becomes "0.1". No terminator is written, so the loop below stops at result.ptr.
  const auto result = std::to_chars(buf, buf + sizeof(buf), f);
  String s;
  if (result.ec != std::errc()) return s;
  for (const char* p = buf; p < result.ptr; ++p) s += static_cast<char16_t>(*p);
  return s;
}

String NumberText(int i) {
  String s;
  s << i;
  return s;
}

// A decimal float as wcstod reads one, independent of the process locale.
float TextToFloat(const String& text) {
  // Made once, on first use, and kept for the life of the process.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!cLocale) return 0.0f;
  // Numbers are ASCII: anything else ends the number, as it would for wcstod.
  char buf[512];
  size_t n = 0;
  // Stops one short of the buffer's size to leave room for the terminator.
  for (; n + 1 < sizeof(buf) && n < text.Length() && text[n] < 0x80; ++n) {
    buf[n] = static_cast<char>(text[n]);
  }
  buf[n] = 0;
  return strtof_l(buf, nullptr, cLocale);
}

// Casting a float outside the int range is undefined, so the ends are clamped first. The upper
// test uses 2^31 because a float cannot hold 2147483647 exactly. NaN gives 0 and -2.7 gives -2.
int FloatToInt(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (f <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(f);  // truncates toward zero
}

}  // namespace

// Registers the element under a new serial. It records the parent but does not enter itself in the
// parent's child list; CreateElement does that.
XElement::XElement(const char16_t* name, XElement* parent)
    : impl_(new Impl), parent_(parent), serial_(0) {
  impl_->name = name;
  LiveTable& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  serial_ = live.nextSerial++;
  try {
    live.elements.emplace(serial_, this);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so impl_ has to be freed here.
    delete impl_;
    throw;
  }
}

// Leaves the live table first, so Resolve can no longer hand out an element that is being torn
// down. It does not unlink from the parent, which is why Release does so before deleting.
XElement::~XElement() {
  {
    LiveTable& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    // The block ends the lock here. Each delete below enters this destructor again and takes the
    // same mutex, which would deadlock if it were still held.
    live.elements.erase(serial_);
  }
  // Depth-first without recursion, so a deep tree cannot exhaust the stack.
  std::vector<XElement*> pending;
  pending.swap(impl_->children);
  while (!pending.empty()) {
    XElement* e = pending.back();
    pending.pop_back();
    for (XElement* c : e->impl_->children) {
      try {
        pending.push_back(c);
      } catch (...) {
        // Out of memory while releasing: the rest of this subtree leaks
        // rather than being freed twice or resolved after release.
      }
    }
    // The children now wait in pending. Emptying the list keeps the destructor of e from deleting
    // them as well.
    e->impl_->children.clear();
    delete e;
  }
  delete impl_;
}

// Gives null once the element is gone. The lock covers only the lookup, so the pointer is good
// only until someone releases the element.
XElement* XElement::Resolve(uint64_t serial) {
  LiveTable& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  const auto it = live.elements.find(serial);
  return it == live.elements.end() ? nullptr : it->second;
}

// Turns a failed construction into null. A root has no parent to free it, so its holder must call
// Release.
XElement* XElement::NewRoot(const char16_t* name) {
  try {
    return new XElement(name, nullptr);
  } catch (...) {
    return nullptr;
  }
}

uint64_t XElement::Revision() const { return impl_->revision; }

// Raises the count on this element and every ancestor, so comparing a root's Revision is enough to
// notice a change anywhere in its tree.
void XElement::Changed() {
  for (XElement* e = this; e; e = e->parent_) ++e->impl_->revision;
}

// Frees the element with its whole subtree. The parent's list drops the pointer before the delete,
// so it does not keep a freed child; a root skips that step.
void XElement::Release(XElement* element) {
  if (!element) return;
  if (element->parent_) {
    element->parent_->Changed();
    auto& siblings = element->parent_->impl_->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
      if (*it == element) {
        siblings.erase(it);
        break;
      }
    }
  }
  delete element;
}

void XElement::RemoveElement(XElement* child) {
  // Only a direct child is released; null, a grandchild or an element of another tree is ignored.
  if (child && child->parent_ == this) Release(child);
}

String XElement::GetName() const { return impl_->name; }
XElement* XElement::ParentElement() const { return parent_; }

// The pointer leads into the item vector, so adding or removing items can make it stale. An index
// past the end gives null.
const XElement::Item* XElement::ItemAt(size_t index) const {
  return index < impl_->items.size() ? &impl_->items[index] : nullptr;
}
size_t XElement::NumItems() const { return impl_->items.size(); }
size_t XElement::NumElements() const { return impl_->children.size(); }
XElement* XElement::ElementAt(size_t index) const {
  return index < impl_->children.size() ? impl_->children[index] : nullptr;
}

bool XElement::HasItem(const char16_t* key) const {
  if (!key) return false;
  for (const Item& item : impl_->items) {
    if (SameKey(item.key, key)) return true;
  }
  return false;
}

// Converts whatever type is stored, so an Int of 5 reads as "5". The default serves only a missing
// or null key, and a null default gives an empty string.
String XElement::GetString(const char16_t* key, const char16_t* def) const {
  if (key) {
    for (const Item& item : impl_->items) {
      if (!SameKey(item.key, key)) continue;
      switch (item.type) {
        case ValueType::Text:
          return item.text;
        case ValueType::Int:
          return NumberText(item.i);
        case ValueType::Float:
          return NumberText(item.f);
      }
    }
  }
  return String(def);
}

// Text that holds no number gives 0, not def, because the key exists. A Float of 2.9 gives 2.
int XElement::GetInt(const char16_t* key, int def) const {
  if (key) {
    for (const Item& item : impl_->items) {
      if (!SameKey(item.key, key)) continue;
      switch (item.type) {
        case ValueType::Text:
          return item.text.ToInt(10);
        case ValueType::Int:
          return item.i;
        case ValueType::Float:
          return FloatToInt(item.f);
      }
    }
  }
  return def;
}

float XElement::GetFloat(const char16_t* key, float def) const {
  if (key) {
    for (const Item& item : impl_->items) {
      if (!SameKey(item.key, key)) continue;
      switch (item.type) {
        case ValueType::Text:
          return TextToFloat(item.text);
        case ValueType::Int:
          // A float holds whole numbers exactly only up to 2^24, so 16777217 comes back as
          // 16777216.
          return static_cast<float>(item.i);
        case ValueType::Float:
          return item.f;
      }
    }
  }
  return def;
}

namespace {

// The item under key, appended when missing (added tells); null when out of memory.
XElement::Item* Slot(std::vector<XElement::Item>& items, const char16_t* key, bool& added) {
  added = false;
  if (!key) return nullptr;
  for (XElement::Item& item : items) {
    if (SameKey(item.key, key)) return &item;
  }
  try {
    // The empty Text value is a placeholder that the setters overwrite at once. Appending may move
    // the vector and so invalidate earlier item pointers.
    items.push_back(XElement::Item{String(key), XElement::ValueType::Text, String(), 0, 0.0f});
  } catch (...) {
    return nullptr;
  }
  added = true;
  return &items.back();
}

}  // namespace

// Storing the same text again leaves the revision alone. Replacing the Int 5 by the text "5" does
// count as a change, since the type differs.
void XElement::SetString(const char16_t* key, const char16_t* value) {
  bool added;
  Item* item = Slot(impl_->items, key, added);
  if (!item) return;
  // A fresh slot is already an empty Text, so without the added test, creating a key with an empty
  // value would go unreported.
  if (!added && item->type == ValueType::Text && item->text == value) return;
  item->type = ValueType::Text;
  item->text = value;
  item->i = 0;
  item->f = 0.0f;
  Changed();
}

void XElement::SetInt(const char16_t* key, int value) {
  bool added;
  Item* item = Slot(impl_->items, key, added);
  if (!item) return;
  if (!added && item->type == ValueType::Int && item->i == value) return;
  item->type = ValueType::Int;
  // The fields of the other types are reset, so an item carries only the value its type names.
  item->text.Clear();
  item->i = value;
  item->f = 0.0f;
  Changed();
}

void XElement::SetFloat(const char16_t* key, float value) {
  bool added;
  Item* item = Slot(impl_->items, key, added);
  if (!item) return;
  // Bit for bit, so that a NaN stored again is no change and -0 after 0 is one.
  if (!added && item->type == ValueType::Float &&
      std::memcmp(&item->f, &value, sizeof value) == 0) {
    return;
  }
  item->type = ValueType::Float;
  item->text.Clear();
  item->i = 0;
  item->f = value;
  Changed();
}

void XElement::RemoveItem(const char16_t* key) {
  if (!key) return;
  auto& items = impl_->items;
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (SameKey(it->key, key)) {
      // Erasing invalidates the iterator, so the loop must end here. One removal is enough because
      // Slot reuses an existing key instead of adding a second.
      items.erase(it);
      Changed();
      return;
    }
  }
}

// Gives the first match in creation order. CreateElement allows several children of one name; the
// later ones are reached through ElementAt.
XElement* XElement::GetElement(const char16_t* name) const {
  if (!name) return nullptr;
  for (XElement* child : impl_->children) {
    if (child->impl_->name == name) return child;
  }
  return nullptr;
}

XElement* XElement::CreateElement(const char16_t* name) {
  XElement* child = nullptr;
  try {
    child = new XElement(name, this);
    impl_->children.push_back(child);
  } catch (...) {
    // If the list could not grow, the child is already in the live table, and deleting it takes it
    // out again. If construction itself failed, child is still null and the delete does nothing.
    delete child;
    return nullptr;
  }
  // Runs only once the child is linked, so a failed call leaves the revision unchanged.
  Changed();
  return child;
}
