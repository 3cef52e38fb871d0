// The saved list's paid marks (a super chat's price): kept with their
// request, read back, ignored as comments by an engine that keeps none; a
// mark out of place is left out, never damage.
using System;
using System.Linq;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class SavedQueueTest
    {
        private static readonly DateTime T = new DateTime(2027, 1, 3, 0, 0, 0, DateTimeKind.Utc);

        [Test]
        public void APaidMarkStaysWithItsRequestAndAnOlderEngineSkipsIt()
        {
            var q = new SavedQueue();
            foreach (string song in new[] { "A", "B", "C" })
                q.Requests.Add(
                    new Request(song, "v" + song, T, 0, RequestOrigin.Chat, "bilibili:1"));
            q.Paid[1] = 30;
            q.Paid[2] = 0;
            q.UndoLines.Add(UndoHistory.Prefix + "x");
            string text = q.Encode();
            string problem;
            SavedQueue back = SavedQueue.Decode(text, out problem);
            Assert.IsNull(problem);
            Assert.AreEqual(
                "1:30 2:0",
                string.Join(" ", back.Paid.OrderBy(p => p.Key).Select(p => p.Key + ":" + p.Value)));
            Assert.AreEqual(text, back.Encode(), "written back the same");

            // An engine that keeps no paid marks skips the lines as comments:
            // what is left is the list as it wrote it.
            string[] lines = text.Split('\n');
            string[] marks = lines.Where(l => l.StartsWith("#paid")).ToArray();
            Assert.AreEqual(2, marks.Length);
            var unpaid = new SavedQueue();
            unpaid.Requests.AddRange(q.Requests);
            unpaid.UndoLines.AddRange(q.UndoLines);
            Assert.AreEqual(unpaid.Encode(),
                            string.Join("\n", lines.Where(l => !l.StartsWith("#paid"))));
        }

        // Marks out of place or unreadable are left out and counted (the
        // engine logs them); the list itself reads.
        [TestCase("#paid\t5\nrequest\t1\tbob\tA\n", "", 1)]
        [TestCase("request\t1\tbob\tA\n#paid\t5\n#paid\t6\n", "0:5", 1)]
        [TestCase("request\t1\tbob\tA\nclosed\n#paid\t5\n", "", 1)]
        [TestCase("request\t1\tbob\tA\n#paid\t-5\n", "", 1)]
        [TestCase("request\t1\tbob\tA\n#paid\t1000000\n", "", 1)]
        [TestCase("request\t1\tbob\tA\n#paid\tfive\n", "", 1)]
        [TestCase("request\t1\tbob\tA\n#paid\t\nrequest\t2\tann\tB\n#paid\t8\n", "1:8", 1)]
        public void AMarkOutOfPlaceOrUnreadableIsLeftOut(string body, string paid, int unread)
        {
            string problem;
            SavedQueue q = SavedQueue.Decode("cantorel-queue\t1\n" + body, out problem);
            Assert.IsNull(problem);
            Assert.AreEqual(paid, string.Join(" ", q.Paid.Select(p => p.Key + ":" + p.Value)));
            Assert.AreEqual(unread, q.UnreadPaid);
        }
    }
}
