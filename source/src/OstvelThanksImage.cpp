/*
 * Implements the overlay source that the host creates, prepares and draws. PrepareFrame polls the
 * shared channel, takes the shared list as the text, rereads the settings and has the rasteriser
 * renew the texture; DrawAt then only draws what is there. Settings pass from the data element
 * into members and, through Style, to the rasteriser.
 */
#include "source/OstvelThanksImage.h"

#include <cstring>
#include <new>

#include "channels/InstanceRegistry.h"
#include "channels/SharedChannel.h"
#include "plugin/ProcessState.h"

namespace {

constexpr char16_t DefaultFace[] = u"宋体";
// ColourRule drops the top byte of these defaults; opacity comes from the percentages.
constexpr int DefaultTextColour = static_cast<int>(0xFFFF9000u);
constexpr int DefaultOutlineColour = static_cast<int>(0xFF000000u);
constexpr int DefaultBackgroundColour = static_cast<int>(0xFF000000u);

}  // namespace

// The block comes from HostAllocate because operator delete returns it with HostFree; the two must
// stay paired.
ImageSource* CreateThanksImage(XElement* data) {
  if (!data) return nullptr;
  void* memory = MainAllocator->HostAllocate(sizeof(OstvelThanksImage));
  if (!memory) return nullptr;
  std::memset(memory, 0, sizeof(OstvelThanksImage));
  return ::new (memory) OstvelThanksImage(data);
}

void OstvelThanksImage::operator delete(void* block) { MainAllocator->HostFree(block); }

// The element is borrowed: the destructor still reads it but does not release it, so it must
// outlive the source. Until ReloadSettings runs, the reported size is 0 by 0.
OstvelThanksImage::OstvelThanksImage(XElement* data)
    : baseSize_{0.0f, 0.0f},
      slot_{},
      outline_(false),
      data_(data),
      fontFace_(),
      fontSize_(0),
      textColour_(0),
      textOpacity_(0),
      outlineSize_(0.0f),
      outlineColour_(0),
      outlineOpacity_(0),
      backgroundOpacity_(0),
      backgroundColour_(0),
      bold_(false),
      italic_(false),
      underline_(false),
      rasteriser_(nullptr) {}

OstvelThanksImage::~OstvelThanksImage() {
  // Has its own try so that a throw neither leaves the destructor nor skips the releases below.
  try {
    RetireEntries(data_->GetString(u"innerId", u""));
  } catch (...) {
  }
  if (slot_.texture) {
    delete slot_.texture;
    slot_.texture = nullptr;
  }
  if (HotkeyId != 0) {
    OBSDeleteHotkey(HotkeyId);
    HotkeyId = 0;
  }
  // The hotkey is one for the process, whichever source registered it: forget
  // its key code too, or it would never come back for the remaining sources.
  LastHotkeyKey = -1;
  fontFace_.Clear();
  // This also takes the rasteriser off the live list, from which others copy frames.
  delete rasteriser_;
  rasteriser_ = nullptr;
}

void OstvelThanksImage::ReloadSettings() {
  try {
    fontFace_ = data_->GetString(u"font", DefaultFace);
    textColour_ = static_cast<uint32_t>(data_->GetInt(u"color", DefaultTextColour));
    fontSize_ = data_->GetInt(u"fontSize", 42);
    textOpacity_ = static_cast<uint32_t>(data_->GetInt(u"textOpacity", 100));
    // Only 1 turns the outline on, while bold, italic and underline accept any non-zero value.
    outline_ = data_->GetInt(u"outline", 0) == 1;
    outlineColour_ = static_cast<uint32_t>(data_->GetInt(u"outlineColor", DefaultOutlineColour));
    outlineSize_ = data_->GetFloat(u"outlineSize", 2.0f);
    outlineOpacity_ = static_cast<uint32_t>(data_->GetInt(u"outlineOpacity", 100));
    backgroundColour_ =
        static_cast<uint32_t>(data_->GetInt(u"backgroundColor", DefaultBackgroundColour));
    backgroundOpacity_ = static_cast<uint32_t>(data_->GetInt(u"backgroundOpacity", 0));
    bold_ = data_->GetInt(u"bold", 0) != 0;
    italic_ = data_->GetInt(u"italic", 0) != 0;
    underline_ = data_->GetInt(u"underline", 0) != 0;
    // MeasureBaseSizeOf stores these two; 32 serves until it has.
    baseSize_.x = data_->GetFloat(u"baseSizeCX", 32.0f);
    baseSize_.y = data_->GetFloat(u"baseSizeCY", 32.0f);
  } catch (...) {
  }
}

void OstvelThanksImage::PrepareFrame() {
  try {
    // Both values are read before the poll, so anything it changes in them counts from the next
    // frame.
    const int randomColour = data_->GetInt(u"RandomColor", 0);
    const int randomForeColour = data_->GetInt(u"RandomForeColor", -1);
    PollSharedChannel(data_, this);
    // Every source shows the song list; a registry entry's own text is not shown.
    DisplayText = ListText;
    ReloadSettings();
    // Must follow ReloadSettings, which sets textColour_ again. The default of -1 becomes
    // 0xFFFFFFFF, whose low 24 bits are white.
    if (randomColour != 0) textColour_ = static_cast<uint32_t>(randomForeColour);
    UpdateTexture();
  } catch (...) {
  }
}

void OstvelThanksImage::AdvanceTime(uint32_t /*timeStep*/) {}

void OstvelThanksImage::DrawAt(const Vect2& position, const Vect2& size) {
  if (!slot_.texture) return;
  const SpriteRect r = DrawRectangle(position, size, baseSize_, slot_.width, slot_.height);
  GS->DrawSprite(slot_.texture, 0xFFFFFFFFu, r.x1, r.y1, r.x2, r.y2);
}

// The stored base size, not the texture's, which follows the current list.
Vect2 OstvelThanksImage::ReportSize() { return baseSize_; }

// A field added to RenderStyle must be filled here and compared in its operator==, or a change to
// it would go on showing the cached frame.
RenderStyle OstvelThanksImage::Style() const {
  RenderStyle style;
  style.outline = outline_;
  style.fontFace = fontFace_;
  style.fontSize = fontSize_;
  style.textColour = textColour_;
  style.textOpacity = textOpacity_;
  style.outlineSize = outlineSize_;
  style.outlineColour = outlineColour_;
  style.outlineOpacity = outlineOpacity_;
  style.backgroundOpacity = backgroundOpacity_;
  style.backgroundColour = backgroundColour_;
  style.bold = bold_;
  style.italic = italic_;
  style.underline = underline_;
  return style;
}

std::optional<FontHandle> OstvelThanksImage::CreateFontHandle() const {
  // The leading :: is needed because the member of the same name hides the free function.
  return ::CreateFontHandle(Style());
}

void OstvelThanksImage::UpdateTexture() {
  try {
    // Kept between frames because it holds the pixels that an unchanged text and style reuse.
    if (!rasteriser_) rasteriser_ = new TextRasteriser();
    rasteriser_->UpdateTexture(Style(), DisplayText, slot_);
  } catch (...) {
  }
}

// Zero means that no entry has this id; OnSceneStart and ConfigureTextSource then call
// EnsureInstance.
uint32_t InstanceWindowOf(XElement* data) {
  const InstanceEntry* entry = FindEntryByInnerId(data->GetString(u"innerId", u""));
  return entry ? entry->window : 0;
}
