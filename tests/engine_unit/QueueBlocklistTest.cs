// The blocklist between the engine and the companion: the Block and Unblock
// actions as they travel and as the engine applies them, and the blocks as
// the snapshot carries them.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using NUnit.Framework;
using Velnor.Queue;

namespace Cantorel.Tests
{
    [TestFixture]
    public class QueueBlocklistTest
    {
        private static readonly string Long = new string('x', QueueProtocol.MaxFieldLength);

        // What a Block payload parses to: "song|text", "word|text", or null.
        [TestCase("song\tBaby Shark", "song|Baby Shark")]
        [TestCase("word\tremix", "word|remix")]
        [TestCase("word\t晴天", "word|晴天")]
        [TestCase("song\t", null)]       // empty
        [TestCase("song", null)]         // no text
        [TestCase("", null)]             // nothing
        [TestCase("artist\tX", null)]    // no such kind
        [TestCase("Song\tX", null)]      // kinds are exact
        [TestCase("song\tA\tB", null)]   // a field too many
        [TestCase("song\tx", "song|x")]  // the shortest
        public void BlockActionsParse(string payload, string expected)
        {
            foreach (int code in new[] { QueueProtocol.Block, QueueProtocol.Unblock })
            {
                QueueAction a = QueueAction.Parse(code, payload);
                Assert.AreEqual(expected, a == null ? null : (a.Word ? "word|" : "song|") + a.Song,
                                payload);
                if (a == null) continue;
                Assert.AreEqual(code, a.Code);
                // What the companion sends reads back the same.
                QueueAction back = QueueAction.Parse(code, a.Payload());
                Assert.AreEqual(new object[] { a.Word, a.Song },
                                new object[] { back.Word, back.Song });
            }
        }

        [Test]
        public void BlockTextsAreBoundedAndCleanedOnTheWay()
        {
            Assert.IsNotNull(QueueAction.Parse(QueueProtocol.Block, "song\t" + Long));
            Assert.IsNull(QueueAction.Parse(QueueProtocol.Block, "song\t" + Long + "x"));
            Assert.IsNull(QueueAction.Parse(QueueProtocol.Unblock + 1, "song\tx"), "no code 11");
            // A tab or a line break in the companion's text cannot add a field.
            var a = new QueueAction { Code = QueueProtocol.Block, Word = true, Song = "a\tb\nc" };
            Assert.AreEqual("word\ta b c", a.Payload());
        }

        private static QueueSnapshot WithBlocks()
        {
            var s = new QueueSnapshot();
            s.Blocks.Add(new QueueBlock { Text = "Baby Shark", InSettings = true });
            s.Blocks.Add(new QueueBlock { Text = "remix", Word = true, InSettings = true });
            s.Blocks.Add(new QueueBlock { Text = "江南Style" });
            s.Blocks.Add(new QueueBlock { Text = "live", Word = true });
            s.BlocksTotal = 4;
            s.Entries.Add(new QueueEntry { Id = 1, TimeMs = 1, Viewer = "小明", Song = "晴天" });
            return s;
        }

        private static string Blocks(QueueSnapshot s)
        {
            return string.Join(", ",
                               s.Blocks.Select(b => (b.Word ? "word " : "song ") +
                                                    (b.InSettings ? "ini " : "list ") + b.Text));
        }

        [Test]
        public void TheSnapshotCarriesTheBlocks()
        {
            string error;
            QueueSnapshot back = QueueSnapshot.Parse(WithBlocks().Encode(), out error);
            Assert.IsNull(error);
            Assert.AreEqual(
                "song ini Baby Shark, word ini remix, song list 江南Style, word list live",
                Blocks(back));
            Assert.AreEqual(4, back.BlocksTotal);
            Assert.AreEqual(0, back.DroppedBlocks);
            Assert.AreEqual("晴天", back.Entries.Single().Song);
            // A snapshot without blocks (an engine before them) reads with none.
            string old = string.Join(
                "\n", new QueueSnapshot().Encode().Split('\n').Where(l => !l.StartsWith("blocks")));
            Assert.AreEqual(0, QueueSnapshot.Parse(old, out error).Blocks.Count, error);
        }

        // A block line that does not read is left out with the reason; the
        // rest of the snapshot is shown.
        [TestCase("block\tsong\tini\t", "line 7: a block that does not read")]
        [TestCase("block\tartist\tini\tX", "line 7: a block that does not read")]
        [TestCase("block\tsong\tdisk\tX", "line 7: a block that does not read")]
        [TestCase("block\tsong\tini", "line 7: a block that does not read")]
        [TestCase("block\tsong\tini\tX\tY", "line 7: a block that does not read")]
        [TestCase("blocks\t-1", "line 7: a count of blocks that does not read")]
        [TestCase("blocks\tmany", "line 7: a count of blocks that does not read")]
        public void AMalformedBlockLineIsLeftOut(string line, string why)
        {
            string text = WithBlocks().Encode();
            string[] lines = text.Split('\n');
            lines[6] = line;  // the "blocks" line, after the six the snapshot starts with
            string error;
            QueueSnapshot back = QueueSnapshot.Parse(string.Join("\n", lines), out error);
            Assert.IsNull(error);
            Assert.AreEqual(1, back.DroppedBlocks);
            Assert.AreEqual(why, back.DroppedWhy);
            Assert.AreEqual(1, back.Entries.Count, "the queue is still shown");
            Assert.AreEqual(4, back.Blocks.Count, "the other blocks are shown");
        }

        [Test]
        public void ALongBlocklistIsCutToWhatASnapshotCarries()
        {
            var s = new QueueSnapshot();
            for (int i = 0; i < QueueProtocol.MaxBlocks + 10; i++)
                s.Blocks.Add(new QueueBlock { Text = "song " + i });
            s.BlocksTotal = s.Blocks.Count;
            string error;
            QueueSnapshot back = QueueSnapshot.Parse(s.Encode(), out error);
            Assert.AreEqual(QueueProtocol.MaxBlocks, back.Blocks.Count);
            Assert.AreEqual(QueueProtocol.MaxBlocks + 10, back.BlocksTotal, "the rest is counted");
            Assert.AreEqual(0, back.DroppedBlocks);

            // Long texts stop at the characters' budget.
            s.Blocks.Clear();
            for (int i = 0; i < 300; i++) s.Blocks.Add(new QueueBlock { Text = Long });
            back = QueueSnapshot.Parse(s.Encode(), out error);
            Assert.AreEqual(QueueProtocol.MaxBlockChars / QueueProtocol.MaxFieldLength,
                            back.Blocks.Count, "by the budget, not the count");

            // A sender that ignores the bound: the companion drops the rest.
            var b = new StringBuilder(new QueueSnapshot().Encode());
            for (int i = 0; i <= QueueProtocol.MaxBlocks; i++)
                b.Append("block\tword\tlist\tw").Append(i).Append('\n');
            back = QueueSnapshot.Parse(b.ToString(), out error);
            Assert.AreEqual(QueueProtocol.MaxBlocks, back.Blocks.Count);
            Assert.AreEqual(1, back.DroppedBlocks);
            StringAssert.EndsWith("more blocks than a snapshot carries", back.DroppedWhy);
        }

        // ---- the engine's side ---------------------------------------------------

        private EngineSettings settings_;
        private RequestList list_;
        private QueueEditor editor_;

        [SetUp]
        public void SetUp()
        {
            settings_ = new EngineSettings();
            settings_.BlockedSongs = new[] { "Baby Shark" };
            settings_.BlockedWords = new[] { "remix" };
            list_ = new RequestList();
            editor_ = new QueueEditor();
            ChatRules.Take("a", "A", list_, settings_);
        }

        private QueueOutcome Apply(int code, bool word, string text)
        {
            return editor_.Apply(new QueueAction { Code = code, Word = word, Song = text }, list_,
                                 settings_);
        }

        private string Refused(string song)
        {
            ChatOutcome o = ChatRules.Take("file", song, list_, settings_);
            return o.Taken == null ? o.Answer : null;
        }

        // What a Block or Unblock returns and logs, on a list that blocks the
        // settings' "Baby Shark" and "remix".
        [TestCase(true, false, "Gangnam Style", QueueProtocol.Done,
                  "companion: blocked the song \"Gangnam Style\"")]
        [TestCase(true, true, "Live", QueueProtocol.Done, "companion: blocked the word \"Live\"")]
        [TestCase(true, false, "  BABY   shark ", QueueProtocol.Duplicate,
                  "companion: block: the song \"BABY shark\" is blocked already")]
        [TestCase(true, true, "ＲＥＭＩＸ", QueueProtocol.Duplicate,
                  "companion: block: the word \"ＲＥＭＩＸ\" is blocked already")]
        [TestCase(true, false, "\u200B\u0001 ", QueueProtocol.Empty,
                  "companion: block: the song is empty")]
        [TestCase(false, false, "Baby Shark", QueueProtocol.InSettings,
                  "companion: unblock: the song \"Baby Shark\" is blocked in cantorel.ini")]
        [TestCase(false, true, "remix", QueueProtocol.InSettings,
                  "companion: unblock: the word \"remix\" is blocked in cantorel.ini")]
        [TestCase(false, false, "Yesterday", QueueProtocol.NotBlocked,
                  "companion: unblock: the song \"Yesterday\" is not blocked")]
        [TestCase(false, true, "\u200B", QueueProtocol.Empty,
                  "companion: unblock: the word is empty")]
        public void BlockAndUnblock(bool block, bool word, string text, int result, string log)
        {
            QueueOutcome o = Apply(block ? QueueProtocol.Block : QueueProtocol.Unblock, word, text);
            Assert.AreEqual(result, o.Result);
            Assert.AreEqual(log, o.Log);
            Assert.IsNull(o.Answer, "the chat is not told");
            Assert.AreEqual("", editor_.UndoText, "no undo step, as the chat's blocks");
        }

        // A block from the companion is the chat's: the same folding keeps out
        // the chat's and the request file's requests, and the chat's !unblock
        // lifts a song blocked in the companion.
        [Test]
        public void ACompanionsBlockKeepsOutWhatTheChatsBlockWould()
        {
            Assert.AreEqual(QueueProtocol.Done,
                            Apply(QueueProtocol.Block, false, "Gangnam Style").Result);
            Assert.AreEqual(QueueProtocol.Done, Apply(QueueProtocol.Block, true, "Live").Result);
            StringAssert.EndsWith("cannot be requested here", Refused("ＧＡＮＧＮＡＭ  style"));
            StringAssert.EndsWith("cannot be requested here", Refused("Yesterday (live)"));
            Assert.AreEqual("request refused (blocked: the word \"Live\"): \"Hey LIVE\" from file",
                            ChatRules.Take("file", "Hey LIVE", list_, settings_).Log);
            Assert.AreEqual(new[] { "Gangnam Style" }, list_.Blocked.ToArray());
            Assert.AreEqual(new[] { "Live" }, list_.BlockedWords.ToArray());

            // Kept with the list.
            var saved = new SavedQueue();
            saved.Blocked.AddRange(list_.Blocked);
            saved.BlockedWords.AddRange(list_.BlockedWords);
            string problem;
            SavedQueue back = SavedQueue.Decode(saved.Encode(), out problem);
            Assert.IsNull(problem);
            Assert.AreEqual(new[] { "Gangnam Style" }, back.Blocked.ToArray());
            Assert.AreEqual(new[] { "Live" }, back.BlockedWords.ToArray());
            SavedQueue.Decode("cantorel-queue\t1\nblockedWord\t\u0001\n", out problem);
            Assert.AreEqual("line 2: a blocked word that cannot be read", problem);

            // Unblocked on the folded form; a word from the companion stays
            // until the companion unblocks it.
            Assert.AreEqual(QueueProtocol.Done,
                            Apply(QueueProtocol.Unblock, false, "gangnam STYLE").Result);
            Assert.AreEqual(QueueProtocol.Done, Apply(QueueProtocol.Unblock, true, "LIVE").Result);
            Assert.IsNull(Refused("Gangnam Style"));
            Assert.IsNull(Refused("Yesterday (live)"));
        }

        [Test]
        public void TheBlocklistHasABound()
        {
            for (int i = 0; i < RequestList.MostBlocked; i++) list_.BlockedWords.Add("w" + i);
            QueueOutcome o = Apply(QueueProtocol.Block, true, "one more");
            Assert.AreEqual(QueueProtocol.Full, o.Result);
            Assert.AreEqual("companion: block: the list of blocked words is full (1000)", o.Log);
            Assert.AreEqual(QueueProtocol.Done, Apply(QueueProtocol.Block, false, "a song").Result,
                            "songs have their own");
        }
    }
}
