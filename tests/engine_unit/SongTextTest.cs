// Songs that hide or turn text round: what is kept, what a twin is, and how
// an overlay line keeps its order.
using System;
using System.Collections.Generic;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class SongTextTest
    {
        // hostile song, as kept
        private static IEnumerable<TestCaseData> Hostile()
        {
            string[][] rows = {
                new[] { "Yes\u200Bterday", "Yesterday" },
                new[] { "Yesterda\u0079\u0301", "Yesterdaý" },  // composed (NFC)
                new[] { "\u200B\u200B", "" },
                new[] { "\u202Eyadretsey", "yadretsey" },
                new[] { "a\u2066b\u2069c\u200Fd\uFEFF", "abcd" },
                new[] { "\u3164", "" },  // a Hangul filler draws nothing
                new[] { "x" + new string('\u0301', 60),
                        "x" + new string('\u0301', SongText.MaxMarks) },
                new[] { "Ti\u1EBFng Vi\u1EC7t", "Tiếng Việt" },  // real marks stay
                new[] { "晴天 \uD83C\uDFB5", "晴天 \uD83C\uDFB5" },
                new[] { "half \uD800 pair", "half  pair" },
            };
            foreach (string[] r in rows) yield return new TestCaseData(r[0], r[1]);
        }

        [TestCaseSource("Hostile")]
        public void HostileSongsAreKeptAsTheyLook(string song, string kept)
        {
            Assert.AreEqual(kept, SongText.Normalise(song));
        }

        [Test]
        public void TwinsAreRefusedAndEmptySongsGetTheUsageAnswer()
        {
            var s = new EngineSettings();
            var list = new RequestList();
            var rules = new ChatRules();
            Func<string, string> say = text =>
            {
                ChatOutcome o =
                    rules.Apply(new ChatMessage { Login = "v" + list.Count, Text = text }, list, s);
                return o == null ? null : o.Answer;
            };
            Assert.AreEqual("@v0 added \"Yesterday\" at #1", say("!sr Yesterday"));
            foreach (string twin in new[] { "Yes\u200Bterday", "ＹＥＳＴＥＲＤＡＹ",
                                            " yesterday\u202E" })
                StringAssert.EndsWith("is already in the list", say("!sr " + twin), twin);
            Assert.AreEqual("@v1 usage: !sr <song>", say("!sr \u200B\u200B"));
            Assert.AreEqual(1, list.Count);
        }

        // An overlay line with right-to-left text: the fields isolated, the
        // format's direction in front; other lines unchanged.
        [TestCase("{position}. {song} - {viewer}", "Yesterday", "bob", "1. Yesterday - bob")]
        [TestCase("{position}. {song} - {viewer}", "שלום", "bob",
                  "\u200E1. \u2068שלום\u2069 - bob")]
        [TestCase("{position}. {song} - {viewer}", "Let It Be", "דוד",
                  "\u200E1. Let It Be - \u2068דוד\u2069")]
        [TestCase("{position}. {song} מאת {viewer}", "שלום", "bob",
                  "\u200F1. \u2068שלום\u2069 מאת bob")]
        public void OverlayLinesKeepTheirOrder(string format, string song, string viewer,
                                               string line)
        {
            var s = new EngineSettings();
            s.LineFormat = format;
            var list = new[] { new Request(song, viewer, DateTime.UtcNow, 1) };
            Assert.AreEqual("#1#\r\n" + line, RecordFormat.Build(list, s, null));
        }
    }
}
