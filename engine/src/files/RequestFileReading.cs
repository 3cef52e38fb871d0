// Reading the request file's new bytes: whole lines handed on as requests, a
// last line without its break once it stands still, a file saved whole told
// apart from one that changed before its end.
using System;
using System.Diagnostics;
using System.IO;
using System.Text;

namespace Cantorel
{
    internal sealed partial class RequestFile
    {
        private void Read(Stream f, long length, bool first, bool onInterval)
        {
            long before = offset_;
            // An editor saves a file whole: when what was taken before is
            // still its beginning, only the lines after it are new.
            byte[] now = ReadAt(f, 0, (int)Math.Min(HeadBytes, length));
            int known = (int)Math.Min(offset_, start_.Length);
            bool same = length >= offset_ && SameStart(start_, now, known);
            lock (positionLock_)
            {
                start_ = now;
                if (!same) offset_ = 0;  // truncated, or rewritten with other lines before the end
            }
            if (!same)
            {
                pendingTail_ = null;
                skipping_ = false;
            }
            long pos = offset_;
            long lineStart = offset_;
            lineLength_ = 0;
            while (pos < length)
            {
                if (stopping_) return;
                int want = (int)Math.Min(PieceBytes, length - pos);
                f.Position = pos;
                int n = f.Read(piece_, 0, want);
                if (n <= 0) break;
                int from = 0;
                for (int i = 0; i < n; i++)
                {
                    if (piece_[i] != (byte)'\n') continue;
                    Append(from, i - from);
                    bool atFileStart = lineStart == 0;
                    MoveTo(lineStart = pos + i + 1);
                    EndLine(atFileStart);
                    from = i + 1;
                    pendingTail_ = null;
                }
                Append(from, n - from);
                pos += n;
            }
            if (pos == length) TakeTail(pos, lineStart == 0, first, onInterval);
            if (offset_ != before && moved_ != null) moved_();
        }

        // A last line without its line break is taken on the first look, or
        // once it stood still until a look on the interval, or for PollMs
        // (a writer may be in the middle of it; looks that changes wake come
        // sooner than that).
        private void TakeTail(long end, bool atFileStart, bool first, bool onInterval)
        {
            if (skipping_)
            {
                MoveTo(end);
                return;
            }
            if (lineLength_ == 0)
            {
                pendingTail_ = null;
                return;
            }
            // Bytes, not text: a writer half-way through a character changes
            // bytes that decode to the same replacement character.
            bool still = pendingTail_ != null && pendingTail_.Length == lineLength_ &&
                         SameStart(pendingTail_, line_, lineLength_);
            long stood = (Stopwatch.GetTimestamp() - pendingSince_) * 1000 / Stopwatch.Frequency;
            if (first || (still && (onInterval || stood >= PollMs)))
            {
                MoveTo(end);
                EndLine(atFileStart);
                pendingTail_ = null;
            }
            else if (!still)
            {
                pendingTail_ = new byte[lineLength_];
                Buffer.BlockCopy(line_, 0, pendingTail_, 0, lineLength_);
                pendingSince_ = Stopwatch.GetTimestamp();
            }
        }

        // Whether both begin with the same `count` bytes.
        private static bool SameStart(byte[] a, byte[] b, int count)
        {
            if (a == null || a.Length < count || b.Length < count) return false;
            for (int i = 0; i < count; i++)
                if (a[i] != b[i]) return false;
            return true;
        }

        private void Append(int from, int count)
        {
            if (skipping_ || count == 0) return;
            if (lineLength_ + count > MaxLineBytes)
            {
                skipping_ = true;
                lineLength_ = 0;
                log_("a line of more than " + MaxLineBytes + " bytes in the request file " + path_ +
                     " is skipped");
                return;
            }
            Buffer.BlockCopy(piece_, from, line_, lineLength_, count);
            lineLength_ += count;
        }

        private void EndLine(bool atFileStart)
        {
            bool skipped = skipping_;
            skipping_ = false;
            int count = lineLength_;
            lineLength_ = 0;
            if (skipped || stopping_) return;
            string text = new UTF8Encoding(false, false).GetString(line_, 0, count);
            if (atFileStart && text.Length > 0 && text[0] == '\uFEFF') text = text.Substring(1);
            string viewer, song;
            if (RequestLine.Parse(text, out viewer, out song)) request_(viewer, song);
        }

        private static byte[] ReadAt(Stream f, long at, int count)
        {
            var bytes = new byte[count];
            f.Position = at;
            int got = 0;
            while (got < count)
            {
                int n = f.Read(bytes, got, count - got);
                if (n <= 0) break;
                got += n;
            }
            if (got < count) Array.Resize(ref bytes, got);
            return bytes;
        }

        private void Report(string problem, Action<string> to)
        {
            if (problem == reported_ || stopping_) return;
            reported_ = problem;
            to(problem);
        }
    }
}
