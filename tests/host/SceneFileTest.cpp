// The scene file: what a source writes comes back with its type.
#include <gtest/gtest.h>

#include "SceneFile.h"

namespace {

using headless::ParseScene;
using headless::Scene;
using headless::SceneLoad;
using headless::SerializeScene;

// Builds a scene in memory, writes it, reads it into a second scene and compares them field by
// field. The last check compares the two texts, so a difference in something not looked at singly
// still shows.
TEST(SceneFileTest, ValuesRoundTripWithTheirTypes) {
  Scene scene;
  scene.canvasWidth = 640;
  headless::SceneSource* s = scene.Add("Overlay", String(u"NebrinVelnor点歌插件"));
  s->position = Vect2{10.0f, 20.5f};
  // 0.1 has no exact binary form and is compared with EXPECT_EQ after the round trip, so the text
  // must hold enough digits to give back the same float.
  s->element->SetFloat(u"cx", 0.1f);
  XElement* data = s->element->CreateElement(u"data");
  data->SetString(u"font", u"宋体");
  // As a signed int 0xFFFF9000 is -28672, the same digits that innerId holds below as text. One
  // must come back as Int, the other as Text.
  data->SetInt(u"color", static_cast<int>(0xFFFF9000u));
  // A whole-numbered float: the written form must still mark it as a float, or it would come back
  // as an Int.
  data->SetFloat(u"outlineSize", 2.0f);
  // JSON has no number for infinity, so the writer needs a form of its own that the reader turns
  // back into the same float.
  data->SetFloat(u"odd", std::numeric_limits<float>::infinity());
  data->SetString(u"innerId", u"-28672");

  Scene back;
  std::string error;
  ASSERT_EQ(ParseScene(SerializeScene(scene), back, &error), SceneLoad::Loaded) << error;
  // An ASSERT, because the next line indexes the first source.
  ASSERT_EQ(back.Sources().size(), 1u);
  const headless::SceneSource& b = back.Sources()[0];
  EXPECT_EQ(back.canvasWidth, 640u);
  EXPECT_EQ(b.name, "Overlay");
  EXPECT_TRUE(b.className == u"NebrinVelnor点歌插件");
  EXPECT_FLOAT_EQ(b.position.y, 20.5f);
  EXPECT_EQ(b.element->GetFloat(u"cx"), 0.1f);
  XElement* d = b.element->GetElement(u"data");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ParentElement(), b.element);
  EXPECT_TRUE(d->GetString(u"font") == u"宋体");
  EXPECT_EQ(d->GetInt(u"color"), static_cast<int>(0xFFFF9000u));
  // ItemAt counts in the order the values were set: font 0, color 1, outlineSize 2, odd 3, innerId
  // 4. The order has to survive the file too.
  EXPECT_EQ(d->ItemAt(1)->type, XElement::ValueType::Int);
  EXPECT_EQ(d->ItemAt(2)->type, XElement::ValueType::Float);
  EXPECT_EQ(d->GetFloat(u"odd"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(d->ItemAt(4)->type, XElement::ValueType::Text);
  EXPECT_EQ(SerializeScene(back), SerializeScene(scene));
}

TEST(SceneFileTest, HandWrittenFormsAndUnknownKeys) {
  const std::string text = R"({"note": "mine", "sources": [
    {"class": "C", "size": 0, "extra": [1, 2],
     "element": {"values": {"color": 4294938624, "on": true}}}]})";
  Scene scene;
  std::string error;
  ASSERT_EQ(ParseScene(text, scene, &error), SceneLoad::Loaded) << error;
  // The text gives no canvas, so this is the width a scene has by default.
  EXPECT_EQ(scene.canvasWidth, 1280u);
  EXPECT_EQ(scene.Sources()[0].name, "C");
  // An unsigned colour is taken by its 32 bits: 4294938624 - 4294967296 = -28672, which is
  // 0xFFFF9000 again.
  EXPECT_EQ(scene.Sources()[0].element->GetInt(u"color"), -28672);
  EXPECT_EQ(scene.Sources()[0].element->GetInt(u"on"), 1);
  const std::string out = SerializeScene(scene);
  // Keys the reader does not know are kept and written back, at the top level and inside a source.
  // The search also relies on the single space the writer puts after a colon.
  EXPECT_NE(out.find("\"note\": \"mine\""), std::string::npos);
  EXPECT_NE(out.find("\"extra\""), std::string::npos);
}

// Several scenes: each keeps its sources and own keys, "current" says which
// runs; one scene named "main" is written in the layout of one scene.
TEST(SceneFileTest, ScenesRoundTripAndOneSceneKeepsTheSingleLayout) {
  const std::string text = R"({"current": "break", "scenes": [
    {"name": "main", "sources": [{"class": "C"}, {"class": "C"}]},
    {"name": "break", "mood": "calm", "sources": [{"name": "b", "class": "D"}]}]})";
  Scene scene;
  std::string error;
  ASSERT_EQ(ParseScene(text, scene, &error), SceneLoad::Loaded) << error;
  ASSERT_EQ(scene.scenes.size(), 2u);
  // "current" is a name in the file but an index in memory: "break" is the second scene, so 1.
  EXPECT_EQ(scene.current, 1u);
  // Sources() follows the current scene: "break" has one source, while "main" has two.
  EXPECT_EQ(scene.Sources().size(), 1u);
  EXPECT_EQ(scene.scenes[0].sources[1].name, "C 2");  // unnamed: unique within their scene
  Scene back;
  ASSERT_EQ(ParseScene(SerializeScene(scene), back, &error), SceneLoad::Loaded) << error;
  EXPECT_EQ(SerializeScene(back), SerializeScene(scene));
  EXPECT_NE(SerializeScene(back).find("\"mood\": \"calm\""), std::string::npos);

  // Read from the "scenes" layout on purpose: the writer picks the layout from what the scene
  // holds, not from the form it was read in.
  Scene one;
  ASSERT_EQ(
      ParseScene(R"({"scenes": [{"name": "main", "sources": [{"class": "C"}]}]})", one, &error),
      SceneLoad::Loaded)
      << error;
  const std::string single = SerializeScene(one);
  EXPECT_EQ(single.find("\"scenes\""), std::string::npos) << single;
  EXPECT_NE(single.find("\"sources\""), std::string::npos) << single;
}

TEST(SceneFileTest, DamagedFilesAreRefusedWithAReason) {
  // Each text is broken in one way: not JSON, a wrong type, a missing class or name, a number past
  // 32 bits (4294967296 is 2^32), a zero canvas width, both layouts at once, no scene or two of
  // one name, a "current" that names none, or a byte that is not UTF-8.
  const char* damaged[] = {
      "",
      "{ not json",
      "[]",
      R"({"sources": {}})",
      R"({"sources": [{"name": "x"}]})",
      R"({"sources": [{"class": "C", "position": [1]}]})",
      R"({"sources": [{"class": "C", "element": {"values": {"k": null}}}]})",
      R"({"sources": [{"class": "C", "element": {"values": {"k": 4294967296}}}]})",
      R"({"sources": [{"class": "C", "element": {"elements": [{"values": {}}]}}]})",
      R"({"canvas": {"width": 0, "height": 10}})",
      R"({"sources": [], "scenes": [{"name": "a"}]})",
      R"({"scenes": []})",
      R"({"scenes": {}})",
      R"({"scenes": [{"sources": []}]})",
      R"({"scenes": [{"name": "a"}, {"name": "a"}]})",
      R"({"scenes": [{"name": "a", "sources": [{"name": "x"}]}]})",
      R"({"scenes": [{"name": "a"}], "current": "b"})",
      R"({"scenes": [{"name": "a"}], "current": 0})",
      "{\"sources\": [{\"class\": \"\xFF\"}]}",
  };
  for (const char* text : damaged) {
    Scene scene;
    // Fresh for each text, so that a reason left by the one before cannot satisfy the check below.
    std::string error;
    EXPECT_EQ(ParseScene(text, scene, &error), SceneLoad::Damaged) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // Nesting beyond the limit is damage, not a deep recursion.
  std::string inner = R"("values": {})";
  // Each pass wraps the text so far in one more element, so the values end up 200 elements deep.
  // The closing brace and bracket match the two opened in front.
  for (int i = 0; i < 200; ++i) inner = R"("elements": [{"name": "n", )" + inner + "}]";
  const std::string deep = R"({"sources": [{"class": "C", "element": {)" + inner + "}}]}";
  Scene scene;
  std::string error;
  EXPECT_EQ(ParseScene(deep, scene, &error), SceneLoad::Damaged);
  // The reason is checked as well, since a slip in the built text would also be reported as
  // Damaged.
  EXPECT_NE(error.find("nested"), std::string::npos) << error;
}

std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Arrays nested depth deep: "[[...]]".
std::string NestedArrays(size_t depth) { return Repeated("[", depth) + Repeated("]", depth); }

// Every value nests at most 64 levels, like elements: deeper is damage,
// found before a deep document is built (100 000 levels overflowed the stack
// in the copy of the document).
TEST(SceneFileTest, NestingBeyondTheLimitIsDamageWhereverItIs) {
  // 65 is the first depth refused; the next test loads 64. The count starts at the value itself,
  // so the objects around it do not use up levels. In the last text the brackets inside the string
  // are no nesting, but counting must go on after it.
  const std::string deep[] = {
      "{\"x\": " + NestedArrays(100000) + "}",
      "{\"sources\": [{\"class\": \"C\", \"x\": " + NestedArrays(10000) + "}]}",
      "{\"sources\": [{\"class\": \"C\", \"x\": " + NestedArrays(65) + "}]}",
      "{\"x\": " + Repeated("{\"a\": ", 65) + "1" + Repeated("}", 65) + "}",
      "{\"x\": \"[[[[\", \"y\": " + NestedArrays(65) + "}",
  };
  for (const std::string& text : deep) {
    Scene scene;
    std::string error;
    // Only the first 80 characters are printed, as the longest text has over 200 000.
    EXPECT_EQ(ParseScene(text, scene, &error), SceneLoad::Damaged) << text.substr(0, 80);
    EXPECT_NE(error.find("nested"), std::string::npos) << error;
  }
}

// What the host writes back grows with what it read, never with the square
// of its nesting (indentation is not repeated for deep values).
TEST(SceneFileTest, ASavedFileStaysWithinASmallMultipleOfWhatWasRead) {
  std::string elements = R"("values": {"k": 1})";
  // Exactly 64 elements deep, the most that still loads.
  for (int i = 0; i < 64; ++i) elements = R"("elements": [{"name": "n", )" + elements + "}]";
  const std::string texts[] = {
      "{\"x\": " + NestedArrays(64) + ", \"y\": \"[[[[\"}",
      "{\"sources\": [{\"class\": \"C\", \"x\": " + NestedArrays(64) + "}]}",
      "{\"sources\": [{\"class\": \"C\", \"x\": " + Repeated("{\"a\": ", 64) + "1" +
          Repeated("}", 64) + "}]}",
      R"({"sources": [{"class": "C", "element": {)" + elements + "}}]}",
  };
  for (const std::string& text : texts) {
    Scene scene;
    std::string error;
    ASSERT_EQ(ParseScene(text, scene, &error), SceneLoad::Loaded) << error;
    const std::string saved = SerializeScene(scene);
    // The first text has 148 characters, so it may grow to 4 * 148 + 1024 = 1616. Two spaces of
    // indentation per level, with each bracket on its own line, would alone take over 8000. The
    // fixed 1024 leaves room for what the writer adds to short files.
    EXPECT_LE(saved.size(), 4 * text.size() + 1024) << saved;
    Scene back;
    // The saved text must itself stay within the nesting limit, and writing it again must change
    // nothing.
    ASSERT_EQ(ParseScene(saved, back, &error), SceneLoad::Loaded) << error;
    EXPECT_EQ(SerializeScene(back), saved);
  }
}

// Unnamed sources are named after their class, numbered from 2 in the order
// of the file; thousands of them load at once (each name used to be looked
// for among all sources for every number tried).
TEST(SceneFileTest, ManyUnnamedSourcesAreNamedInTheirOrder) {
  // The one given name takes "C 3" out of the numbering, so the unnamed sources have to skip it.
  std::string text = R"({"sources": [{"class": "C", "name": "C 3"})";
  for (int i = 0; i < 20000; ++i) text += R"(, {"class": "C"})";
  text += "]}";
  Scene scene;
  std::string error;
  ASSERT_EQ(ParseScene(text, scene, &error), SceneLoad::Loaded) << error;
  ASSERT_EQ(scene.Sources().size(), 20001u);
  EXPECT_EQ(scene.Sources()[1].name, "C");
  EXPECT_EQ(scene.Sources()[2].name, "C 2");
  EXPECT_EQ(scene.Sources()[3].name, "C 4");
  // From index 3 on the number is the index plus one, because "C 3" is skipped: index 3 is "C 4",
  // index 20000 is "C 20001".
  EXPECT_EQ(scene.Sources()[20000].name, "C 20001");
}

}  // namespace
