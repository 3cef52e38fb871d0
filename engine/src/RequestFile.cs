// The local request source: a UTF-8 text file with one "viewer: song" a
// line, followed while the engine runs. Lines appended later are new
// requests; a file that shrinks or is replaced is read again from the start.
// Empty lines and lines starting with "#" are skipped.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using System.Threading;

namespace Cantorel
{
    internal sealed class RequestFile
    {
        private const int PollMs = 500;
        private const long MaxBytes = 1 << 20;  // more than any list; a bigger file is read up to here

        private readonly string path_;
        private readonly Action<string, string> request_;
        private readonly Action<string> log_;
        private readonly ManualResetEvent stop_ = new ManualResetEvent(false);
        private Thread thread_;
        private long offset_;
        private string pendingTail_;  // an unterminated last line, taken once it stops changing
        private byte[] head_ = new byte[0];  // the first bytes already read, to tell a rewritten file
        private const int HeadBytes = 256;
        private bool missingReported_;

        public string Path { get { return path_; } }

        public RequestFile(string path, Action<string, string> request, Action<string> log)
        {
            path_ = path;
            request_ = request;
            log_ = log;
        }

        // Reads what the file holds now, the last line even without its line
        // break, on the caller's thread; then follows it on a thread of its own.
        public void Start()
        {
            try
            {
                Poll(true);
            }
            catch (Exception e)
            {
                log_("cannot read the request file " + path_ + " (" + e.GetType().Name + ")");
            }
            thread_ = new Thread(Run) { IsBackground = true, Name = "Cantorel request file" };
            thread_.Start();
        }

        public void Stop()
        {
            stop_.Set();
            if (thread_ != null) thread_.Join(2000);
        }

        private void Run()
        {
            try
            {
                while (!stop_.WaitOne(PollMs))
                {
                    try
                    {
                        Poll(false);
                    }
                    catch (Exception)
                    {
                        // A file being rewritten may fail one poll; the next one tries again.
                    }
                }
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
        }

        private void Poll(bool first)
        {
            byte[] bytes;
            try
            {
                using (var f = new FileStream(path_, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete))
                {
                    long length = Math.Min(f.Length, MaxBytes);
                    if (length < offset_ || !SameHead(f))
                    {
                        offset_ = 0;  // truncated, or rewritten with other lines before the end
                        pendingTail_ = null;
                        head_ = new byte[0];
                    }
                    if (length == offset_) bytes = new byte[0];
                    else
                    {
                        f.Seek(offset_, SeekOrigin.Begin);
                        bytes = new byte[length - offset_];
                        int got = 0;
                        while (got < bytes.Length)
                        {
                            int n = f.Read(bytes, got, bytes.Length - got);
                            if (n <= 0) break;
                            got += n;
                        }
                        if (got < bytes.Length) Array.Resize(ref bytes, got);
                    }
                }
                missingReported_ = false;
            }
            catch (FileNotFoundException)
            {
                Missing();
                return;
            }
            catch (DirectoryNotFoundException)
            {
                Missing();
                return;
            }
            long start = offset_;
            int lastBreak = Array.LastIndexOf(bytes, (byte)'\n');
            int whole = lastBreak + 1;
            if (whole > 0)
            {
                TakeLines(bytes, 0, whole);
                offset_ += whole;
                pendingTail_ = null;
            }
            if (whole < bytes.Length)
            {
                string tail = Encoding.UTF8.GetString(bytes, whole, bytes.Length - whole);
                if (first || tail == pendingTail_)
                {
                    TakeLines(bytes, whole, bytes.Length - whole);
                    offset_ += bytes.Length - whole;
                    pendingTail_ = null;
                }
                else pendingTail_ = tail;
            }
            RememberHead(bytes, start, (int)(offset_ - start));
        }

        // An editor saves a file whole: when what was read before is still
        // its beginning, only the lines after it are new.
        private bool SameHead(FileStream f)
        {
            if (head_.Length == 0) return true;
            var now = new byte[head_.Length];
            f.Seek(0, SeekOrigin.Begin);
            int got = 0;
            while (got < now.Length)
            {
                int n = f.Read(now, got, now.Length - got);
                if (n <= 0) return false;
                got += n;
            }
            for (int i = 0; i < now.Length; i++)
                if (now[i] != head_[i]) return false;
            return true;
        }

        // Keeps the first bytes taken, from the consumed part of a read at `start`.
        private void RememberHead(byte[] bytes, long start, int consumed)
        {
            if (head_.Length >= HeadBytes || start != head_.Length) return;
            int take = Math.Min(HeadBytes - head_.Length, consumed);
            var head = new byte[head_.Length + take];
            Buffer.BlockCopy(head_, 0, head, 0, head_.Length);
            Buffer.BlockCopy(bytes, 0, head, head_.Length, take);
            head_ = head;
        }

        private void Missing()
        {
            if (!missingReported_) log_("request file " + path_ + " not found; waiting for it");
            missingReported_ = true;
        }

        private void TakeLines(byte[] bytes, int start, int count)
        {
            string text = new UTF8Encoding(false, false).GetString(bytes, start, count);
            if (start == 0 && offset_ == 0 && text.Length > 0 && text[0] == '\uFEFF') text = text.Substring(1);
            foreach (string raw in text.Split('\n'))
            {
                string line = raw.Trim();
                if (line.Length == 0 || line[0] == '#') continue;
                int colon = line.IndexOfAny(new[] { ':', '\uFF1A' });
                string viewer = colon > 0 ? line.Substring(0, colon).Trim() : "";
                string song = colon >= 0 ? line.Substring(colon + 1).Trim() : line;
                if (viewer.Length == 0) viewer = "local";
                if (song.Length > 0) request_(viewer, song);
            }
        }
    }
}
