// Answers in the streamer's language: the locale or the setting picks the
// defaults, a text of the streamer's own stays, and the fields name the
// right viewer.
using System;
using System.Collections.Generic;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class AnswerLanguageTest
    {
        private Func<string, string> saved_;

        [SetUp]
        public void SetUp() { saved_ = AnswerTexts.Environment; }

        [TearDown]
        public void TearDown() { AnswerTexts.Environment = saved_; }

        private static void Locale(string lcAll, string lang)
        {
            AnswerTexts.Environment = name => name == "LC_ALL" ? lcAll
                                              : name == "LANG" ? lang
                                                               : null;
        }

        // LC_ALL, LANG, language, the file's "taken" (null: unset) -> the answer
        [TestCase(null, "zh_CN.UTF-8", "auto", null, "@bob 点歌成功：「晴天」排在第 1 位")]
        [TestCase(null, "zh_TW.UTF-8", "auto", null, "@bob 点歌成功：「晴天」排在第 1 位")]
        [TestCase(null, "en_US.UTF-8", "auto", null, "@bob added \"晴天\" at #1")]
        [TestCase(null, null, "auto", null, "@bob added \"晴天\" at #1")]
        [TestCase("C.UTF-8", "zh_CN.UTF-8", "auto", null, "@bob added \"晴天\" at #1")]
        [TestCase(null, "zh_CN.UTF-8", "en-US", null, "@bob added \"晴天\" at #1")]
        [TestCase(null, "C", "zh-CN", null, "@bob 点歌成功：「晴天」排在第 1 位")]
        [TestCase(null, "zh_CN.UTF-8", "auto", "@{viewer} added \"{song}\" at #{position}",
                  "@bob 点歌成功：「晴天」排在第 1 位")]
        [TestCase(null, "zh_CN.UTF-8", "auto", "好！{song}", "好！晴天")]
        public void TheLanguageOrTheStreamersOwnText(string lcAll, string lang, string language,
                                                     string taken, string answer)
        {
            Locale(lcAll, lang);
            var s = new EngineSettings();
            Assert.IsTrue(s.Take(SettingsSchema.Find("answers", "language"), language));
            if (taken != null) s.AnswerTaken = taken;
            ChatOutcome o = new ChatRules().Apply(
                new ChatMessage { Login = "bob", Text = "!sr 晴天" }, new RequestList(), s);
            Assert.AreEqual(answer, o.Answer);
        }

        [Test]
        public void EveryAnswerSpeaksChineseAndTheLanguageIsChecked()
        {
            foreach (SettingKey key in SettingsSchema.Keys)
                if (key.Section == "answers" && key.Name != "language")
                    Assert.IsNotNull(AnswerTexts.ChineseOf(key.Name), key.Name);
            object value;
            Assert.IsNotNull(SettingsSchema.Find("answers", "language").Parse("fr", out value));
        }

        // {viewer} is who asked; the current song's requester is {requester}.
        // A settings file of an earlier engine that holds its default for the
        // song answer gets today's meaning.
        [TestCase("now playing \"{song}\" for {viewer}", "!song", "now playing \"A\" for alice")]
        [TestCase("{viewer}: \"{song}\" ({requester})", "!song", "carol: \"A\" (alice)")]
        [TestCase(null, "!queue", "up next: 2. B")]
        public void FieldsNameWhoAskedAndWhoRequested(string song, string text, string answer)
        {
            Locale(null, "C");
            var s = new EngineSettings();
            if (song != null) s.AnswerSong = song;
            var list = new RequestList();
            ChatRules.Take("alice", "A", list, s);
            ChatRules.Take("bob", "B", list, s);
            var rules = new ChatRules();
            Assert.AreEqual(
                answer,
                rules.Apply(new ChatMessage { Login = "carol", Text = text }, list, s).Answer);
            s.AnswerQueue = "@{viewer} {songs}";
            Assert.AreEqual(
                "@carol 2. B",
                rules.Apply(new ChatMessage { Login = "carol", Text = "!queue" }, list, s).Answer);
        }
    }
}
