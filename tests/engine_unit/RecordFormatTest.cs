// The shared record's text: the song list's header and lines, the caps on
// lines and units, and the settings form with its fourteen fields.
using System;
using System.Linq;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class RecordFormatTest
    {
        private static Request[] Songs(int n, string song = "S{0}")
        {
            return Enumerable.Range(1, n)
                .Select(i => new Request(string.Format(song, i), "v" + i, DateTime.UtcNow, i))
                .ToArray();
        }

        private static string Lines(params string[] lines) { return string.Join("\r\n", lines); }

        // Song count, maxLines, currentLineFormat, the text.
        [TestCase(0, 0, "", "#0#")]
        [TestCase(2, 0, "", "#2#\r\n1. S1 - v1\r\n2. S2 - v2")]
        [TestCase(2, 0, "▶ {song}", "#2#\r\n▶ S1\r\n2. S2 - v2")]
        [TestCase(4, 3, "", "#4#\r\n1. S1 - v1\r\n2. S2 - v2\r\n+2 more")]
        [TestCase(4, 1, "", "#4#\r\n1. S1 - v1")]
        [TestCase(3, 3, "", "#3#\r\n1. S1 - v1\r\n2. S2 - v2\r\n3. S3 - v3")]
        public void TheListsLines(int songs, int maxLines, string current, string text)
        {
            var s = new EngineSettings { MaxLines = maxLines, CurrentLineFormat = current };
            Assert.AreEqual(text, RecordFormat.Build(Songs(songs), s, null));
        }

        [Test]
        public void AtMostSixtyThreeSongsAndWholeLinesWithinTheRecord()
        {
            var s = new EngineSettings();
            string many = RecordFormat.Build(Songs(100), s, null);
            string[] lines = many.Split(new[] { "\r\n" }, StringSplitOptions.None);
            Assert.AreEqual("#100#", lines[0]);
            Assert.AreEqual(1 + 62 + 1, lines.Length);
            Assert.AreEqual("+38 more", lines.Last());

            string longSongs = RecordFormat.Build(Songs(30, new string('歌', 60) + "{0}"), s, null);
            Assert.LessOrEqual(longSongs.Length, RecordFormat.MaxUnits);
            lines = longSongs.Split(new[] { "\r\n" }, StringSplitOptions.None);
            int shown = lines.Length - 2;
            Assert.AreEqual("+" + (30 - shown) + " more", lines.Last());
            for (int i = 1; i <= shown; i++)
                StringAssert.StartsWith(i + ". " + new string('歌', 60) + i + " - v", lines[i]);
            Assert.Greater(longSongs.Length + 2 + lines[1].Length, RecordFormat.MaxUnits,
                           "one more line would not have fitted");
        }

        [Test]
        public void LineBreaksInALineBecomeBlanks()
        {
            var s = new EngineSettings { LineFormat = "{song}\r\n{viewer}" };
            var list = new[] { new Request("a\nb", "x\ry", DateTime.UtcNow, 1) };
            Assert.AreEqual("#1#\r\na b  x y", RecordFormat.Build(list, s, null));
        }

        [Test]
        public void TheSettingsFormCarriesTheStyleBeforeTheList()
        {
            var s = new EngineSettings { Hotkey = 113 };
            Assert.IsTrue(RecordFormat.PublishesSettings(s));
            s.Style.FontSize = 30;
            var reported = new SourceStyle { Font = "Noto Sans CJK SC", Color = -1, Bold = 1 };
            var list = new[] { new Request("A|B", "v", DateTime.UtcNow, 1) };
            Assert.AreEqual(
                "Set|Noto Sans CJK SC|30|-1|100|-16777216|0|1|0|0|0|2|-8355712|100|113|#1#\r\n" +
                    "1. A\uFF5CB - v",
                RecordFormat.Build(list, s, reported));
            // Without a reported style the source's own defaults fill the fields.
            s.Style.Font = "bad|font";
            StringAssert.StartsWith(
                "Set|宋体|30|-28672|100|-16777216|0|0|0|0|0|2|-8355712|100|113|#1#",
                RecordFormat.Build(list, s, null));
            s.Hotkey = 0;
            Assert.IsFalse(RecordFormat.PublishesSettings(s));
            Assert.AreEqual("#1#\r\n1. A|B - v", RecordFormat.Build(list, s, null));
        }
    }
}
