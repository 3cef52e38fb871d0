// The local request source: a UTF-8 text file with one "viewer: song" a
// line, followed while the engine runs. Lines appended later are new
// requests; a file that shrinks or is replaced is read again from the start.
// Empty lines and lines starting with "#" are skipped.
//
// All of it runs on the file's own thread, because opening or reading a file
// can wait (a named pipe waits for a writer, a network folder for its
// server): the host's thread only starts that thread and gives the first
// read a moment, so that a plain file's list is there for the first frame.
// Only a regular file is read, in bounded pieces from where the last read
// ended, whatever its length. The file's folder is watched (inotify behind
// Mono's FileSystemWatcher), so that a line appended is read at once; the
// file is also looked at every half second, for a folder that cannot be
// watched and a change the watch missed.
using System;
using System.IO;
using System.Threading;

namespace Cantorel
{
    // Where reading a request file stands: the bytes taken, and the first of
    // them (up to 256), which tell the same file when it is read again.
    internal struct FilePosition
    {
        public long Offset;
        public byte[] Head;
    }

    internal sealed partial class RequestFile
    {
        private const int PollMs = 500;
        // Looks that changes wake come at least this far apart, so that a file
        // written without pause costs a bounded share of the thread.
        private const int MinLookGapMs = 5;
        private const int PieceBytes = 64 * 1024;
        public const int MaxLineBytes =
            4096;  // far more than any request; a longer line is skipped
        private const int HeadBytes = 256;

        private readonly string path_;
        private readonly Action<string, string> request_;
        private readonly Action<string> log_, warn_;
        private readonly ManualResetEvent stop_ = new ManualResetEvent(false);
        private readonly ManualResetEvent firstRead_ = new ManualResetEvent(false);
        private readonly AutoResetEvent changed_ = new AutoResetEvent(false);  // the watch saw one
        private volatile bool stopping_;  // what stop_ says, cheap to ask per line
        private Thread thread_;
        private readonly object positionLock_ = new object();
        private readonly Action moved_;
        private long offset_;  // bytes taken: whole lines, and a last line once it stood still
        private byte[] start_ =
            new byte[0];  // the file's first bytes as last read; those taken tell a rewritten file
        private byte[] pendingTail_;  // an unterminated last line, taken once it stops changing
        private long pendingSince_;   // when pendingTail_ was first seen as it is (Stopwatch ticks)
        private bool skipping_;       // inside a line too long to take
        private string reported_;     // the last problem told, so that each is told once
        private readonly byte[] piece_ = new byte[PieceBytes];
        private readonly byte[] line_ = new byte[MaxLineBytes];
        private int lineLength_;

        public string Path
        {
            get {
                return path_;
            }
        }

        // request: a viewer's line taken; log, warn: a line, a warning for the
        // host log; from: where an earlier run stopped reading (its offset is
        // used when the file still begins with its head); moved: the position
        // changed.
        public RequestFile(string path, Action<string, string> request, Action<string> log,
                           Action<string> warn, FilePosition from = default(FilePosition),
                           Action moved = null)
        {
            path_ = path;
            request_ = request;
            log_ = log;
            warn_ = warn;
            moved_ = moved;
            if (from.Head != null && from.Offset > 0)
            {
                offset_ = from.Offset;
                start_ = from.Head;
            }
        }

        // Bytes taken come before the request they hold is handed on, so that
        // a list kept with this position never has a request twice or none.
        public FilePosition Position
        {
            get {
                lock (positionLock_)
                {
                    int taken = (int)Math.Min(offset_, start_.Length);
                    var head = new byte[taken];
                    Buffer.BlockCopy(start_, 0, head, 0, taken);
                    return new FilePosition { Offset = offset_, Head = head };
                }
            }
        }

        private void MoveTo(long offset) { lock (positionLock_) offset_ = offset; }

        // Starts following the file; waits at most a moment for the first read
        // (which takes the last line even without its line break).
        public void Start()
        {
            thread_ = new Thread(Run) { IsBackground = true, Name = "Cantorel request file" };
            thread_.Start();
            firstRead_.WaitOne(FirstReadWaitMs());
        }

        // The moment: $VELNOR_REQUEST_FILE_WAIT_MS, by default half a second.
        private static int FirstReadWaitMs()
        {
            int ms;
            string env = Environment.GetEnvironmentVariable("VELNOR_REQUEST_FILE_WAIT_MS");
            if (!string.IsNullOrEmpty(env) && int.TryParse(env, out ms) && ms > 0) return ms;
            return 500;
        }

        // Never waits: a read under way ends at its next piece.
        public void Stop()
        {
            stopping_ = true;
            stop_.Set();
        }

        public bool Join(int ms) { return thread_ == null || thread_.Join(Math.Max(0, ms)); }

        private void Run()
        {
            FileSystemWatcher watch = null;
            try
            {
                watch = Watch();
                PollOnce(true, true);
                firstRead_.Set();
                var wake = new WaitHandle[] { stop_, changed_ };
                int pollMs = PollIntervalMs();
                int woken;
                while ((woken = WaitHandle.WaitAny(wake, pollMs)) != 0)
                {
                    bool onInterval = woken == WaitHandle.WaitTimeout;
                    if (!onInterval && stop_.WaitOne(MinLookGapMs)) break;
                    PollOnce(false, onInterval);
                }
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
            finally
            {
                firstRead_.Set();
                if (watch != null)
                {
                    try
                    {
                        watch.Dispose();
                    }
                    catch (Exception)
                    {
                    }
                }
            }
        }

        // The look without a change: $VELNOR_REQUEST_FILE_POLL_MS, by default
        // every half second.
        private static int PollIntervalMs()
        {
            int ms;
            string env = Environment.GetEnvironmentVariable("VELNOR_REQUEST_FILE_POLL_MS");
            if (!string.IsNullOrEmpty(env) && int.TryParse(env, out ms) && ms > 0) return ms;
            return PollMs;
        }

        // Watches the file's folder for changes of the file (by name: a file
        // replaced by a rename is the file too); null, and looks on the
        // interval alone, when the folder cannot be watched.
        private FileSystemWatcher Watch()
        {
            try
            {
                string full = System.IO.Path.GetFullPath(path_);
                string folder = System.IO.Path.GetDirectoryName(full);
                if (string.IsNullOrEmpty(folder) || !Directory.Exists(folder)) return null;
                var watch = new FileSystemWatcher(folder, System.IO.Path.GetFileName(full));
                watch.NotifyFilter =
                    NotifyFilters.FileName | NotifyFilters.LastWrite | NotifyFilters.Size;
                FileSystemEventHandler seen = (sender, e) => changed_.Set();
                watch.Changed += seen;
                watch.Created += seen;
                watch.Deleted += seen;
                watch.Renamed += (sender, e) => changed_.Set();
                watch.Error += (sender, e) => changed_.Set();
                watch.EnableRaisingEvents = true;
                return watch;
            }
            catch (Exception e)
            {
                log_("the folder of the request file " + path_ + " cannot be watched (" +
                     e.GetType().Name + "); it is looked at every " + PollIntervalMs() + " ms");
                return null;
            }
        }

        private void PollOnce(bool first, bool onInterval)
        {
            try
            {
                Poll(first, onInterval);
            }
            catch (Exception e)
            {
                // A file being rewritten may fail one poll; the next one tries again.
                Report("cannot read the request file " + path_ + " (" + e.GetType().Name + ")",
                       warn_);
            }
        }

        // One look at the file: what was added since the last look. A look on
        // the interval comes at least PollMs after the one before it; one that
        // a change woke may come sooner.
        internal void Poll(bool first, bool onInterval = true)
        {
            long length;
            bool missing;
            string problem;
            using (Stream f = RegularFile.Open(path_, out length, out missing, out problem))
            {
                if (f == null)
                {
                    if (missing)
                        Report("request file " + path_ + " not found; waiting for it", log_);
                    else if (problem.StartsWith("not a regular file", StringComparison.Ordinal))
                        Report("the request file " + path_ + " is " + problem + "; it is not read",
                               warn_);
                    else
                        Report("cannot open the request file " + path_ + " (" + problem + ")",
                               warn_);
                    return;
                }
                reported_ = null;
                Read(f, length, first, onInterval);
            }
        }
    }
}
