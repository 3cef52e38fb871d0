// The rasteriser's kept work (the last frame's pixels, the layout, the
// stroked glyph outlines) against rendering every frame from scratch, over a
// sequence of frames that changes the text, every style field and the size.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "HostComparison.h"
#include "source/TextRasteriser.h"

namespace {

struct Frame {
  RenderStyle style;
  String text;
};

String Songs(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return U(text.c_str());
}

String ManySongs(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i + 1) + "．晴天　周杰伦 Song\r\n";
  return U(text.c_str());
}

// Each change is made on top of the ones before it and then shown twice, so
// that the second frame takes the path of an unchanged frame.
std::vector<Frame> FrameSequence() {
  RenderStyle style;
  style.fontFace = U("宋体");
  style.fontSize = 42;
  style.textColour = 0xFFFF9000u;
  style.textOpacity = 100;
  style.outlineSize = 2.0f;
  style.outlineColour = 0xFF000000u;
  style.outlineOpacity = 100;
  style.backgroundColour = 0xFF000000u;
  const String a = Songs({"稻香　周杰伦", "后来　刘若英", "Hello Adele"});
  const String b = Songs({"小幸运　田馥甄", "江南　林俊杰", "Yellow Coldplay", "演员　薛之谦"});
  const RenderStyle first = style;

  std::vector<Frame> frames;
  String text = a;
  auto show = [&] {
    frames.push_back({style, text});
    frames.push_back({style, text});
  };
  using Change = std::function<void()>;
  const std::vector<Change> changes = {
      [&] {},
      [&] { text = b; },
      [&] { text = a; },
      [&] { style.outline = true; },
      [&] { text = b; },
      [&] { style.outlineSize = 3.5f; },
      [&] { style.outlineColour = 0xFF00FF00u; },
      [&] { style.outlineOpacity = 80; },
      [&] { style.textColour = 0xFF3366CCu; },
      [&] { style.textOpacity = 55; },
      [&] { style.backgroundOpacity = 40; },
      [&] { style.backgroundColour = 0xFF123456u; },
      [&] { style.bold = true; },
      [&] { style.italic = true; },
      [&] { style.underline = true; },
      [&] { style.fontFace = U("Arial"); },
      [&] { style.fontFace = U(""); },  // falls back to Arial: the same pixels
      [&] { style.fontFace = U("Microsoft YaHei"); },
      [&] { style.fontSize = 30; },
      [&] { style.fontSize = 43; },
      [&] { style.fontSize = -24; },
      [&] { style.fontSize = 0; },
      [&] { style.outline = false; },  // the outline fields stay set but unused
      [&] { text = U(""); },
      [&] { style.backgroundColour = 0xFF654321u; },  // its colour bits show in an empty frame
      [&] {
        style.backgroundOpacity = 100;
        text = ManySongs(40);  // a new size
      },
      [&] { text = Songs({"一首很长很长很长很长很长很长很长的歌　某某某某 feat. Someone"}); },
      [&] { style.outline = true; },
      [&] { text = a + U("\r\n"); },  // an empty last line
      [&] { text = U("no line break"); },
      [&] {
        style = first;
        text = a;
      },  // back to the start: kept glyphs are reused
  };
  for (const Change& change : changes) {
    change();
    show();
  }
  return frames;
}

// Faces with and without their own bold and italic (synthetic ones are
// wider), colour emoji, accents and descenders, with and without an outline,
// over a transparent, an opaque and a half-transparent background: where the
// drawing reaches beyond each line's ink.
std::vector<Frame> FaceTable() {
  const String text = U("晴天 fff Ay|gjpq 🎵 ÅÉ Wy\r\n平凡之路 — jump! ‘quote’\r\n  indented\r\n");
  std::vector<Frame> frames;
  for (const char* face : {"宋体", "Arial", "DejaVu Serif", "DejaVu Math TeX Gyre"}) {
    for (int variant = 0; variant < 4; ++variant) {
      for (float pen : {0.0f, 4.5f}) {
        for (uint32_t background : {0u, 100u, 50u}) {
          RenderStyle style;
          style.fontFace = U(face);
          style.fontSize = variant == 3 ? 20 : 42;
          style.bold = variant & 1;
          style.italic = variant & 2;
          style.outline = pen > 0.0f;
          style.outlineSize = pen;
          style.textColour = 0xFFFF9000u;
          style.textOpacity = variant == 3 ? 70 : 100;
          style.outlineColour = 0xFF000000u;
          style.outlineOpacity = 100;
          style.backgroundColour = 0xFF204060u;
          style.backgroundOpacity = background;
          frames.push_back({style, text});
          frames.push_back({style, text});
        }
      }
    }
  }
  return frames;
}

// A host that skips a texture call announced as the picture the texture holds
// (or shares one texture among the calls that announce one picture) shows
// exactly the pixels it was handed: no announced picture ever differs from
// what was first shown under its id. With kept work some calls are repeats.
void ExpectTruthfulAnnouncements(const velnor_test::RecordingBackend& host, bool keptWork) {
  EXPECT_EQ(host.FalseAnnouncements(), 0);
  if (keptWork) {
    EXPECT_GT(host.Repeats(), 0);
  } else {
    EXPECT_EQ(host.Repeats(), 0);  // every frame rebuilt is a new picture
  }
}

std::vector<HostCall> RunFrames(const std::vector<Frame>& frames, bool keptWork) {
  velnor_test::RecordingBackend host(kComparingHost);
  const velnor_test::BackendScope scope(host);
  TextRasteriser::SetGlyphCache(keptWork);
  {
    TextRasteriser raster;
    raster.SetReuse(keptWork);
    TextureSlot slot;
    for (const Frame& frame : frames) raster.UpdateTexture(frame.style, frame.text, slot);
    slot.texture.reset();
  }
  TextRasteriser::SetGlyphCache(true);
  ExpectTruthfulAnnouncements(host, keptWork);
  return Seen(host);
}

TEST(RasteriserEquivalence, KeptWorkGivesTheHostTheSameCallsAndPixelsAsRebuilding) {
  const std::vector<Frame> frames = FrameSequence();
  const std::vector<HostCall> rebuilt = RunFrames(frames, false);
  const std::vector<HostCall> kept = RunFrames(frames, true);
  const std::vector<HostCall> keptWarm = RunFrames(frames, true);  // every glyph already stroked

  // Every frame reached the host: one texture call each, and the releases.
  size_t textureCalls = 0;
  for (const HostCall& call : rebuilt) {
    textureCalls += call.kind == HostCall::NewTexture || call.kind == HostCall::Upload;
  }
  EXPECT_EQ(textureCalls, frames.size());
  EXPECT_EQ(Difference(rebuilt, kept), "");
  EXPECT_EQ(Difference(rebuilt, keptWarm), "");
}

TEST(RasteriserEquivalence, EveryFaceAndStyleGivesTheSamePixelsAsRebuilding) {
  const std::vector<Frame> frames = FaceTable();
  EXPECT_EQ(Difference(RunFrames(frames, false), RunFrames(frames, true)), "");
}

// Several sources in one process: all show the same text, some in the same
// style and some not, one of them forgetting what it kept now and then.
std::vector<HostCall> RunThree(const std::vector<Frame>& frames, bool keptWork) {
  velnor_test::RecordingBackend host(kComparingHost);
  const velnor_test::BackendScope scope(host);
  TextRasteriser::SetGlyphCache(keptWork);
  {
    TextRasteriser rasters[3];
    TextureSlot slots[3];
    for (TextRasteriser& raster : rasters) raster.SetReuse(keptWork);
    for (size_t i = 0; i < frames.size(); ++i) {
      RenderStyle other = frames[i].style;
      if ((i / 3) % 2) other.textColour ^= 0x00FFFFFFu;
      rasters[0].UpdateTexture(frames[i].style, frames[i].text, slots[0]);
      rasters[1].UpdateTexture(other, frames[i].text, slots[1]);
      rasters[2].UpdateTexture(frames[i / 2].style, frames[i].text, slots[2]);
      if (i % 7 == 0) rasters[0].Forget();
    }
    for (TextureSlot& slot : slots) slot.texture.reset();
  }
  TextRasteriser::SetGlyphCache(true);
  ExpectTruthfulAnnouncements(host, keptWork);
  return Seen(host);
}

TEST(RasteriserEquivalence, SourcesSharingTheTextGetTheSameCallsAndPixelsAsRebuilding) {
  const std::vector<Frame> frames = FrameSequence();
  EXPECT_EQ(Difference(RunThree(frames, false), RunThree(frames, true)), "");
}

// An unchanged frame into a slot that lost its texture makes a new texture
// with the frame's pixels, as rebuilding does.
TEST(RasteriserEquivalence, UnchangedFrameIntoAnEmptiedSlotMakesTheSameTexture) {
  const std::vector<Frame> frames = FrameSequence();
  for (bool keptWork : {false, true}) {
    SCOPED_TRACE(keptWork ? "kept work" : "rebuilt");
    velnor_test::RecordingBackend host(kComparingHost);
    const velnor_test::BackendScope scope(host);
    TextRasteriser raster;
    raster.SetReuse(keptWork);
    TextureSlot slot;
    raster.UpdateTexture(frames[0].style, frames[0].text, slot);
    // The slot's texture goes away behind the rasteriser's back (the source
    // was reset): the next frame must make a new one with the same pixels.
    const std::vector<uint32_t> first = host.Calls().back().pixels;
    slot.texture.reset();
    slot = TextureSlot{};
    raster.UpdateTexture(frames[0].style, frames[0].text, slot);
    ASSERT_EQ(host.Calls().back().kind, HostCall::NewTexture);
    EXPECT_EQ(host.Calls().back().pixels, first);
    slot.texture.reset();
  }
}

}  // namespace
