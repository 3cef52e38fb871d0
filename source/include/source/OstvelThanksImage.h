// The overlay source: one object per song-list source of the host. Every
// source shows the process-wide song list, each in the style stored in its own
// data element.
//
// Thread: the host's thread; the host owns the object and destroys it through
// its virtual destructor.
#pragma once

#include <OBSApi.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "source/RenderStyle.h"
#include "source/TextRasteriser.h"

class OstvelThanksImage : public ImageSource {
 public:
  explicit OstvelThanksImage(XElement* data);
  // Retires the source's registry entries, releases its texture, removes the
  // process's hotkey (and forgets its key code, so that the next poll of a
  // remaining source registers it again), then returns the memory to the host.
  ~OstvelThanksImage() override;

  void PrepareFrame() override;
  void AdvanceTime(uint32_t timeStep) override;
  void DrawAt(const Vect2& position, const Vect2& size) override;
  Vect2 ReportSize() override;
  void ReloadSettings() override;
  void OnSceneStart() override;
  void OnSceneStop() override;

  // Rasterises DisplayText in this source's style into its texture.
  void UpdateTexture();
  // The font of the current style ("Arial" for an empty or unavailable face).
  std::optional<FontHandle> CreateFontHandle() const;
  // The current style fields as one value.
  RenderStyle Style() const;

  const TextureSlot& Slot() const { return slot_; }
  XElement* Data() const { return data_; }
  TextRasteriser* Rasteriser() const { return rasteriser_.get(); }

  // The memory came from the host allocator (CreateThanksImage): it goes back there.
  static void operator delete(void* block);

 private:
  Vect2 baseSize_;
  TextureSlot slot_;
  bool outline_;
  XElement* const data_;
  String fontFace_;
  int fontSize_;
  uint32_t textColour_;
  uint32_t textOpacity_;
  float outlineSize_;
  uint32_t outlineColour_;
  uint32_t outlineOpacity_;
  uint32_t backgroundOpacity_;
  uint32_t backgroundColour_;
  bool bold_;
  bool italic_;
  bool underline_;
  // What the rasteriser keeps between frames (layout, last pixels); made on
  // the first frame.
  std::unique_ptr<TextRasteriser> rasteriser_;  // made at the first frame that draws
};

// The create callback: a new source on the data element, with memory from the
// host allocator, zero-filled. Nothing when the allocator has none, and nothing
// without a data element, since every operation of a source relies on it.
ImageSource* CreateThanksImage(XElement* data);

// The configure callback: opens the engine's settings form for the source, or
// without a runtime host measures the base size and hands it to the host.
bool ConfigureTextSource(XElement* element, int creating);

// The engine instance window of a data element: the window of the first
// registry entry whose innerId is the element's "innerId"; 0 for none.
uint32_t InstanceWindowOf(XElement* data);
