/*
 * Draws the song list as a picture in an OBS scene. In each PrepareFrame the shared channel is
 * polled, the list text is taken over, the style is read again from the source's XElement, and the
 * rasteriser turns both into the texture held in slot_. DrawAt then paints that texture, so it
 * shows whatever the last successful update left there. Memory comes from the host's allocator and
 * goes back to it.
 */
#include "source/OstvelThanksImage.h"

#include <cstring>
#include <new>

#include "channels/InstanceRegistry.h"
#include "channels/SharedChannel.h"
#include "platform/WireFormat.h"
#include "plugin/ProcessState.h"

namespace {

// What the source draws with for a key its element lacks (WireFormat.h).
constexpr int DrawDefault(const char16_t* key) {
  // GetInt takes a signed default, so a colour such as 0xFF000000 passes through as a negative
  // int; ReloadSettings casts it back to the same 32 bits.
  return static_cast<int>(static_cast<uint32_t>(wire::FindStyleKey(key)->drawDefault));
}
constexpr const char16_t* DefaultFace = wire::FindStyleKey(u"font")->drawText;

}  // namespace

ImageSource* CreateThanksImage(XElement* data) {
  if (!data) return nullptr;
  void* memory = MainAllocator->HostAllocate(sizeof(OstvelThanksImage));
  if (!memory) return nullptr;
  std::memset(memory, 0, sizeof(OstvelThanksImage));
  return ::new (memory) OstvelThanksImage(data);
}

// Pairs with HostAllocate in CreateThanksImage; the two must change together.
void OstvelThanksImage::operator delete(void* block) { MainAllocator->HostFree(block); }

// The style stays zero until ReloadSettings first runs, so ReportSize gives 0 by 0 before that.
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
      rasteriser_() {}

OstvelThanksImage::~OstvelThanksImage() {
  // An exception leaving a destructor would end the process; caught here, it still lets the
  // texture and hotkey be released.
  try {
    RetireEntries(data_->GetString(u"innerId", u""));
  } catch (...) {
  }
  slot_.texture.reset();
  if (HotkeyId != 0) {
    OBSDeleteHotkey(HotkeyId);
    HotkeyId = 0;
  }
  // The hotkey is one for the process, whichever source registered it: forget
  // its key code too, or it would never come back for the remaining sources.
  LastHotkeyKey = -1;
  fontFace_.Clear();
  rasteriser_.reset();
}

void OstvelThanksImage::ReloadSettings() {
  // A throw midway keeps the old values of the fields not yet read.
  try {
    fontFace_ = data_->GetString(u"font", DefaultFace);
    textColour_ = static_cast<uint32_t>(data_->GetInt(u"color", DrawDefault(u"color")));
    fontSize_ = data_->GetInt(u"fontSize", DrawDefault(u"fontSize"));
    textOpacity_ =
        static_cast<uint32_t>(data_->GetInt(u"textOpacity", DrawDefault(u"textOpacity")));
    // Exactly 1 turns the outline on, while bold, italic and underline accept any nonzero value: a
    // stored 2 gives bold but no outline.
    outline_ = data_->GetInt(u"outline", DrawDefault(u"outline")) == 1;
    outlineColour_ =
        static_cast<uint32_t>(data_->GetInt(u"outlineColor", DrawDefault(u"outlineColor")));
    outlineSize_ = data_->GetFloat(u"outlineSize", static_cast<float>(DrawDefault(u"outlineSize")));
    outlineOpacity_ =
        static_cast<uint32_t>(data_->GetInt(u"outlineOpacity", DrawDefault(u"outlineOpacity")));
    backgroundColour_ =
        static_cast<uint32_t>(data_->GetInt(u"backgroundColor", DrawDefault(u"backgroundColor")));
    backgroundOpacity_ = static_cast<uint32_t>(
        data_->GetInt(u"backgroundOpacity", DrawDefault(u"backgroundOpacity")));
    bold_ = data_->GetInt(u"bold", DrawDefault(u"bold")) != 0;
    italic_ = data_->GetInt(u"italic", DrawDefault(u"italic")) != 0;
    underline_ = data_->GetInt(u"underline", DrawDefault(u"underline")) != 0;
    baseSize_.x = data_->GetFloat(u"baseSizeCX", 32.0f);
    baseSize_.y = data_->GetFloat(u"baseSizeCY", 32.0f);
  } catch (...) {
  }
}

void OstvelThanksImage::PrepareFrame() {
  // If a step throws, the rest of the frame's work is skipped and DrawAt goes on with the texture
  // it has.
  try {
    const int randomColour = data_->GetInt(u"RandomColor", 0);
    const int randomForeColour = data_->GetInt(u"RandomForeColor", -1);
    PollSharedChannel(data_, this);
    // Every source shows the song list; a registry entry's own text is not shown.
    DisplayText = ListText;
    ReloadSettings();
    // Must follow ReloadSettings, which overwrites textColour_. With RandomForeColor absent, -1
    // becomes 0xFFFFFFFF.
    if (randomColour != 0) textColour_ = static_cast<uint32_t>(randomForeColour);
    UpdateTexture();
  } catch (...) {
  }
}

void OstvelThanksImage::AdvanceTime(uint32_t /*timeStep*/) {}

void OstvelThanksImage::DrawAt(const Vect2& position, const Vect2& size) {
  if (!slot_.texture) return;
  const SpriteRect r = DrawRectangle(position, size, baseSize_, slot_.width, slot_.height);
  GS->DrawSprite(slot_.texture.get(), 0xFFFFFFFFu, r.x1, r.y1, r.x2, r.y2);
}

// Comes from the settings, not from slot_, so a longer list does not by itself change the reported
// size.
Vect2 OstvelThanksImage::ReportSize() { return baseSize_; }

// The rasteriser compares this snapshot with its last one to reuse a frame; a new setting must be
// copied here to have an effect.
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
  // Without the leading :: the name would find this member, which takes no argument.
  return ::CreateFontHandle(Style());
}

void OstvelThanksImage::UpdateTexture() {
  try {
    if (!rasteriser_) rasteriser_ = std::make_unique<TextRasteriser>();
    rasteriser_->UpdateTexture(Style(), DisplayText, slot_);
  } catch (...) {
  }
}

// Zero means no registry entry: OnSceneStart and ConfigureTextSource then call EnsureInstance, and
// OnSceneStop sends no command. Exceptions pass to the caller.
uint32_t InstanceWindowOf(XElement* data) {
  const InstanceEntry* entry = FindEntryByInnerId(data->GetString(u"innerId", u""));
  return entry ? entry->window : 0;
}
