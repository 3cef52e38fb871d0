// The streamer's queue actions and their undo, on a list of three.
using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;
using Velnor.Queue;

namespace Cantorel.Tests
{
    [TestFixture]
    public class QueueEditorTest
    {
        private EngineSettings settings_;
        private RequestList list_;
        private QueueEditor editor_;

        [SetUp]
        public void SetUp()
        {
            settings_ = new EngineSettings();
            list_ = new RequestList();
            editor_ = new QueueEditor();
            foreach (string song in new[] { "A|a", "B|b", "C|c" })
                ChatRules.Take(song.Split('|')[1], song.Split('|')[0], list_, settings_);
        }

        private string Songs()
        {
            return string.Join(", ", list_.Snapshot().Select(r => r.Song + "|" + r.Viewer));
        }

        private long Id(int position) { return list_.At(position).Id; }

        // The action (with ids by position), what it returns and logs, what
        // the chat hears, the list after it, and what undo then says.
        private static IEnumerable<TestCaseData> Actions()
        {
            object[][] rows = {
                new object[] { QueueProtocol.Next, 0, 0, "", "", QueueProtocol.Done,
                               "companion: \"A\" from a is done, now \"B\"",
                               "now playing \"B\" for b", "B|b, C|c",
                               "bring back \"A\" as the current song" },
                new object[] { QueueProtocol.Next, 1, 0, "", "", QueueProtocol.Done,
                               "companion: \"A\" from a is done, now \"B\"",
                               "now playing \"B\" for b", "B|b, C|c",
                               "bring back \"A\" as the current song" },
                new object[] { QueueProtocol.Next, 2, 0, "", "", QueueProtocol.Gone,
                               "companion: next: the current song changed meanwhile", null,
                               "A|a, B|b, C|c", "" },
                new object[] { QueueProtocol.Remove, 2, 0, "", "", QueueProtocol.Done,
                               "companion: removed #2 \"B\" from b", "removed #2 \"B\"", "A|a, C|c",
                               "bring back \"B\" at #2" },
                new object[] { QueueProtocol.Move, 3, 1, "", "", QueueProtocol.Done,
                               "companion: moved \"C\" from #3 to #1", null, "C|c, A|a, B|b",
                               "move \"C\" back to #3" },
                new object[] { QueueProtocol.Move, 1, 99, "", "", QueueProtocol.Done,
                               "companion: moved \"A\" from #1 to #3", null, "B|b, C|c, A|a",
                               "move \"A\" back to #1" },
                new object[] { QueueProtocol.Move, 2, 2, "", "", QueueProtocol.Done, null, null,
                               "A|a, B|b, C|c", "" },
                new object[] { QueueProtocol.Clear, 0, 0, "", "", QueueProtocol.Done,
                               "companion: cleared the list (3 requests)", "the list is cleared",
                               "", "bring back the 3 cleared requests" },
                new object[] { QueueProtocol.Add, 0, 0, "小明", "D", QueueProtocol.Done,
                               "companion: added #4 \"D\" for 小明", "@小明 added \"D\" at #4",
                               "A|a, B|b, C|c, D|小明", "take back \"D\"" },
                new object[] { QueueProtocol.Add, 0, 0, " ", "D", QueueProtocol.Done,
                               "companion: added #4 \"D\" for local", null,
                               "A|a, B|b, C|c, D|local", "take back \"D\"" },
                new object[] { QueueProtocol.Add, 0, 0, "", "b", QueueProtocol.Duplicate,
                               "companion: add: \"b\" is already in the list", null,
                               "A|a, B|b, C|c", "" },
                new object[] { QueueProtocol.Add, 0, 0, "", "\u0001", QueueProtocol.Empty,
                               "companion: add: the song is empty", null, "A|a, B|b, C|c", "" },
                new object[] { QueueProtocol.Undo, 0, 0, "", "", QueueProtocol.NothingToUndo,
                               "companion: undo: nothing to undo", null, "A|a, B|b, C|c", "" },
                new object[] { 99, 0, 0, "", "", QueueProtocol.Malformed,
                               "companion: an unknown action", null, "A|a, B|b, C|c", "" },
            };
            foreach (object[] r in rows)
                yield return new TestCaseData(r).SetName(
                    string.Format("Action {0} on #{1} to {2} '{3}' '{4}' gives {5}", r));
        }

        [TestCaseSource("Actions")]
        public void EachActionAndItsUndo(int code, int position, int to, string viewer, string song,
                                         int result, string log, string answer, string after,
                                         string undoText)
        {
            string before = Songs();
            long id = position == 0 ? 0 : Id(position);
            QueueOutcome o = editor_.Apply(new QueueAction { Code = code, Id = id, Position = to,
                                                             Viewer = viewer, Song = song },
                                           list_, settings_);
            Assert.AreEqual(result, o.Result, "result");
            Assert.AreEqual(log, o.Log, "log line");
            Assert.AreEqual(answer, o.Answer, "answer");
            Assert.AreEqual(after, Songs(), "list");
            Assert.AreEqual(undoText, editor_.UndoText);
            if (undoText.Length == 0) return;
            Assert.AreEqual(
                QueueProtocol.Done,
                editor_.Apply(new QueueAction { Code = QueueProtocol.Undo }, list_, settings_)
                    .Result);
            Assert.AreEqual(before, Songs(), "undone");
            Assert.AreEqual("", editor_.UndoText);
        }

        [Test]
        public void UndoSkipsWhatIsGoneAndKeepsWhatCameMeanwhile()
        {
            long c = Id(3);
            editor_.Apply(new QueueAction { Code = QueueProtocol.Move, Id = c, Position = 1 },
                          list_, settings_);
            list_.RemoveAt(1);  // C leaves by the chat
            ChatRules.Take("d", "D", list_, settings_);
            QueueOutcome o =
                editor_.Apply(new QueueAction { Code = QueueProtocol.Undo }, list_, settings_);
            Assert.AreEqual(QueueProtocol.Gone, o.Result);
            Assert.AreEqual("companion: undo: \"C\" is no longer in the list", o.Log);
            Assert.AreEqual("A|a, B|b, D|d", Songs());

            editor_.Apply(new QueueAction { Code = QueueProtocol.Clear }, list_, settings_);
            ChatRules.Take("e", "E", list_, settings_);
            o = editor_.Apply(new QueueAction { Code = QueueProtocol.Undo }, list_, settings_);
            Assert.AreEqual("companion: undo: brought back 3 cleared requests", o.Log);
            Assert.AreEqual("A|a, B|b, D|d, E|e", Songs(), "before the newcomer, in their order");
        }

        [Test]
        public void TheStreamersAdditionsPassTheViewerLimitAndUndoUncountsThem()
        {
            settings_.PerViewer = 1;
            int before = list_.TakenToday;
            Assert.AreEqual(
                QueueProtocol.Done,
                editor_
                    .Apply(new QueueAction { Code = QueueProtocol.Add, Viewer = "a", Song = "A2" },
                           list_, settings_)
                    .Result);
            Assert.AreEqual(before + 1, list_.TakenToday);
            editor_.Apply(new QueueAction { Code = QueueProtocol.Undo }, list_, settings_);
            Assert.AreEqual(before, list_.TakenToday);
            settings_.MaxLength = 3;
            QueueOutcome full =
                editor_.Apply(new QueueAction { Code = QueueProtocol.Add, Viewer = "", Song = "Z" },
                              list_, settings_);
            Assert.AreEqual(QueueProtocol.Full, full.Result);
            Assert.AreEqual("companion: add: the list is full (3 songs)", full.Log);
        }

        [Test]
        public void UndoKeepsTheLastFiftySteps()
        {
            for (int i = 0; i < 60; i++)
                editor_.Apply(
                    new QueueAction { Code = QueueProtocol.Move, Id = Id(1), Position = 3 }, list_,
                    settings_);
            int undone = 0;
            while (editor_.Apply(new QueueAction { Code = QueueProtocol.Undo }, list_, settings_)
                       .Result == QueueProtocol.Done)
                undone++;
            Assert.AreEqual(50, undone);
            // Ten of the sixty turns of the list stand.
            Assert.AreEqual("B|b, C|c, A|a", Songs());
        }
    }
}
