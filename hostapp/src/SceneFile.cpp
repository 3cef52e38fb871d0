#include "SceneFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace headless {

using Json = nlohmann::ordered_json;

namespace {

constexpr int kMaxDepth = 64;

struct Damage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

String Wide(const std::string& utf8) { return String::FromUtf8(utf8); }

float ReadFloat(const Json& v, const std::string& where) {
  if (!v.is_number()) throw Damage(where + " is not a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw Damage(where + " is not a finite number");
  const double m = std::numeric_limits<float>::max();
  return static_cast<float>(d > m ? m : (d < -m ? -m : d));
}

Vect2 ReadPair(const Json& v, const std::string& where) {
  if (!v.is_array() || v.size() != 2) throw Damage(where + " is not a pair [x, y]");
  return Vect2{ReadFloat(v[0], where), ReadFloat(v[1], where)};
}

void ReadValue(XElement* e, const std::string& key, const Json& v, const std::string& where) {
  const String k = Wide(key);
  if (v.is_string()) {
    e->SetString(k.Array(), Wide(v.get<std::string>()).Array());
  } else if (v.is_boolean()) {
    e->SetInt(k.Array(), v.get<bool>() ? 1 : 0);
  } else if (v.is_number_integer()) {
    // Signed 32-bit values, or unsigned 32-bit patterns such as 0xFFFF9000.
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > 0xFFFFFFFFull) throw Damage(where + " is out of the 32-bit range");
      e->SetInt(k.Array(), static_cast<int>(static_cast<uint32_t>(u)));
    } else {
      const int64_t s = v.get<int64_t>();
      if (s < std::numeric_limits<int>::min() || s > 0xFFFFFFFFll) {
        throw Damage(where + " is out of the 32-bit range");
      }
      e->SetInt(k.Array(), static_cast<int>(static_cast<uint32_t>(s)));
    }
  } else if (v.is_number_float()) {
    e->SetFloat(k.Array(), ReadFloat(v, where));
  } else {
    throw Damage(where + " is not a text, an integer or a number");
  }
}

void ReadElement(XElement* e, const Json& j, const std::string& where, int depth) {
  if (depth > kMaxDepth) throw Damage(where + " is nested too deeply");
  if (!j.is_object()) throw Damage(where + " is not an object");
  if (const auto it = j.find("values"); it != j.end()) {
    if (!it->is_object()) throw Damage(where + ".values is not an object");
    for (const auto& [key, value] : it->items()) {
      ReadValue(e, key, value, where + ".values." + key);
    }
  }
  if (const auto it = j.find("elements"); it != j.end()) {
    if (!it->is_array()) throw Damage(where + ".elements is not an array");
    size_t index = 0;
    for (const Json& child : *it) {
      const std::string at = where + ".elements[" + std::to_string(index++) + "]";
      if (!child.is_object()) throw Damage(at + " is not an object");
      const auto name = child.find("name");
      if (name == child.end() || !name->is_string()) throw Damage(at + " has no text \"name\"");
      XElement* c = e->CreateElement(Wide(name->get<std::string>()).Array());
      if (!c) throw std::bad_alloc();
      ReadElement(c, child, at, depth + 1);
    }
  }
}

// Floats are written in their shortest decimal form, so 0.1f is saved as
// 0.1 and reads back as the same float. JSON has no infinities or NaN: those
// are saved as text, which reads back as the same float through GetFloat.
Json FloatJson(float f) {
  if (!std::isfinite(f)) {
    return std::isnan(f) ? Json("nan") : Json(f > 0 ? "inf" : "-inf");
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof(buf), f);
  double d = f;
  std::from_chars(buf, r.ptr, d);
  return Json(d);  // a number_float: dumped with a fraction ("2.0"), read back as a float
}

Json WriteElement(const XElement* e, bool withName) {
  Json j = Json::object();
  if (withName) j["name"] = e->GetName().ToUtf8();
  Json values = Json::object();
  for (size_t i = 0; i < e->NumItems(); ++i) {
    const XElement::Item* item = e->ItemAt(i);
    const std::string key = item->key.ToUtf8();
    switch (item->type) {
      case XElement::ValueType::Text:
        values[key] = item->text.ToUtf8();
        break;
      case XElement::ValueType::Int:
        values[key] = item->i;
        break;
      case XElement::ValueType::Float:
        values[key] = FloatJson(item->f);
        break;
    }
  }
  j["values"] = std::move(values);
  Json children = Json::array();
  for (size_t i = 0; i < e->NumElements(); ++i) {
    children.push_back(WriteElement(e->ElementAt(i), true));
  }
  j["elements"] = std::move(children);
  return j;
}

Json Unknown(const std::string& text) {
  if (text.empty()) return Json::object();
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

std::string Remaining(const Json& object, std::initializer_list<const char*> known) {
  Json rest = Json::object();
  for (const auto& [key, value] : object.items()) {
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || key == k;
    if (!isKnown) rest[key] = value;
  }
  return rest.empty() ? std::string() : rest.dump();
}

unsigned ReadSide(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) throw Damage(std::string("canvas.") + key + " is missing");
  if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 16384) {
    throw Damage(std::string("canvas.") + key + " is not a whole number from 1 to 16384");
  }
  return static_cast<unsigned>(it->get<int64_t>());
}

}  // namespace

Scene::Scene() : root(XElement::NewRoot(u"scene")) {}

Scene::~Scene() { XElement::Release(root); }

SceneSource* Scene::Add(const std::string& name, const String& className) {
  if (!root) return nullptr;
  XElement* e = root->CreateElement(Wide(name).Array());
  if (!e) return nullptr;
  try {
    sources.push_back(SceneSource{name, className, Vect2{}, Vect2{}, e, std::string()});
  } catch (...) {
    root->RemoveElement(e);
    return nullptr;
  }
  return &sources.back();
}

std::string Scene::UniqueName(const std::string& base) const {
  auto taken = [&](const std::string& n) {
    for (const SceneSource& s : sources) {
      if (s.name == n) return true;
    }
    return false;
  };
  if (!taken(base)) return base;
  for (int i = 2;; ++i) {
    const std::string n = base + " " + std::to_string(i);
    if (!taken(n)) return n;
  }
}

SceneLoad ParseScene(const std::string& text, Scene& scene, std::string* error) {
  try {
    if (!scene.root) throw std::bad_alloc();
    const Json doc = Json::parse(text);
    if (!doc.is_object()) throw Damage("the top level is not an object");
    if (const auto c = doc.find("canvas"); c != doc.end()) {
      if (!c->is_object()) throw Damage("canvas is not an object");
      scene.canvasWidth = ReadSide(*c, "width");
      scene.canvasHeight = ReadSide(*c, "height");
    }
    if (const auto list = doc.find("sources"); list != doc.end()) {
      if (!list->is_array()) throw Damage("sources is not an array");
      size_t index = 0;
      for (const Json& s : *list) {
        const std::string at = "sources[" + std::to_string(index++) + "]";
        if (!s.is_object()) throw Damage(at + " is not an object");
        const auto cls = s.find("class");
        if (cls == s.end() || !cls->is_string() || cls->get<std::string>().empty()) {
          throw Damage(at + " has no text \"class\"");
        }
        std::string name;
        if (const auto n = s.find("name"); n != s.end()) {
          if (!n->is_string()) throw Damage(at + ".name is not a text");
          name = n->get<std::string>();
        }
        if (name.empty()) name = scene.UniqueName(cls->get<std::string>());
        SceneSource* src = scene.Add(name, Wide(cls->get<std::string>()));
        if (!src) throw std::bad_alloc();
        if (const auto p = s.find("position"); p != s.end()) {
          src->position = ReadPair(*p, at + ".position");
        }
        if (const auto z = s.find("size"); z != s.end()) {
          if (!(z->is_number() && z->get<double>() == 0.0)) src->size = ReadPair(*z, at + ".size");
        }
        if (const auto e = s.find("element"); e != s.end()) {
          ReadElement(src->element, *e, at + ".element", 0);
        }
        src->unknownJson = Remaining(s, {"name", "class", "position", "size", "element"});
      }
    }
    scene.unknownJson = Remaining(doc, {"canvas", "sources"});
    return SceneLoad::Loaded;
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
  } catch (const Damage& e) {
    if (error) *error = e.what();
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory";
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return SceneLoad::Damaged;
}

SceneLoad LoadSceneFile(const std::string& path, Scene& scene, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return SceneLoad::Missing;
    if (error) *error = std::string("cannot read it: ") + std::strerror(e ? e : EIO);
    return SceneLoad::Damaged;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read it";
    return SceneLoad::Damaged;
  }
  return ParseScene(text.str(), scene, error);
}

std::string SerializeScene(const Scene& scene) {
  Json doc = Unknown(scene.unknownJson);
  doc["canvas"] = Json{{"width", scene.canvasWidth}, {"height", scene.canvasHeight}};
  Json list = Json::array();
  for (const SceneSource& s : scene.sources) {
    Json j = Json::object();
    j["name"] = s.name;
    j["class"] = s.className.ToUtf8();
    j["position"] = Json::array({FloatJson(s.position.x), FloatJson(s.position.y)});
    j["size"] = Json::array({FloatJson(s.size.x), FloatJson(s.size.y)});
    j["element"] = WriteElement(s.element, false);
    const Json unknown = Unknown(s.unknownJson);
    for (const auto& [key, value] : unknown.items()) j[key] = value;
    list.push_back(std::move(j));
  }
  doc["sources"] = std::move(list);
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool SaveSceneFile(const std::string& path, const Scene& scene, std::string* error) {
  std::string text;
  try {
    text = SerializeScene(scene);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  int saved = ok ? 0 : errno;
  if (ok && fsync(fd) != 0) {
    ok = false;
    saved = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    if (error) *error = std::strerror(saved ? saved : EIO);
  }
  return ok;
}

}  // namespace headless
