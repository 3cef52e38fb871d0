#include "SceneFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "Streams.h"
#include "platform/UniqueFd.h"

namespace headless {

using Json = nlohmann::ordered_json;

namespace {

// How deeply elements may nest, and any value the host does not know.
constexpr int kMaxDepth = 64;
// Containers a file may have open at once: the top object, "scenes", a scene,
// its "sources", a source and its "element", then an "elements" array and an
// element object for each further level, and the deepest element's "values".
constexpr int kMaxFileDepth = 6 + 2 * kMaxDepth + 1;
// Containers down to this depth are written one item a line (every key of a
// source's "data" element among them); deeper ones on one line, so that
// indentation never grows with what a file nests.
constexpr int kIndentedDepth = 8;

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

// Reads the text as JSON. Nesting deeper than a scene can have is refused
// before any document is built: its copy, dump and destruction would recurse
// once per level.
Json ParseBounded(const std::string& text) {
  int open = 0;
  bool inText = false, escaped = false;
  for (const char c : text) {
    if (inText) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inText = false;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '{' || c == '[') {
      if (++open > kMaxFileDepth) {
        throw Damage("it is nested more than " + std::to_string(kMaxFileDepth) + " levels deep");
      }
    } else if (c == '}' || c == ']') {
      --open;
    }
  }
  return Json::parse(text);
}

// Levels of nesting of a value: 0 for a text or number, 1 for an object or
// array of those. The parse has bounded the recursion.
int Nesting(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, Nesting(item));
  return deepest + 1;
}

// Writes JSON the way nlohmann's dump(2) does down to kIndentedDepth, and
// compactly below it.
void AppendJson(std::string& out, const Json& j, int depth) {
  if (!j.is_structured() || j.empty() || depth > kIndentedDepth) {
    out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  const bool object = j.is_object();
  out += object ? '{' : '[';
  const std::string indent(2 * static_cast<size_t>(depth + 1), ' ');
  bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    out += first ? "\n" : ",\n";
    first = false;
    out += indent;
    if (object) {
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
    }
    AppendJson(out, *it, depth + 1);
  }
  out += '\n';
  out.append(2 * static_cast<size_t>(depth), ' ');
  out += object ? '}' : ']';
}

Json Unknown(const std::string& text) {
  if (text.empty()) return Json::object();
  Json j = Json::parse(text, nullptr, false);  // written by Remaining: within the bounds
  return j.is_object() ? j : Json::object();
}

// The keys the host does not know, as a JSON object text; each may nest
// kMaxDepth levels, like elements.
std::string Remaining(const Json& object, std::initializer_list<const char*> known,
                      const std::string& where) {
  Json rest = Json::object();
  for (const auto& [key, value] : object.items()) {
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || key == k;
    if (isKnown) continue;
    if (Nesting(value) > kMaxDepth) {
      throw Damage((where.empty() ? key : where + "." + key) + " is nested too deeply");
    }
    rest[key] = value;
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

// Temporaries of the scene file ("scene.json.XXXXXX", as mkstemp names
// them) left by a save that was killed: regular files of this user that no
// writer holds and that were last written a while ago (a writer takes its
// lock right after making the file).
void RemoveStaleTemporaries(const std::string& path) {
  constexpr time_t kStaleSeconds = 5;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  const UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return;
  const auto isTemporary = [&](const char* name) {
    const size_t length = std::strlen(name);
    if (length != prefix.size() + 6 || std::strncmp(name, prefix.c_str(), prefix.size()) != 0) {
      return false;
    }
    for (size_t i = prefix.size(); i < length; ++i) {
      if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
  };
  const int folderFd = dirfd(dir.get());
  while (const dirent* entry = readdir(dir.get())) {
    if (!isTemporary(entry->d_name)) continue;
    const platform::UniqueFd file(
        openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) continue;
    const int fd = file.Get();
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
        held.st_mtime + kStaleSeconds < time(nullptr) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
      unlinkat(folderFd, entry->d_name, 0);
    }
  }
}

// Reads a list of sources into the current scene.
void ReadSources(Scene& scene, const Json& list, const std::string& where) {
  if (!list.is_array()) throw Damage(where + " is not an array");
  // Names given so far, and for each base the first number that may be
  // free, so that many unnamed sources of one class are named in
  // linear time (Scene::UniqueName looks through every source).
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, int> nextNumber;
  auto uniqueName = [&](const std::string& base) {
    if (!names.count(base)) return base;
    for (int& i = nextNumber.try_emplace(base, 2).first->second;; ++i) {
      std::string n = base + " " + std::to_string(i);
      if (!names.count(n)) return n;
    }
  };
  size_t index = 0;
  for (const Json& s : list) {
    const std::string at = where + "[" + std::to_string(index++) + "]";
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
    if (name.empty()) name = uniqueName(cls->get<std::string>());
    names.insert(name);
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
    src->unknownJson = Remaining(s, {"name", "class", "position", "size", "element"}, at);
  }
}

// Reads the scenes of the file, each named once; the first becomes current.
void ReadScenes(Scene& scene, const Json& list) {
  if (!list.is_array()) throw Damage("scenes is not an array");
  if (list.empty()) throw Damage("scenes is empty");
  scene.scenes.clear();
  size_t index = 0;
  for (const Json& entry : list) {
    const std::string at = "scenes[" + std::to_string(index++) + "]";
    if (!entry.is_object()) throw Damage(at + " is not an object");
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get<std::string>().empty()) {
      throw Damage(at + " has no text \"name\"");
    }
    if (scene.FindScene(name->get<std::string>()) >= 0) {
      throw Damage(at + ".name \"" + name->get<std::string>() + "\" is used twice");
    }
    scene.scenes.push_back(SceneEntry{name->get<std::string>(), {}, {}});
    scene.current = scene.scenes.size() - 1;
    if (const auto sources = entry.find("sources"); sources != entry.end()) {
      ReadSources(scene, *sources, at + ".sources");
    }
    scene.scenes.back().unknownJson = Remaining(entry, {"name", "sources"}, at);
  }
  scene.current = 0;
}

}  // namespace

Scene::Scene() : root(XElement::NewRoot(u"scene")) {}

Scene::~Scene() { XElement::Release(root); }

SceneSource* Scene::Add(const std::string& name, const String& className) {
  if (!root) return nullptr;
  XElement* e = root->CreateElement(Wide(name).Array());
  if (!e) return nullptr;
  try {
    Sources().push_back(SceneSource{name, className, Vect2{}, Vect2{}, e, std::string()});
  } catch (...) {
    root->RemoveElement(e);
    return nullptr;
  }
  return &Sources().back();
}

void Scene::Remove(size_t index) {
  std::vector<SceneSource>& list = Sources();
  if (index >= list.size()) return;
  root->RemoveElement(list[index].element);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

int Scene::FindScene(const std::string& name) const {
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (scenes[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::string Scene::UniqueName(const std::string& base) const {
  auto taken = [&](const std::string& n) {
    for (const SceneSource& s : Sources()) {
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
    const Json doc = ParseBounded(text);
    if (!doc.is_object()) throw Damage("the top level is not an object");
    if (const auto c = doc.find("canvas"); c != doc.end()) {
      if (!c->is_object()) throw Damage("canvas is not an object");
      scene.canvasWidth = ReadSide(*c, "width");
      scene.canvasHeight = ReadSide(*c, "height");
    }
    const auto single = doc.find("sources");
    const auto several = doc.find("scenes");
    if (single != doc.end() && several != doc.end()) {
      throw Damage("it has both \"sources\" and \"scenes\"");
    }
    if (several == doc.end()) {
      if (single != doc.end()) ReadSources(scene, *single, "sources");
    } else {
      ReadScenes(scene, *several);
      if (const auto c = doc.find("current"); c != doc.end()) {
        if (!c->is_string()) throw Damage("current is not a text");
        const int index = scene.FindScene(c->get<std::string>());
        if (index < 0) throw Damage("current names no scene: " + c->get<std::string>());
        scene.current = static_cast<size_t>(index);
      }
    }
    scene.unknownJson = several == doc.end() ? Remaining(doc, {"canvas", "sources"}, "")
                                             : Remaining(doc, {"canvas", "scenes", "current"}, "");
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

namespace {

Json SourcesJson(const std::vector<SceneSource>& sources) {
  Json list = Json::array();
  for (const SceneSource& s : sources) {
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
  return list;
}

}  // namespace

std::string SerializeScene(const Scene& scene) {
  Json doc = Unknown(scene.unknownJson);
  doc["canvas"] = Json{{"width", scene.canvasWidth}, {"height", scene.canvasHeight}};
  const SceneEntry& first = scene.scenes.front();
  if (scene.scenes.size() == 1 && first.name == "main" && first.unknownJson.empty()) {
    doc["sources"] = SourcesJson(first.sources);
  } else {
    doc["current"] = scene.scenes[scene.current].name;
    Json list = Json::array();
    for (const SceneEntry& entry : scene.scenes) {
      Json j = Json::object();
      j["name"] = entry.name;
      j["sources"] = SourcesJson(entry.sources);
      const Json unknown = Unknown(entry.unknownJson);
      for (const auto& [key, value] : unknown.items()) j[key] = value;
      list.push_back(std::move(j));
    }
    doc["scenes"] = std::move(list);
  }
  std::string text;
  AppendJson(text, doc, 0);
  return text + "\n";
}

bool SaveSceneFile(const std::string& path, const Scene& scene, std::string* error) {
  std::string text;
  try {
    text = SerializeScene(scene);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  RemoveStaleTemporaries(path);
  std::string temp = path + ".XXXXXX";
  const platform::UniqueFd file(mkstemp(temp.data()));
  if (!file) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const int fd = file.Get();
  // Held until the file is renamed or removed: a temporary nobody holds
  // belongs to a writer that died.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The scene file keeps its mode; a new one gets the usual one.
  struct stat old {};
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    fchmod(fd, old.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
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
  // Renamed while still held, so no cleaner takes it for a dead writer's;
  // fsync has reported what close could.
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) unlink(temp.c_str());
  if (!ok && error) *error = std::strerror(saved ? saved : EIO);
  return ok;  // the file closes now, after its rename or removal
}

}  // namespace headless
