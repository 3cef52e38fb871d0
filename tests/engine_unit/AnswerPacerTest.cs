// The pace of the answers without a server: the allowance in any span, the
// queue and its bound, merging of waiting answers, repeats made distinct,
// the hold after a rate-limit notice, and answers cut to a line.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class AnswerPacerTest
    {
        // Runs the pacer as the client does (Due whenever NextDueMs says)
        // until nothing waits: every line with the time it left.
        private static List<KeyValuePair<long, string>> Drain(AnswerPacer p, long from)
        {
            var sent = new List<KeyValuePair<long, string>>();
            long now = from;
            for (int guard = 0; guard < 10000 && p.Waiting > 0; guard++)
            {
                foreach (string line in p.Due(now))
                    sent.Add(new KeyValuePair<long, string>(now, line));
                long next = p.NextDueMs(now);
                if (next >= 0) now = Math.Max(now, next);
            }
            return sent;
        }

        private static int MostInAnySpan(IEnumerable<long> times, long span)
        {
            long[] t = times.OrderBy(x => x).ToArray();
            int most = 0;
            for (int i = 0, j = 0; j < t.Length; j++)
            {
                while (t[j] - t[i] >= span) i++;
                most = Math.Max(most, j - i + 1);
            }
            return most;
        }

        [TestCase(4, 8000, 10, new long[] { 0, 0, 0, 0, 8000, 8000, 8000, 8000, 16000, 16000 })]
        [TestCase(20, 32000, 22, new long[] { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 32000, 32000 })]
        public void AnswersThatCannotMergeLeaveWithinTheAllowance(int lines, long span, int count,
                                                                  long[] times)
        {
            var p = new AnswerPacer(lines, span);
            for (int i = 0; i < count; i++) p.Add("answer number " + i);
            List<KeyValuePair<long, string>> sent = Drain(p, 0);
            CollectionAssert.AreEqual(times, sent.Select(s => s.Key).ToArray());
            CollectionAssert.AreEqual(Enumerable.Range(0, count).Select(i => "answer number " + i),
                                      sent.Select(s => s.Value));
        }

        // Answers arriving at random moments over ten minutes: never more
        // than the allowance in any span, each one sent (merged or alone).
        [TestCase(4, 8000)]
        [TestCase(20, 32000)]
        public void NoSpanEverHoldsMoreThanTheAllowance(int lines, long span)
        {
            var random = new Random(7);
            var p = new AnswerPacer(lines, span);
            var sent = new List<KeyValuePair<long, string>>();
            long now = 0;
            int added = 0;
            while (now < 600000 || p.Waiting > 0)
            {
                if (now < 600000 && random.Next(3) == 0)
                {
                    p.Add("@v" + added + " added \"song " + added + "\" at #" + (added + 1));
                    added++;
                }
                foreach (string line in p.Due(now))
                    sent.Add(new KeyValuePair<long, string>(now, line));
                now += random.Next(1, 700);
            }
            Assert.LessOrEqual(MostInAnySpan(sent.Select(s => s.Key), span), lines);
            string all = string.Join("\n", sent.Select(s => s.Value)).Replace(":", " ");
            for (int i = 0; i < added; i++) StringAssert.Contains("@v" + i + " ", all + " ");
            Assert.AreEqual(0, p.TakeDropped());
        }

        [TestCase(new[] { "@a added \"x\" at #4", "@b added \"y\" at #5", "@c added \"z\" at #6" },
                  new[] { "@a @b @c: added at #4, #5, #6" })]
        [TestCase(new[] { "@a you have reached the limit of 2 requests in the list",
                          "@b you have reached the limit of 2 requests in the list" },
                  new[] { "@a @b: you have reached the limit of 2 requests in the list" })]
        // Only answers that say the same merge; the others keep their order.
        [TestCase(new[] { "@a added \"x\" at #4", "@b \"x\" is already in the list",
                          "@c added \"z\" at #5", "@d \"z\" is already in the list" },
                  new[] { "@a @c: added at #4, #5", "@b \"x\" is already in the list",
                          "@d \"z\" is already in the list" })]
        [TestCase(new[] { "the list is cleared", "now playing \"x\" for a" },
                  new[] { "the list is cleared", "now playing \"x\" for a" })]
        // The same words to no one in particular, asked twice: said once.
        [TestCase(
            new[] { "now playing \"x\" for a", "@b added \"y\" at #2", "now playing \"x\" for a" },
            new[] { "now playing \"x\" for a", "@b added \"y\" at #2" })]
        public void AnswersThatWaitTogetherMerge(string[] waiting, string[] lines)
        {
            var p = new AnswerPacer(1, 1000);
            foreach (string w in waiting) p.Add(w);
            CollectionAssert.AreEqual(lines, Drain(p, 0).Select(s => s.Value));
        }

        [Test]
        public void MergedLinesStayWithinTheBudget()
        {
            var p = new AnswerPacer(1, 1000) { Budget = 120 };
            for (int i = 1; i <= 50; i++) p.Add("@viewer" + i + " added \"song\" at #" + i);
            List<string> lines = Drain(p, 0).Select(s => s.Value).ToList();
            Assert.Greater(lines.Count, 3);
            foreach (string line in lines)
                Assert.LessOrEqual(Encoding.UTF8.GetByteCount(line), 120, line);
            string all = string.Join(" ", lines) + " ";
            for (int i = 1; i <= 50; i++)
            {
                StringAssert.Contains("@viewer" + i + " ", all.Replace(":", " "));
                StringAssert.Contains("#" + i, all);
            }
        }

        [Test]
        public void PastTheBoundTheOldestAreDroppedAndCounted()
        {
            var p = new AnswerPacer(1, 1000);
            for (int i = 0; i < AnswerPacer.MaxWaiting + 15; i++) p.Add("news " + i);
            Assert.AreEqual(AnswerPacer.MaxWaiting, p.Waiting);
            Assert.AreEqual(15, p.TakeDropped());
            Assert.AreEqual(0, p.TakeDropped());
            Assert.AreEqual("news 15", p.Due(0).Single());
        }

        [Test]
        public void ARepeatWithinThirtySecondsIsMadeDistinct()
        {
            var p = new AnswerPacer(20, 32000) { DistinctRepeats = true };
            p.Add("the list is cleared");
            Assert.AreEqual("the list is cleared", p.Due(0).Single());
            p.Add("the list is cleared");
            Assert.AreEqual("the list is cleared (2)", p.Due(1000).Single());
            p.Add("the list is cleared");
            Assert.AreEqual("the list is cleared (3)", p.Due(2000).Single());
            p.Add("the list is cleared");
            Assert.AreEqual("the list is cleared", p.Due(31000).Single());
            // Elsewhere the same words go as they are.
            var irc = new AnswerPacer(4, 8000);
            irc.Add("same");
            Assert.AreEqual("same", irc.Due(0).Single());
            irc.Add("same");
            Assert.AreEqual("same", irc.Due(1).Single());
        }

        [Test]
        public void ARateLimitNoticeHoldsEveryAnswerForASpan()
        {
            var p = new AnswerPacer(20, 32000);
            p.HoldOff(5000);
            p.Add("later");
            CollectionAssert.IsEmpty(p.Due(6000));
            Assert.AreEqual(37000, p.NextDueMs(6000));
            Assert.AreEqual("later", p.Due(37000).Single());
        }

        private static string Repeat(string s, int n)
        {
            return string.Concat(Enumerable.Repeat(s, n));
        }

        // A long song gives way first: its position and the ending stay; the
        // cut never splits a character or a surrogate pair.
        [TestCase("@v added \"{0}\" at #1", "晴", 163, 300, "…\" at #1")]
        [TestCase("@v added \"{0}\" at #12", "🎵", 100, 201, "…\" at #12")]
        [TestCase("up next: {0}", "ab", 300, 100, "…")]
        public void AnswersAreCutKeepingTheirEnding(string template, string unit, int count,
                                                    int budget, string ending)
        {
            string text = string.Format(template, Repeat(unit, count));
            string cut = LineFit.Fit(text, budget);
            Assert.LessOrEqual(Encoding.UTF8.GetByteCount(cut), budget);
            Assert.Greater(Encoding.UTF8.GetByteCount(cut), budget - 8);
            StringAssert.EndsWith(ending, cut);
            StringAssert.StartsWith(template.Substring(0, template.IndexOf('{')), cut);
            foreach (char c in cut.Replace("…", ""))
                if (char.IsSurrogate(c)) Assert.IsTrue(cut.Contains("🎵"));
            Assert.AreEqual(0, cut.Replace("🎵", "").Count(char.IsSurrogate));
            Assert.AreEqual("short \"x\" at #1", LineFit.Fit("short \"x\" at #1", budget));
        }
    }
}
