// Whole frames of three sources over the real shared record: the work kept
// between frames against rebuilding every frame, host call by host call.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HostComparison.h"
#include "channels/SharedChannel.h"
#include "platform/SharedMemory.h"
#include "plugin/ProcessState.h"
#include "source/OstvelThanksImage.h"

namespace {

// The fields of a settings record after "Set", as the engine writes them.
struct RecordStyle {
  std::string font = "宋体";
  int fontSize = 42;
  int colour = static_cast<int>(0xFFFF9000u);
  int textOpacity = 100;
  int backgroundColour = static_cast<int>(0xFF000000u);
  int backgroundOpacity = 0;
  int bold = 0, italic = 0, underline = 0, outline = 0;
  int outlineSize = 2;
  int outlineColour = static_cast<int>(0xFF000000u);
  int outlineOpacity = 100;
  int hotkey = 113;

  // Joins the fields with bars, the list last. Colours are signed, so the default text colour
  // 0xFFFF9000 is written as -28672. The order of the values is the record's format and must not
  // change.
  std::string Text(const std::string& list) const {
    std::string text = "Set|" + font;
    for (int value :
         {fontSize, colour, textOpacity, backgroundColour, backgroundOpacity, bold, italic,
          underline, outline, outlineSize, outlineColour, outlineOpacity, hotkey}) {
      text += "|" + std::to_string(value);
    }
    return text + "|" + list;
  }
};

std::string List(std::initializer_list<const char*> songs) {
  std::string text = "歌单\r\n";
  for (const char* song : songs) text += std::string(song) + "\r\n";
  return text;
}

// A frame: what the engine leaves in the record, and what the user changes
// in the second source's data element, before every source prepares.
struct Step {
  std::string record;
  std::function<void(XElement*)> edit;
};

// Style changes accumulate from one step to the next, so each record carries everything set before
// it. Most states are shown twice, which gives the kept work an unchanged frame to reuse.
std::vector<Step> Steps() {
  const std::string a = List({"稻香　周杰伦", "后来　刘若英", "Hello Adele"});
  const std::string b = List({"小幸运　田馥甄", "江南　林俊杰", "Yellow Coldplay"});
  RecordStyle style;
  std::vector<Step> steps;
  // Captures style by reference, so each call writes the fields as they stand at that moment.
  auto record = [&](const std::string& list) {
    steps.push_back({style.Text(list), nullptr});
    steps.push_back({style.Text(list), nullptr});  // unchanged
  };
  record(a);
  record(b);
  style.outline = 1;
  record(b);
  style.outlineSize = 4;
  record(b);
  style.fontSize = 30;
  record(a);
  style.colour = static_cast<int>(0xFF3366CCu);
  style.backgroundOpacity = 30;
  record(a);
  style.bold = 1;
  style.italic = 1;
  style.underline = 1;
  record(a);
  // Only the hotkey changes here, which accounts for the second of the three registrations the
  // test counts.
  style.hotkey = 114;
  record(a);
  style.font = "Arial";
  record(b);
  // A list without style: the style stays as the data elements hold it.
  steps.push_back({List({"晴天　周杰伦"}), nullptr});
  steps.push_back({List({"晴天　周杰伦"}), nullptr});
  steps.push_back({"", nullptr});  // an empty record changes nothing
  // The record stays empty, so the edit to the second source's data is the only new input in this
  // step.
  steps.push_back({"", [](XElement* data) {
                     data->SetInt(u"RandomColor", 1);
                     data->SetInt(u"RandomForeColor", static_cast<int>(0xFF00FF00u));
                   }});
  steps.push_back({"", nullptr});
  // Back to the defaults, which also brings hotkey 113 back and causes the third registration.
  style = RecordStyle{};
  record(a);
  return steps;
}

class FrameEquivalence : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velnor-equivalence-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    setenv("VELNOR_RUNTIME_DIR", runtime_.c_str(), 1);
    mapping_ = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                       SharedRecordBytes, SharedRecordName);
    ASSERT_NE(mapping_, nullptr);
    view_ = win::MapViewOfFile(mapping_, win::FILE_MAP_ALL_ACCESS, 0, 0, SharedRecordBytes);
    ASSERT_NE(view_, nullptr);
  }
  // Runs even when an assertion in SetUp failed, hence the null checks. The view is unmapped
  // before its mapping is closed.
  void TearDown() override {
    if (view_) win::UnmapViewOfFile(view_);
    if (mapping_) win::CloseHandle(mapping_);
    std::filesystem::remove_all(runtime_);
    unsetenv("VELNOR_RUNTIME_DIR");
  }

  void Write(const std::string& utf8) {
    const String text = U(utf8.c_str());
    const size_t units = SharedRecordBytes / sizeof(char16_t);
    // Strictly less, so that at least one zero unit remains after the text.
    ASSERT_LT(text.Length(), units);
    // Clears the whole record first; otherwise the tail of a longer earlier text would follow a
    // shorter new one.
    std::memset(view_, 0, SharedRecordBytes);
    std::memcpy(view_, text.Array(), text.Length() * sizeof(char16_t));
  }

  // Plays the steps to three sources on a fresh recording host and returns the calls to compare.
  // keptWork false turns off both the glyph cache and each rasteriser's reuse, making that run the
  // reference.
  std::vector<HostCall> RunSteps(const std::vector<Step>& steps, bool keptWork) {
    velnor_test::RecordingBackend host(kComparingHost);
    const velnor_test::BackendScope scope(host);
    // These values outlive a run. Without the reset the second run would start from the first
    // one's list and hotkey, and its calls would differ.
    ListText.Clear();
    DisplayText.Clear();
    HotkeyId = 0;
    LastHotkeyKey = -1;
    TextRasteriser::SetGlyphCache(keptWork);
    XElement* data[3] = {XElement::NewRoot(u"data"), XElement::NewRoot(u"data"),
                         XElement::NewRoot(u"data")};
    OstvelThanksImage* sources[3];
    for (int i = 0; i < 3; ++i) {
      sources[i] = static_cast<OstvelThanksImage*>(CreateThanksImage(data[i]));
    }
    data[1]->SetInt(u"baseSizeCX", 100);
    // The third source draws in a colour of its own from the start.
    data[2]->SetInt(u"RandomColor", 1);
    data[2]->SetInt(u"RandomForeColor", static_cast<int>(0xFF3399FFu));
    for (size_t n = 0; n < steps.size(); ++n) {
      // An empty record is written only at the start or after a non-empty one. Of the three empty
      // steps in a row, the first clears the record and the other two leave it alone.
      if (!steps[n].record.empty() || n == 0 || !steps[n - 1].record.empty()) {
        Write(steps[n].record);
      }
      // Applied before any source prepares, so all three sources see the step's complete input.
      if (steps[n].edit) steps[n].edit(data[1]);
      for (OstvelThanksImage* source : sources) {
        source->PrepareFrame();
        // Set after the frame because the rasteriser may not exist earlier, and repeated each time
        // to reach one that first appears in a later step.
        if (!keptWork && source->Rasteriser()) source->Rasteriser()->SetReuse(false);
      }
    }
    // Sources go before the data elements they were created with, and while the host still
    // records, so calls made during deletion are compared too.
    for (int i = 0; i < 3; ++i) {
      delete sources[i];
      XElement::Release(data[i]);
    }
    // The switch is shared by all rasterisers, so it is turned back on for whatever runs next.
    TextRasteriser::SetGlyphCache(true);
    EXPECT_EQ(host.FalseAnnouncements(), 0);
    if (keptWork) {
      // Without a repeat the kept run would have reused nothing, and the comparison would prove
      // little.
      EXPECT_GT(host.Repeats(), 0);
    }
    return Seen(host);
  }

  std::string runtime_;
  win::HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

TEST_F(FrameEquivalence, KeptWorkGivesTheHostTheSameCallsAndPixelsAsRebuilding) {
  const std::vector<Step> steps = Steps();
  const std::vector<HostCall> rebuilt = RunSteps(steps, false);
  const std::vector<HostCall> kept = RunSteps(steps, true);

  size_t textureCalls = 0, hotkeys = 0;
  for (const HostCall& call : rebuilt) {
    textureCalls += call.kind == HostCall::NewTexture || call.kind == HostCall::Upload;
    hotkeys += call.kind == HostCall::Hotkey;
  }
  // 25 steps and three sources make 75 calls. Only the rebuilt run is counted; the comparison
  // below extends the result to the kept run.
  EXPECT_EQ(textureCalls, 3 * steps.size());  // every source, every frame
  // Three in total, not three per source: the sources share one registration for each change of
  // key.
  EXPECT_EQ(hotkeys, 3u);                     // 113, 114, and 113 again at the end
  EXPECT_EQ(Difference(rebuilt, kept), "");
}

}  // namespace
