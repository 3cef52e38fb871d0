/*
 * Copies a tree of elements into a tree of obs_data objects and back, by recursion with one object
 * per child element. Storing compares before it writes and finally erases the items the element
 * does not have, so the settings end up equal to it. Loading only adds or overwrites, so the two
 * directions are not symmetrical.
 */
#include "ElementMirror.h"

#include <climits>
#include <set>
#include <string>
#include <vector>

namespace {

// Gives back the reference that obs_data_item_byname hands out, on every way out of the scope.
struct ItemRef {
  obs_data_item_t* item;
  ~ItemRef() { obs_data_item_release(&item); }
};

// Writes only when the type or the value differs. The number type counts as well: an integer 1 is
// rewritten when the element holds the float 1.0. Floats are compared after widening to double,
// the form in which they are stored, so an unchanged 0.1f compares equal on the next pass.
void StoreValue(const XElement::Item& value, obs_data_t* data) {
  const std::string key = value.key.ToUtf8();
  ItemRef existing{obs_data_item_byname(data, key.c_str())};
  const obs_data_type type = existing.item ? obs_data_item_gettype(existing.item) : OBS_DATA_NULL;
  const obs_data_number_type numType =
      type == OBS_DATA_NUMBER ? obs_data_item_numtype(existing.item) : OBS_DATA_NUM_INVALID;
  switch (value.type) {
    case XElement::ValueType::Text: {
      const std::string text = value.text.ToUtf8();
      if (type == OBS_DATA_STRING && text == obs_data_item_get_string(existing.item)) return;
      obs_data_set_string(data, key.c_str(), text.c_str());
      return;
    }
    case XElement::ValueType::Int:
      if (numType == OBS_DATA_NUM_INT && obs_data_item_get_int(existing.item) == value.i) return;
      obs_data_set_int(data, key.c_str(), value.i);
      return;
    case XElement::ValueType::Float:
      if (numType == OBS_DATA_NUM_DOUBLE &&
          obs_data_item_get_double(existing.item) == double(value.f)) {
        return;
      }
      obs_data_set_double(data, key.c_str(), double(value.f));
      return;
  }
}

}  // namespace

void StoreElement(const XElement& element, obs_data_t* data) {
  // Collects the names the settings may hold at the end; the last step erases the others.
  std::set<std::string> kept;
  std::set<std::string> children;
  for (size_t i = 0; i < element.NumElements(); ++i) {
    children.insert(element.ElementAt(i)->GetName().ToUtf8());
  }
  for (size_t i = 0; i < element.NumItems(); ++i) {
    const XElement::Item* value = element.ItemAt(i);
    const std::string key = value->key.ToUtf8();
    // Storing this value too would replace the child's object and force a new one on every pass.
    if (children.count(key)) continue;
    StoreValue(*value, data);
    kept.insert(key);
  }
  for (size_t i = 0; i < element.NumElements(); ++i) {
    const XElement* child = element.ElementAt(i);
    const std::string name = child->GetName().ToUtf8();
    if (kept.count(name)) continue;  // a later child of a name already stored
    kept.insert(name);
    obs_data_t* object = nullptr;
    {
      ItemRef existing{obs_data_item_byname(data, name.c_str())};
      if (existing.item && obs_data_item_gettype(existing.item) == OBS_DATA_OBJECT) {
        object = obs_data_item_get_obj(existing.item);
      }
    }
    if (!object) {
      object = obs_data_create();
      // The settings take a reference of their own, so the release below is right for a created
      // object as well as a found one.
      obs_data_set_obj(data, name.c_str(), object);
    }
    StoreElement(*child, object);
    obs_data_release(object);
  }
  // Names are gathered first, because erasing during the walk would pull items from under the
  // iterator.
  std::vector<std::string> stale;
  for (obs_data_item_t* item = obs_data_first(data); item; obs_data_item_next(&item)) {
    const char* name = obs_data_item_get_name(item);
    if (name && !kept.count(name)) stale.emplace_back(name);
  }
  for (const std::string& name : stale) obs_data_erase(data, name.c_str());
}

void LoadElement(XElement& element, obs_data_t* data, KeyFilter skip) {
  for (obs_data_item_t* item = obs_data_first(data); item; obs_data_item_next(&item)) {
    const char* name = obs_data_item_get_name(item);
    // Items that have only a default value are passed over. The recursive call below passes no
    // filter, so skip sees top-level keys only.
    if (!name || !obs_data_item_has_user_value(item) || (skip && skip(name))) continue;
    const String key = String::FromUtf8(name);
    switch (obs_data_item_gettype(item)) {
      case OBS_DATA_STRING:
        element.SetString(key.Array(), String::FromUtf8(obs_data_item_get_string(item)).Array());
        break;
      case OBS_DATA_NUMBER:
        if (obs_data_item_numtype(item) == OBS_DATA_NUM_INT) {
          long long v = obs_data_item_get_int(item);
          // For example, 3000000000 becomes 2147483647 instead of wrapping to a negative number.
          if (v > INT_MAX) v = INT_MAX;
          if (v < INT_MIN) v = INT_MIN;
          element.SetInt(key.Array(), int(v));
        } else {
          element.SetFloat(key.Array(), float(obs_data_item_get_double(item)));
        }
        break;
      case OBS_DATA_BOOLEAN:
        element.SetInt(key.Array(), obs_data_item_get_bool(item) ? 1 : 0);
        break;
      case OBS_DATA_OBJECT: {
        obs_data_t* object = obs_data_item_get_obj(item);
        if (!object) break;
        XElement* child = element.GetElement(key.Array());
        // An existing child is reused, so values missing from the object survive in it.
        if (!child) child = element.CreateElement(key.Array());
        LoadElement(*child, object);
        obs_data_release(object);
        break;
      }
      default:
        break;
    }
  }
}
