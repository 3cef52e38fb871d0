// The request list as it is kept between runs: a text file in the user's
// state folder, written again after every change of the list, whole or not
// at all (a temporary file beside it, flushed to the disk, renamed over it),
// so that a crash or a kill at any moment leaves the last list saved.
// Reading and writing happen on the store's own thread: the host's thread
// never waits on the disk, and nothing waits on it under the engine's lock;
// whoever tells the chat about a change waits (a bounded while) until the
// change is on the disk. A file that cannot be read back as a list is kept
// under another name with a warning, and never overwritten.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text;
using System.Threading;
using Mono.Unix.Native;

namespace Cantorel
{
    // What is kept: the requests in order, the day's count, and where reading
    // the request file stands.
    internal sealed class SavedQueue
    {
        public readonly List<Request> Requests = new List<Request>();
        public DateTime TakenDay;  // local date; default when none
        public int TakenCount;
        public string FilePath;  // null when no request file was read
        public FilePosition File;
        public bool Closed;  // the chat's requests are refused
        public readonly List<string> Blocked = new List<string>();  // songs blocked from the chat
        // The newest undo steps (UndoHistory's lines), after the requests.
        public readonly List<string> UndoLines = new List<string>();

        private const string Magic = "cantorel-queue\t1";
        public const int MaxRequests = 10000;
        public const int MaxBytes = 4 << 20;
        private static readonly DateTime Epoch =
            new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);

        // One line each, fields between tabs (no viewer or song holds one: a
        // tab is a control character, kept as a blank).
        public string Encode()
        {
            var b = new StringBuilder();
            b.Append(
                "# The song-request engine's list of requests, written again on every change.\n");
            b.Append("# Edit it only while no host runs.\n");
            b.Append(Magic).Append('\n');
            if (TakenDay != default(DateTime))
                b.Append("taken\t")
                    .Append(TakenDay.ToString("yyyy-MM-dd", CultureInfo.InvariantCulture))
                    .Append('\t')
                    .Append(TakenCount.ToString(CultureInfo.InvariantCulture))
                    .Append('\n');
            if (Closed) b.Append("closed\n");
            foreach (string song in Blocked) b.Append("blocked\t").Append(song).Append('\n');
            if (FilePath != null && File.Head != null)
                b.Append("file\t")
                    .Append(File.Offset.ToString(CultureInfo.InvariantCulture))
                    .Append('\t')
                    .Append(Convert.ToBase64String(File.Head))
                    .Append('\t')
                    .Append(FilePath)
                    .Append('\n');
            foreach (Request r in Requests)
                b.Append("request\t")
                    .Append(((long)(r.Time.ToUniversalTime() - Epoch).TotalMilliseconds)
                                .ToString(CultureInfo.InvariantCulture))
                    .Append('\t')
                    .Append(r.Viewer)
                    .Append('\t')
                    .Append(r.Song)
                    .Append('\t')
                    .Append(OriginField(r))
                    .Append('\n');
            foreach (string line in UndoLines) b.Append(line).Append('\n');
            return b.ToString();
        }

        // "chat:" and the identity, "file", or "companion".
        public static string OriginField(Request r)
        {
            switch (r.Origin)
            {
            case RequestOrigin.Chat:
                return "chat:" + (r.Identity ?? "");
            case RequestOrigin.Companion:
                return "companion";
            default:
                return "file";
            }
        }

        public static bool ParseOrigin(string field, out RequestOrigin origin, out string identity)
        {
            identity = null;
            origin = RequestOrigin.File;
            if (field == "file") return true;
            origin = RequestOrigin.Companion;
            if (field == "companion") return true;
            origin = RequestOrigin.Chat;
            if (!field.StartsWith("chat:", StringComparison.Ordinal)) return false;
            identity = field.Substring(5);
            foreach (char c in identity)
                if (char.IsControl(c)) return false;
            if (identity.Length == 0) identity = null;  // a chat request that is nobody's
            return identity == null || identity.Length <= Requester.MaxIdentityLength;
        }

        // The list the text holds; null with the reason when it is not one.
        public static SavedQueue Decode(string text, out string problem)
        {
            problem = null;
            var q = new SavedQueue();
            bool magic = false, taken = false, file = false;
            int number = 0;
            foreach (string raw in text.Split('\n'))
            {
                number++;
                string line = raw.EndsWith("\r", StringComparison.Ordinal)
                                  ? raw.Substring(0, raw.Length - 1)
                                  : raw;
                if (magic && line.StartsWith(UndoHistory.Prefix, StringComparison.Ordinal))
                {
                    q.UndoLines.Add(line);
                    continue;
                }
                if (line.Length == 0 || line[0] == '#') continue;
                string
                    where = "line " + number.ToString(CultureInfo.InvariantCulture) + ": ";
                if (!magic)
                {
                    if (line != Magic)
                    {
                        problem =
                            where + "it does not start with \"cantorel-queue 1\"";
                        return null;
                    }
                    magic = true;
                    continue;
                }
                string[] f = line.Split('\t');
                switch (f[0])
                {
                case "taken":
                    DateTime day;
                    int count;
                    if (taken || f.Length != 3 ||
                        !DateTime.TryParseExact(f[1], "yyyy-MM-dd", CultureInfo.InvariantCulture,
                                                DateTimeStyles.None, out day) ||
                        !int.TryParse(f[2], NumberStyles.None, CultureInfo.InvariantCulture,
                                      out count))
                    {
                        problem =
                            where + "a day's count that cannot be read";
                        return null;
                    }
                    taken = true;
                    q.TakenDay = day;
                    q.TakenCount = count;
                    break;
                case "blocked":
                    string blocked = f.Length == 2 ? Text.CleanSong(f[1], 200) : "";
                    if (blocked.Length == 0 || q.Blocked.Count >= RequestList.MostBlocked)
                    {
                        problem =
                            where + "a blocked song that cannot be read";
                        return null;
                    }
                    q.Blocked.Add(blocked);
                    break;
                case "closed":
                    if (f.Length != 1 || q.Closed)
                    {
                        problem =
                            where + "\"closed\" with something after it, or twice";
                        return null;
                    }
                    q.Closed = true;
                    break;
                case "file":
                    long offset;
                    byte[] head = null;
                    if (!file && f.Length >= 4 &&
                        long.TryParse(f[1], NumberStyles.None, CultureInfo.InvariantCulture,
                                      out offset))
                    {
                        try
                        {
                            head = Convert.FromBase64String(f[2]);
                        }
                        catch (FormatException)
                        {
                        }
                        string path = string.Join("\t", f, 3, f.Length - 3);
                        bool plain = path.Length > 0;
                        foreach (char c in path) plain = plain && (c == '\t' || !char.IsControl(c));
                        if (head != null && head.Length <= 256 && head.Length <= offset && plain)
                        {
                            file = true;
                            q.FilePath = path;
                            q.File = new FilePosition { Offset = offset, Head = head };
                            break;
                        }
                    }
                    problem =
                        where + "a position in the request file that cannot be read";
                    return null;
                case "request":
                    long ms;
                    // A list of an earlier engine has no origin: its unnamed
                    // songs were the streamer's, the others are taken as the
                    // request file's (no chat viewer can take them back).
                    RequestOrigin origin = f.Length == 4 && f[2] == QueueEditor.LocalViewer
                                               ? RequestOrigin.Companion
                                               : RequestOrigin.File;
                    string identity = null;
                    // Names and songs are kept as the engine of that list
                    // kept them; what this one drops from a text is dropped.
                    string viewer = f.Length >= 4 ? Text.CleanName(f[2]) : "",
                           song = f.Length >= 4 ? Text.CleanSong(f[3], 200) : "";
                    if ((f.Length != 4 &&
                         (f.Length != 5 || !ParseOrigin(f[4], out origin, out identity))) ||
                        !long.TryParse(f[1], NumberStyles.AllowLeadingSign,
                                       CultureInfo.InvariantCulture, out ms) ||
                        ms < 0 || ms > 253402300799999L || f[2].Length == 0 || song.Length == 0)
                    {
                        problem =
                            where + "a request that cannot be read";
                        return null;
                    }
                    if (q.Requests.Count == MaxRequests)
                    {
                        problem = "more than " +
                                  MaxRequests.ToString(CultureInfo.InvariantCulture) + " requests";
                        return null;
                    }
                    q.Requests.Add(
                        new Request(song, viewer, Epoch.AddMilliseconds(ms), 0, origin, identity));
                    break;
                default:
                    problem =
                        where + "\"" + Text.CleanSong(f[0], 40) + "\" is nothing the list has";
                    return null;
                }
            }
            if (!magic)
            {
                problem = "it is empty";
                return null;
            }
            return q;
        }
    }

    internal sealed class QueueStore
    {
        private const int RestoreWaitMs = 500;

        private readonly string path_;
        private readonly Action<string> log_, warn_;
        private readonly object lock_ = new object();
        private Thread thread_;
        private string pending_;  // the newest text to write
        private long wanted_;     // its number; each change counts one up
        private long written_;    // the number of the newest text on the disk
        private bool restored_, stopping_, refused_;
        private bool failing_;  // the last write failed (under the lock)
        private bool failed_;   // the same, for the store's thread alone: told once
        private Action<SavedQueue> restore_;

        public string Path
        {
            get {
                return path_;
            }
        }

        // log: a line for the host log; warn: a warning for it.
        public QueueStore(string path, Action<string> log, Action<string> warn)
        {
            path_ = path;
            log_ = log;
            warn_ = warn;
        }

        // Reads the saved list on the store's thread and hands it to
        // `restore` (null when there is none to restore), before anything is
        // written. Waits a moment for that, so that a list on a healthy disk
        // is back before the first frame.
        public void Start(Action<SavedQueue> restore)
        {
            restore_ = restore;
            thread_ = new Thread(Run) { IsBackground = true, Name = "Cantorel saved list" };
            thread_.Start();
            lock (lock_)
            {
                int deadline = Environment.TickCount + RestoreWaitMs;
                while (!restored_)
                {
                    int left = deadline - Environment.TickCount;
                    if (left <= 0) break;
                    Monitor.Wait(lock_, left);
                }
            }
        }

        // The list's text after a change; never waits. The number it returns
        // is what WaitWritten waits for.
        public long Save(string text)
        {
            lock (lock_)
            {
                pending_ = text;
                wanted_++;
                Monitor.PulseAll(lock_);
                return wanted_;
            }
        }

        // Waits at most `ms` until the change numbered `change` (or a later
        // one) is on the disk; false when it is not (yet). No wait while the
        // disk refuses writes: that is told once, and the chat goes on.
        public bool WaitWritten(long change, int ms)
        {
            lock (lock_)
            {
                int deadline = Environment.TickCount + ms;
                while (written_ < change && !refused_ && !stopping_ && !failing_)
                {
                    int left = deadline - Environment.TickCount;
                    if (left <= 0) return false;
                    Monitor.Wait(lock_, left);
                }
                return written_ >= change;
            }
        }

        // Writes what is still waiting (at most `flushMs`), then ends the thread.
        public void Stop(int flushMs)
        {
            long last;
            lock (lock_) last = wanted_;
            WaitWritten(last, flushMs);
            lock (lock_)
            {
                stopping_ = true;
                Monitor.PulseAll(lock_);
            }
        }

        private void Run()
        {
            try
            {
                Restore();
                while (true)
                {
                    string text;
                    long number;
                    lock (lock_)
                    {
                        while (!stopping_ && (pending_ == null || refused_)) Monitor.Wait(lock_);
                        if (stopping_) return;
                        text = pending_;
                        number = wanted_;
                        pending_ = null;
                    }
                    bool ok = Write(text);
                    lock (lock_)
                    {
                        failing_ = !ok;
                        if (ok && number > written_) written_ = number;
                        // A failed write is tried again with the next change.
                        Monitor.PulseAll(lock_);
                    }
                }
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
            finally
            {
                lock (lock_)
                {
                    restored_ = true;
                    Monitor.PulseAll(lock_);
                }
            }
        }

        private void Restore()
        {
            SavedQueue saved = null;
            try
            {
                saved = Read();
            }
            finally
            {
                try
                {
                    if (saved != null) restore_(saved);
                }
                finally
                {
                    lock (lock_)
                    {
                        restored_ = true;
                        Monitor.PulseAll(lock_);
                    }
                }
            }
        }

        // The saved list; null when there is none, or when the file is
        // damaged (it is then moved aside, or, when that fails, saving stops
        // so that it is not overwritten).
        private SavedQueue Read()
        {
            long length;
            bool missing;
            string problem;
            byte[] bytes = null;
            using (Stream f = RegularFile.Open(path_, out length, out missing, out problem))
            {
                if (f == null && missing) return null;
                if (f != null)
                {
                    if (length > SavedQueue.MaxBytes)
                    {
                        problem = "it is larger than " + (SavedQueue.MaxBytes >> 20) + " MiB";
                    }
                    else
                    {
                        try
                        {
                            bytes = new byte[length];
                            int got = 0;
                            while (got < bytes.Length)
                            {
                                int n = f.Read(bytes, got, bytes.Length - got);
                                if (n <= 0) break;
                                got += n;
                            }
                            if (got < bytes.Length) problem = "it ends early";
                        }
                        catch (Exception e)
                        {
                            problem = "it cannot be read (" + e.GetType().Name + ")";
                        }
                    }
                }
                else { problem = "it cannot be read (" + problem + ")"; }
            }
            if (problem == null)
            {
                string text;
                try
                {
                    text = new UTF8Encoding(false, true).GetString(bytes);
                }
                catch (ArgumentException)
                {
                    text = null;
                    problem = "it is not UTF-8 text";
                }
                if (text != null)
                {
                    SavedQueue q = SavedQueue.Decode(text, out problem);
                    if (q != null)
                    {
                        log_(string.Format(CultureInfo.InvariantCulture,
                                           "the saved list {0} is back: {1} requests", path_,
                                           q.Requests.Count));
                        return q;
                    }
                }
            }
            MoveAside(problem);
            return null;
        }

        private void MoveAside(string problem)
        {
            string kept = path_ + ".damaged-" +
                          DateTime.Now.ToString("yyyyMMdd-HHmmss", CultureInfo.InvariantCulture);
            for (int n = 2; System.IO.File.Exists(kept) || Directory.Exists(kept); n++)
                kept = path_ + ".damaged-" +
                       DateTime.Now.ToString("yyyyMMdd-HHmmss", CultureInfo.InvariantCulture) +
                       "-" + n;
            if (Syscall.rename(path_, kept) == 0)
            {
                warn_("the saved list " + path_ + " is damaged (" + problem + "); it is kept as " +
                      kept + " and the list starts empty");
                return;
            }
            lock (lock_) refused_ = true;
            warn_("the saved list " + path_ + " is damaged (" + problem +
                  ") and cannot be moved aside (" + Stdlib.GetLastError() +
                  "); the list starts empty and is not saved until the file is mended or removed");
        }

        // The text, whole or not at all: a temporary file of mode 0600 beside
        // the list, flushed to the disk, renamed over it; the folder flushed
        // too, so that the rename itself survives a crash.
        private bool Write(string text)
        {
            string folder = System.IO.Path.GetDirectoryName(path_);
            string temporary = path_ + "." + Guid.NewGuid().ToString("N") + ".tmp";
            try
            {
                if (!Directory.Exists(folder))
                {
                    Directory.CreateDirectory(folder);
                    Syscall.chmod(folder, FilePermissions.S_IRWXU);
                }
                byte[] bytes = new UTF8Encoding(false).GetBytes(text);
                using (var stream = new FileStream(temporary, FileMode.CreateNew, FileAccess.Write))
                {
                    Syscall.chmod(temporary, FilePermissions.S_IRUSR | FilePermissions.S_IWUSR);
                    stream.Write(bytes, 0, bytes.Length);
                    stream.Flush(true);
                }
                if (Syscall.rename(temporary, path_) != 0)
                    throw new IOException("rename: " + Stdlib.GetLastError());
                int dir = Syscall.open(folder, OpenFlags.O_RDONLY | OpenFlags.O_CLOEXEC);
                if (dir >= 0)
                {
                    Syscall.fsync(dir);
                    Syscall.close(dir);
                }
                if (failed_) log_("the list is saved to " + path_ + " again");
                failed_ = false;
                return true;
            }
            catch (Exception e)
            {
                try
                {
                    System.IO.File.Delete(temporary);
                }
                catch (Exception)
                {
                }
                // Told once, not on every change while the disk stays full.
                if (!failed_)
                    warn_("cannot save the list to " + path_ + " (" + e.GetType().Name + ": " +
                          e.Message + ")");
                failed_ = true;
                return false;
            }
        }
    }
}
