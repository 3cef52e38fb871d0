// The settings form's answers: a default shows what the viewers will get in
// the language chosen, and saving keeps it a default so that the chat still
// answers in the language; the streamer's own text is saved as typed.
using System;
using System.IO;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class AnswerRowTest
    {
        private Func<string, string> saved_;
        private string dir_;

        [SetUp]
        public void SetUp()
        {
            saved_ = AnswerTexts.Environment;
            dir_ = Path.Combine(Path.GetTempPath(), "answer-row-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(dir_);
        }

        [TearDown]
        public void TearDown()
        {
            AnswerTexts.Environment = saved_;
            Directory.Delete(dir_, true);
        }

        private static void Lang(string lang)
        {
            AnswerTexts.Environment = name => name == "LANG" ? lang : null;
        }

        private static AnswerRow Row(string name, string fileText)
        {
            SettingKey key = SettingsSchema.Find("answers", name);
            return new AnswerRow(key, fileText ?? key.Default);
        }

        // LANG, the language field, the file's text (null: unset) -> shown, at its default
        [TestCase("zh_CN.UTF-8", "auto", null, "@{viewer} 点歌成功：「{song}」排在第 {position} 位",
                  true)]
        [TestCase("zh_CN.UTF-8", "en-US", null, "@{viewer} added \"{song}\" at #{position}", true)]
        [TestCase("en_US.UTF-8", "auto", null, "@{viewer} added \"{song}\" at #{position}", true)]
        [TestCase("C", "zh-CN", null, "@{viewer} 点歌成功：「{song}」排在第 {position} 位", true)]
        // A language the engine refuses reads as auto there too.
        [TestCase("zh_CN.UTF-8", "fr", null, "@{viewer} 点歌成功：「{song}」排在第 {position} 位",
                  true)]
        // The English default written into the file is still the default.
        [TestCase("zh_CN.UTF-8", "auto", "@{viewer} added \"{song}\" at #{position}",
                  "@{viewer} 点歌成功：「{song}」排在第 {position} 位", true)]
        [TestCase("zh_CN.UTF-8", "auto", "好！{song}", "好！{song}", false)]
        [TestCase("en_US.UTF-8", "auto", "@{viewer} 点歌成功：「{song}」排在第 {position} 位",
                  "@{viewer} 点歌成功：「{song}」排在第 {position} 位", false)]
        public void TheRowShowsWhatTheViewersGet(string lang, string language, string file,
                                                 string shown, bool atDefault)
        {
            Lang(lang);
            AnswerRow row = Row("taken", file);
            Assert.AreEqual(shown, row.Shown(language));
            Assert.AreEqual(atDefault, row.AtDefault);
            // Saved untouched, the file keeps its text.
            Assert.AreEqual(file ?? row.Key.Default, row.FileText(shown));
        }

        [Test]
        public void AnEarlierEnginesDefaultIsADefaultAndEditsAndResetsAreSavedAsMeant()
        {
            Lang("zh_CN.UTF-8");
            AnswerRow song = Row("song", "now playing \"{song}\" for {viewer}");
            Assert.IsTrue(song.AtDefault);
            Assert.AreEqual("正在播放：「{song}」（{requester} 点播）", song.Shown("auto"));
            Assert.AreEqual("now playing \"{song}\" for {viewer}",
                            song.FileText(song.Shown("auto")));

            // Typed over the default: saved as typed, even the default's own words.
            AnswerRow taken = Row("taken", null);
            taken.Edited();
            Assert.AreEqual("@{viewer} 点歌成功：「{song}」排在第 {position} 位",
                            taken.FileText("@{viewer} 点歌成功：「{song}」排在第 {position} 位"));

            // The streamer's own text reset: the file gets the default every
            // engine reads as one.
            AnswerRow full = Row("full", "满了");
            full.Reset();
            Assert.AreEqual("@{viewer} 列表已满（{limit} 首）", full.Shown("auto"));
            Assert.AreEqual(full.Key.Default, full.FileText(full.Shown("auto")));
        }

        // Through the form's editor into the file and back into the engine's
        // settings: under zh_CN with auto the untouched answers speak Chinese.
        [Test]
        public void SavedFromTheFormTheDefaultsStillFollowTheLanguage()
        {
            Lang("zh_CN.UTF-8");
            string path = Path.Combine(dir_, "cantorel.ini");
            const string before = "; mine\n[answers]\nlanguage = auto\nfull = 满了\n" +
                                  "song = now playing \"{song}\" for {viewer}\n";
            File.WriteAllText(path, before);
            var editor = new SettingsEditor(path);
            var texts = new string[SettingsSchema.Keys.Length];
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                string original = editor.Original(key);
                texts[key.Index] = original;
                if (!AnswerRow.Follows(key)) continue;
                var row = new AnswerRow(key, original);
                string field = row.Shown("auto");
                if (key.Name == "duplicate")
                {
                    row.Edited();
                    field = "@{viewer} 已经有了：{song}";
                }
                if (key.Name == "full") row.Reset();
                texts[key.Index] = row.FileText(field);
            }
            foreach (string reason in editor.Check(texts)) Assert.IsNull(reason);
            editor.Save(texts);

            Assert.AreEqual(
                "; mine\n[answers]\nlanguage = auto\nfull = @{viewer} the list is full (" +
                    "{limit} songs)\nsong = now playing \"{song}\" for {viewer}\n" +
                    "duplicate = @{viewer} 已经有了：{song}\n",
                File.ReadAllText(path));
            var problems = new System.Collections.Generic.List<SettingsProblem>();
            EngineSettings s = EngineSettings.Load(path, null, problems);
            Assert.IsEmpty(problems);
            var list = new RequestList();
            var rules = new ChatRules();
            Assert.AreEqual(
                "@bob 点歌成功：「晴天」排在第 1 位",
                rules.Apply(new ChatMessage { Login = "bob", Text = "!sr 晴天" }, list, s).Answer);
            Assert.AreEqual(
                "@bob 已经有了：晴天",
                rules.Apply(new ChatMessage { Login = "bob", Text = "!sr 晴天" }, list, s).Answer);
            Assert.AreEqual("@{viewer} 列表已满（{limit} 首）", s.AnswerFull);
            Assert.AreEqual(
                "正在播放：「晴天」（bob 点播）",
                rules.Apply(new ChatMessage { Login = "carol", Text = "!song" }, list, s).Answer);
        }
    }
}
