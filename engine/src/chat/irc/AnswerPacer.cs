// The pace of the engine's answers: what the chat server allows an account
// (a number of lines in any span of time), a queue for what must wait, and
// merging of the answers that wait, so that a flood of requests gets every
// viewer answered without getting the engine disconnected or kicked. Pure:
// the caller gives the time and sends what Due returns.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;
using System.Text.RegularExpressions;

namespace Cantorel
{
    internal sealed class AnswerPacer
    {
        // Answers waiting beyond this are the oldest news: dropped first.
        // Waiting answers merge into few lines, so a queue this long still
        // leaves within a span or two.
        public const int MaxWaiting = 200;
        // An identical line within this span is refused by some servers
        // (Twitch): it is made distinct.
        public const long RepeatSpanMs = 30000;

        private readonly LinkedList<string> waiting_ = new LinkedList<string>();
        private readonly LinkedList<long> sentTimes_ = new LinkedList<long>();
        private readonly LinkedList<KeyValuePair<long, string>> sentLines_ =
            new LinkedList<KeyValuePair<long, string>>();
        private int lines_;
        private long spanMs_;
        private long heldUntil_ = long.MinValue;
        private int dropped_;

        // At most `lines` lines leave in any `spanMs`.
        public AnswerPacer(int lines, long spanMs) { SetAllowance(lines, spanMs); }

        public void SetAllowance(int lines, long spanMs)
        {
            lines_ = Math.Max(1, lines);
            spanMs_ = Math.Max(1, spanMs);
        }

        public int Lines
        {
            get {
                return lines_;
            }
        }
        public long SpanMs
        {
            get {
                return spanMs_;
            }
        }

        // Lines that are never sent twice within RepeatSpanMs (Twitch drops them).
        public bool DistinctRepeats { get; set; }

        // The bytes a line may take; merged lines stay within it.
        public int Budget { get; set; } = 400;

        public int Waiting
        {
            get {
                return waiting_.Count;
            }
        }

        // Answers dropped since the last call, for the log.
        public int TakeDropped()
        {
            int n = dropped_;
            dropped_ = 0;
            return n;
        }

        public void Add(string text)
        {
            if (string.IsNullOrEmpty(text)) return;
            // An answer to no one in particular ("now playing ...") that
            // waits already answers this asker too.
            if (!Addressed.IsMatch(text) && waiting_.Contains(text)) return;
            waiting_.AddLast(text);
            while (waiting_.Count > MaxWaiting)
            {
                waiting_.RemoveFirst();
                dropped_++;
            }
        }

        // The server said the engine sends too fast: nothing leaves for a
        // whole span.
        public void HoldOff(long nowMs) { heldUntil_ = nowMs + spanMs_; }

        // The lines that may leave now, in order; answers that waited
        // together are merged into as few lines as the budget allows.
        public List<string> Due(long nowMs)
        {
            var due = new List<string>();
            Forget(nowMs);
            while (waiting_.Count > 0 && nowMs >= heldUntil_ && sentTimes_.Count < lines_)
            {
                string line = Distinct(Merge(), nowMs);
                sentTimes_.AddLast(nowMs);
                sentLines_.AddLast(new KeyValuePair<long, string>(nowMs, line));
                due.Add(line);
            }
            return due;
        }

        // When Due may give a line next; -1 when nothing waits.
        public long NextDueMs(long nowMs)
        {
            if (waiting_.Count == 0) return -1;
            Forget(nowMs);
            long at = nowMs;
            if (sentTimes_.Count >= lines_) at = sentTimes_.First.Value + spanMs_;
            return Math.Max(at, heldUntil_);
        }

        private void Forget(long nowMs)
        {
            while (sentTimes_.Count > 0 && nowMs - sentTimes_.First.Value >= spanMs_)
                sentTimes_.RemoveFirst();
            while (sentLines_.Count > 0 && nowMs - sentLines_.First.Value.Key >= RepeatSpanMs)
                sentLines_.RemoveFirst();
        }

        // A line sent within RepeatSpanMs again gets a count at its end.
        private string Distinct(string line, long nowMs)
        {
            if (!DistinctRepeats) return line;
            string candidate = line;
            for (int n = 2; n < 100; n++)
            {
                bool seen = false;
                foreach (var sent in sentLines_)
                    if (sent.Value == candidate) seen = true;
                if (!seen) return candidate;
                candidate = LineFit.Fit(line, Budget - 6) + " (" +
                            n.ToString(CultureInfo.InvariantCulture) + ")";
            }
            return candidate;
        }

        // "@viewer rest": who is addressed, and what is said.
        private static readonly Regex Addressed =
            new Regex(@"^@(\S+)\s+(.*)$", RegexOptions.Singleline);
        // What two answers share when only their songs and positions differ.
        private static readonly Regex Quoted = new Regex("\\s*\"[^\"]*\"");
        private static readonly Regex Position = new Regex(@"#\d+");

        // The first waiting answer, together with the answers waiting after
        // it that say the same to other viewers (the same words, songs left
        // out, the positions listed): "@a @b @c: added at #4, #5, #6". The
        // other answers keep their order.
        private string Merge()
        {
            string first = waiting_.First.Value;
            waiting_.RemoveFirst();
            Match m = Addressed.Match(first);
            if (!m.Success || waiting_.Count == 0) return LineFit.Fit(first, Budget);
            string shape = Shape(m.Groups[2].Value);
            var names = new List<string> { "@" + m.Groups[1].Value };
            var positions = new List<string>();
            AddPositions(m.Groups[2].Value, positions);
            var taken = new List<LinkedListNode<string>>();
            for (LinkedListNode<string> node = waiting_.First; node != null; node = node.Next)
            {
                Match n = Addressed.Match(node.Value);
                if (!n.Success || Shape(n.Groups[2].Value) != shape) continue;
                var moreNames = new List<string>(names) { "@" + n.Groups[1].Value };
                var morePositions = new List<string>(positions);
                AddPositions(n.Groups[2].Value, morePositions);
                if (Utf8(Compose(moreNames, shape, morePositions)) > Budget) break;
                names = moreNames;
                positions = morePositions;
                taken.Add(node);
            }
            if (taken.Count == 0) return LineFit.Fit(first, Budget);
            foreach (LinkedListNode<string> node in taken) waiting_.Remove(node);
            return Compose(names, shape, positions);
        }

        // Answers that tell positions merge whatever their songs (the
        // positions say which); others only when their words are the same.
        private static string Shape(string said)
        {
            if (!Position.IsMatch(said)) return said.Trim();
            return Position.Replace(Quoted.Replace(said, ""), "#").Trim();
        }

        private static void AddPositions(string said, List<string> positions)
        {
            foreach (Match p in Position.Matches(said)) positions.Add(p.Value);
        }

        // The shape with its first "#" standing for every position.
        private static string Compose(List<string> names, string shape, List<string> positions)
        {
            string said = shape;
            int at = said.IndexOf('#');
            if (at >= 0 && positions.Count > 0)
                said = said.Substring(0, at) + string.Join(", ", positions) +
                       said.Substring(at + 1).Replace("#", "");
            return string.Join(" ", names) + ": " + said;
        }

        private static int Utf8(string s) { return Encoding.UTF8.GetByteCount(s); }
    }

    // Answers cut to the bytes a line may take, at a character boundary; a
    // song in quotes is shortened first, so that its position and the
    // answer's ending stay.
    internal static class LineFit
    {
        private const string Ellipsis = "…";

        public static string Fit(string text, int budget)
        {
            if (text == null) return "";
            budget = Math.Max(0, budget);
            if (Encoding.UTF8.GetByteCount(text) <= budget) return text;
            int open = text.IndexOf('"');
            int close = open < 0 ? -1 : text.IndexOf('"', open + 1);
            if (close > open + 1)
            {
                // The longest start of the song that fits with the rest around it.
                string before = text.Substring(0, open + 1), after = text.Substring(close);
                int room = budget - Encoding.UTF8.GetByteCount(before) -
                           Encoding.UTF8.GetByteCount(after) - Encoding.UTF8.GetByteCount(Ellipsis);
                if (room >= 0)
                    return before +
                           ChatAnswers.CutBytes(text.Substring(open + 1, close - open - 1), room) +
                           Ellipsis + after;
            }
            return ChatAnswers.CutBytes(text, budget - Encoding.UTF8.GetByteCount(Ellipsis)) +
                   Ellipsis;
        }
    }
}
