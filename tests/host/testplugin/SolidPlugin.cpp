// A small plugin for the host tests: one source class that draws a solid
// rectangle, remembers how often its scene started, logs its scene's stop and
// its destruction, reacts to a hotkey with a log line and a message box, and
// accepts configuration.
#include <cstring>

#include "OBSApi.h"

namespace {

// The size in texels only, 4 * 2 * 4 = 32 bytes of pixels; DrawAt stretches the texture to
// whatever size it is given.
constexpr unsigned kTexWidth = 4, kTexHeight = 2;

// param is the data element the constructor registered, so that element must outlive the hotkey.
// Presses and releases are counted in it, where they can be read from outside.
void OnHotkey(uint32_t id, uintptr_t param, bool isDown) {
  auto* data = reinterpret_cast<XElement*>(param);
  // The last argument holds format signs of its own; being an argument and not the format, it is
  // plain text to print.
  Log(u"solid hotkey %u %s 100%% %s", id, isDown ? u"down" : u"up", u"%s%d");
  if (isDown) OBSMessageBox(nullptr, u"纯色热键已按下", nullptr, 0);
  if (data)
    data->SetInt(isDown ? u"presses" : u"releases",
                 data->GetInt(isDown ? u"presses" : u"releases", 0) + 1);
}

class SolidSource final : public ImageSource {
 public:
  explicit SolidSource(XElement* data) : data_(data) {
    const uint32_t argb =
        static_cast<uint32_t>(data->GetInt(u"color", static_cast<int>(0xFF20C040)));
    unsigned char pixels[kTexWidth * kTexHeight * 4];
    for (unsigned i = 0; i < kTexWidth * kTexHeight; ++i) {
      // GS_BGRA puts blue first in memory: the default 0xFF20C040 becomes the bytes 40 C0 20 FF.
      pixels[i * 4 + 0] = argb & 0xFF;
      pixels[i * 4 + 1] = (argb >> 8) & 0xFF;
      pixels[i * 4 + 2] = (argb >> 16) & 0xFF;
      pixels[i * 4 + 3] = argb >> 24;
    }
    texture_ = GS->NewTexture(kTexWidth, kTexHeight, GS_BGRA, pixels, false, false);
    hotkey_ = OBSCreateHotkey(static_cast<uint32_t>(data->GetInt(u"hotkey", 120)), OnHotkey,
                              reinterpret_cast<uintptr_t>(data));
  }
  // Name() reads the data element, so that must still be alive here. Deleting the hotkey ends the
  // use of the element pointer it was given.
  ~SolidSource() override {
    Log(u"solid %s destroyed", Name().Array());
    OBSDeleteHotkey(hotkey_);
    delete texture_;
  }
  void DrawAt(const Vect2& pos, const Vect2& size) override {
    // DrawSprite takes two corners, not a size: position (10, 20) with size (8, 4) ends at (18,
    // 24).
    if (texture_)
      GS->DrawSprite(texture_, 0xFFFFFFFF, pos.x, pos.y, pos.x + size.x, pos.y + size.y);
  }
  Vect2 ReportSize() override {
    return Vect2{data_->GetFloat(u"baseCX", 8.0f), data_->GetFloat(u"baseCY", 4.0f)};
  }
  void OnSceneStart() override {
    // Counted in the element, not in a member, so the count outlives this object.
    data_->SetInt(u"starts", data_->GetInt(u"starts", 0) + 1);
    data_->SetString(u"innerId", u"-28672");
  }
  void OnSceneStop() override {
    Log(u"solid %s stopped", Name().Array());
    XElement* parent = data_->ParentElement();
    // Written to the parent, the source's own element, and not to the data element.
    parent->SetFloat(u"cx", 12.5f);
    parent->SetFloat(u"cy", 3.0f);
  }
  // Only counts the call: the colour is read in the constructor, so a new one shows only in a
  // newly created source.
  void ReloadSettings() override { data_->SetInt(u"reloads", data_->GetInt(u"reloads", 0) + 1); }

 private:
  // The source's name: its element's, the data element's parent.
  String Name() const {
    const XElement* parent = data_->ParentElement();
    return parent ? parent->GetName() : String(u"?");
  }

  // Borrowed: the destructor does not release it.
  XElement* data_;
  Texture* texture_ = nullptr;
  uint32_t hotkey_ = 0;
};

ImageSource* CreateSolid(XElement* data) { return new SolidSource(data); }

// Gets the source's element, whereas CreateSolid gets the data element inside it. Without a data
// element it returns false and changes nothing.
bool ConfigureSolid(XElement* element, int) {
  XElement* data = element->GetElement(u"data");
  if (!data) return false;
  data->SetInt(u"configured", data->GetInt(u"configured", 0) + 1);
  return true;
}

}  // namespace

// C linkage and default visibility keep the plain name exported, so that a loader can look it up.
extern "C" __attribute__((visibility("default"))) bool LoadPlugin() {
  return API->RegisterSourceClass(u"SolidTestSource", u"Solid test source", CreateSolid,
                                  ConfigureSolid);
}
extern "C" __attribute__((visibility("default"))) void UnloadPlugin() { Log(u"solid unloaded"); }
extern "C" __attribute__((visibility("default"))) const char16_t* GetPluginName() {
  return u"Solid Test Plugin";
}
extern "C" __attribute__((visibility("default"))) const char16_t* GetPluginDescription() {
  return u"Draws solid rectangles";
}
