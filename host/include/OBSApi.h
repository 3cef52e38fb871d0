// The host API that plugins are written against. Text is UTF-16 (char16_t).
// Everything here is implemented by libVelnorHostApi.so; what a host actually
// does (draw, keep hotkeys, show boxes) is delegated to a HostBackend
// (host/include/HostBackend.h), so the same plugin runs in every host.
//
// Threads: plugins call all of this on the host's thread. The library itself
// is safe to call from other threads for String/XElement value work, but the
// back-end operations (textures, hotkeys, boxes) belong to the host's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(VELNOR_HOSTAPI_BUILD)
#define HOSTAPI __attribute__((visibility("default")))
#else
#define HOSTAPI
#endif

//------------------------------------------------------------------------------
// String: UTF-16 text with a length. Never holds a null array: an empty
// String's Array() is u"".
class HOSTAPI String {
 public:
  String();
  String(const char16_t* text);  // up to the first NUL; null = empty
  String(const char16_t* text, size_t length);
  String(const char* narrow);  // UTF-8, widened; null = empty
  String(const String& other);
  String(String&& other) noexcept;
  ~String();

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const char16_t* text);

  // Appends. operator<<(int) writes the signed decimal form: 0xFFFF9000 -> "-28672".
  String& operator<<(const String& other);
  String& operator<<(const char16_t* text);
  String& operator<<(int value);
  String& operator+=(const char16_t* text);
  String& operator+=(const String& other);
  String& operator+=(char16_t c);
  String operator+(const String& other) const;
  String operator+(const char16_t* text) const;

  bool operator==(const String& other) const;
  bool operator==(const char16_t* text) const;  // null compares equal to empty
  bool operator!=(const String& other) const { return !(*this == other); }
  bool operator!=(const char16_t* text) const { return !(*this == text); }

  // The index-th field when the text is cut at every separator (empty fields
  // count); empty when there are fewer fields.
  String GetToken(int index, char16_t separator) const;
  // The text after the index-th separator (index 0: the whole text); empty
  // when there are fewer separators.
  String GetTokenOffset(int index, char16_t separator) const;
  // The first count code units (all of them when count >= Length()).
  String Left(size_t count) const;
  // Replaces every occurrence of find (non-empty) by replacement.
  String& FindReplace(const char16_t* find, const char16_t* replacement);
  String& Clear();
  // Removes every U+0020 space.
  String& KillSpaces();
  // Reads a number like wcstol: leading white space, optional sign, digits of
  // the base (2..36; 16 accepts "0x"), up to the first other character; no
  // digits gives 0; values beyond the signed 32-bit range clamp to its ends.
  int ToInt(int base = 10) const;

  size_t Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  const char16_t* Array() const;  // NUL-terminated, never null
  char16_t operator[](size_t i) const { return i < length_ ? data_[i] : u'\0'; }

  std::u16string_view View() const { return {Array(), length_}; }
  // UTF-8 for the platform; a lone surrogate becomes U+FFFD.
  std::string ToUtf8() const;
  // From UTF-8; invalid sequences become U+FFFD.
  static String FromUtf8(std::string_view utf8);

 private:
  void Reserve(size_t capacity);
  void Append(const char16_t* text, size_t length);

  char16_t* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

HOSTAPI bool operator==(const char16_t* text, const String& s);

//------------------------------------------------------------------------------
// Small value types of the slot signatures.
struct Vect2 {
  float x = 0.0f, y = 0.0f;
};
struct Vect {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};
struct Vect4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};
struct Matrix {
  Vect X, Y, Z, T;
};

//------------------------------------------------------------------------------
// XElement: a configuration element. The host owns every element; a plugin
// never deletes one. Values are typed (text, int, float) and convert on read:
// int -> float exactly, float -> int truncated toward zero, text -> number as
// String::ToInt / a decimal float reads it, number -> text in decimal.
class HOSTAPI XElement {
 public:
  String GetName() const;
  XElement* ParentElement() const;

  String GetString(const char16_t* key, const char16_t* def = u"") const;
  int GetInt(const char16_t* key, int def = 0) const;
  float GetFloat(const char16_t* key, float def = 0.0f) const;
  bool HasItem(const char16_t* key) const;
  void SetString(const char16_t* key, const char16_t* value);
  void SetInt(const char16_t* key, int value);
  void SetFloat(const char16_t* key, float value);
  void RemoveItem(const char16_t* key);

  // The first child with that name, or null.
  XElement* GetElement(const char16_t* name) const;
  // Appends a new child with that name and returns it.
  XElement* CreateElement(const char16_t* name);

  // A number that names this element for as long as it lives and is never
  // reused; Resolve gives the element back while it lives, null after.
  // Lets a holder that is not the owner (a window's registry entry) reach an
  // element without ever touching one that the host has released.
  uint64_t Serial() const { return serial_; }
  static XElement* Resolve(uint64_t serial);

  // Counts the changes of this element and everything below it: a value
  // set to another value or type, a value added or removed, a child made or
  // released. Setting a value to what it holds changes nothing. Lets a host
  // that keeps a copy of an element skip the copy while nothing changed.
  uint64_t Revision() const;

  // Host side: making, enumerating and releasing elements.
  static XElement* NewRoot(const char16_t* name);
  static void Release(XElement* element);  // releases the element and its children
  void RemoveElement(XElement* child);     // releases the child and its subtree
  size_t NumElements() const;
  XElement* ElementAt(size_t index) const;
  enum class ValueType { Text, Int, Float };
  struct Item {
    String key;
    ValueType type;
    String text;
    int i;
    float f;
  };
  size_t NumItems() const;
  const Item* ItemAt(size_t index) const;

  XElement(const XElement&) = delete;
  XElement& operator=(const XElement&) = delete;

 private:
  XElement(const char16_t* name, XElement* parent);
  ~XElement();
  void Changed();  // counts a change here and in every element above
  struct Impl;
  Impl* impl_;
  XElement* parent_;
  uint64_t serial_;
};

// A reference to an element that the holder does not own: null once the host
// has released the element.
class XElementRef {
 public:
  XElementRef() = default;
  explicit XElementRef(const XElement* e) : serial_(e ? e->Serial() : 0) {}
  XElement* Get() const { return serial_ ? XElement::Resolve(serial_) : nullptr; }
  bool IsSet() const { return serial_ != 0; }

 private:
  uint64_t serial_ = 0;
};

//------------------------------------------------------------------------------
// Graphics.
enum : int {
  GS_BGRA = 6,              // colour format: 32-bit B, G, R, A bytes, straight alpha
  GS_IMAGEFORMAT_BGRA = 9,  // image format of UploadPixels, same layout
};

class HOSTAPI Texture {
 public:
  virtual ~Texture();
  // Replaces every pixel; the host copies them during the call.
  virtual void UploadPixels(const void* pixels, int imageFormat, unsigned pitch) = 0;
  virtual unsigned Width() const = 0;
  virtual unsigned Height() const = 0;
};

class HOSTAPI GraphicsSystem {
 public:
  virtual ~GraphicsSystem();
  // A texture of the given size with a copy of the pixels (pitch width*4), or
  // null. colorFormat GS_BGRA is the one format plugins use.
  virtual Texture* NewTexture(unsigned width, unsigned height, int colorFormat, const void* pixels,
                              bool buildMipMaps, bool isStatic) = 0;
  // Draws the texture into the rectangle (x1, y1)-(x2, y2), modulated by colour (ARGB).
  virtual void DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                          float y2) = 0;
};

//------------------------------------------------------------------------------
// Sources. The slot order below is binding: plugins override the first eight.
class HOSTAPI ImageSource {
 public:
  virtual ~ImageSource();
  virtual void PrepareFrame() {}
  virtual void AdvanceTime(uint32_t /*timeStep*/) {}
  virtual void DrawAt(const Vect2& /*position*/, const Vect2& /*size*/) {}
  virtual Vect2 ReportSize() { return Vect2{}; }
  virtual void ReloadSettings() {}
  virtual void OnSceneStart() {}
  virtual void OnSceneStop() {}
  virtual void GlobalSourceLeaveScene() {}
  virtual void GlobalSourceEnterScene() {}
  virtual void SetFloat(const char16_t* /*name*/, float /*value*/) {}
  virtual void SetInt(const char16_t* /*name*/, int /*value*/) {}
  virtual void SetString(const char16_t* /*name*/, const char16_t* /*value*/) {}
  virtual void SetVector(const char16_t* /*name*/, const Vect& /*value*/) {}
  virtual void SetVector2(const char16_t* /*name*/, const Vect2& /*value*/) {}
  virtual void SetVector4(const char16_t* /*name*/, const Vect4& /*value*/) {}
  virtual void SetMatrix(const char16_t* /*name*/, const Matrix& /*value*/) {}
  virtual bool GetFloat(const char16_t* /*name*/, float& /*value*/) const { return false; }
  virtual bool GetInt(const char16_t* /*name*/, int& /*value*/) const { return false; }
  virtual bool GetString(const char16_t* /*name*/, String& /*value*/) const { return false; }
  virtual bool GetVector(const char16_t* /*name*/, Vect& /*value*/) const { return false; }
  virtual bool GetVector2(const char16_t* /*name*/, Vect2& /*value*/) const { return false; }
  virtual bool GetVector4(const char16_t* /*name*/, Vect4& /*value*/) const { return false; }
  virtual bool GetMatrix(const char16_t* /*name*/, Matrix& /*value*/) const { return false; }
};

// Create callback: the new source's data element -> the source, or null.
using OBSCREATEPROC = ImageSource* (*)(XElement* data);
// Configure callback: the source's element, a flag the plugin may ignore ->
// true when the configuration was accepted.
using OBSCONFIGPROC = bool (*)(XElement* element, int creating);

class HOSTAPI APIInterface {
 public:
  virtual ~APIInterface();
  virtual bool RegisterSourceClass(const char16_t* className, const char16_t* displayName,
                                   OBSCREATEPROC createProc, OBSCONFIGPROC configProc) = 0;
};

//------------------------------------------------------------------------------
// Memory.
class HOSTAPI Alloc {
 public:
  virtual ~Alloc();
  virtual void* HostAllocate(size_t size) = 0;  // null when none is left
  virtual void HostFree(void* block) = 0;       // null is ignored
};

//------------------------------------------------------------------------------
// The globals plugins use. They always point at working objects: before a
// host installs its back-end, a null back-end answers (no textures, no
// hotkeys, boxes and log lines to standard error).
extern HOSTAPI APIInterface* API;
extern HOSTAPI GraphicsSystem* GS;
extern HOSTAPI Alloc* MainAllocator;

// Hotkeys: the callback gets (hotkey id, parameter, is-down) on press and release.
using OBSHOTKEYPROC = void (*)(uint32_t hotkeyId, uintptr_t param, bool isDown);
HOSTAPI uint32_t OBSCreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param);
HOSTAPI void OBSDeleteHotkey(uint32_t hotkeyId);

// Shows a message box (owner and caption may be null). Returns the host's answer (1 = OK).
HOSTAPI int OBSMessageBox(void* owner, const char16_t* text, const char16_t* caption,
                          unsigned flags);
// Explains the next message box of this thread to the user who must act on
// it: what went wrong and how to mend it, in English. Logged at once as a
// warning; the host shows it with the box, under the box's own text. Every
// call before one box belongs to that box; a box takes them all.
HOSTAPI void OBSMessageBoxDetails(const char16_t* format, ...);

// The host's text for a key of its locale table in the user's language (both
// hosts have en-US and zh-CN texts; "$1" and the like stand for what the
// caller puts in), or the key itself when the host has no text for it. The
// pointer stays valid for the life of the process.
HOSTAPI const char16_t* Str(const char16_t* key);

// One line in the host log / one host warning. printf-style wide formats:
// %d %i %u %x %X %c %f %g %% with the usual flags and width, %s for a
// const char16_t* text, %S for a narrow UTF-8 text. The values are never
// reinterpreted as formats.
HOSTAPI void Log(const char16_t* format, ...);
HOSTAPI void AppWarning(const char16_t* format, ...);

// Prepares the host's colour-picker control for a module.
HOSTAPI void InitColorControl(void* moduleHandle);

// Bounded wide copy: copies at most maxChars code units and always
// terminates (dst holds maxChars + 1). Returns dst.
HOSTAPI char16_t* scpy_n(char16_t* dst, const char16_t* src, size_t maxChars);

// Formats like Log into a String (for hosts and tests).
HOSTAPI String FormatString(const char16_t* format, ...);
