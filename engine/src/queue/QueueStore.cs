// The request list as it is kept between runs: a text file in the user's
// state folder, written again after every change of the list, whole or not
// at all (a temporary file beside it, flushed to the disk, renamed over it),
// so that a crash or a kill at any moment leaves the last list saved.
// Reading and writing happen on the store's own thread: the host's thread
// never waits on the disk, and nothing waits on it under the engine's lock;
// whoever tells the chat about a change waits (a bounded while) until the
// change is on the disk. A file that cannot be read back as a list is kept
// under another name with a warning, and never overwritten. At an orderly
// stop the store's thread writes the newest change still waiting before it
// ends; the stop waits for that (and for a write under way) a bounded while.
using System;
using System.Globalization;
using System.IO;
using System.Text;
using System.Threading;
using Mono.Unix.Native;

namespace Cantorel
{
    internal sealed class QueueStore
    {
        private const int RestoreWaitMs = 500;
        // How long "quit" waits for the list's last change on the disk (a
        // write under way first): a busy disk takes seconds, one that hangs
        // must not hold the host.
        public const int StopDeadlineMs = 5000;

        private readonly string path_;
        private readonly Action<string> log_, warn_;
        private readonly object lock_ = new object();
        private Thread thread_;
        private string pending_;  // the newest text to write
        private long wanted_;     // its number; each change counts one up
        private long written_;    // the number of the newest text on the disk
        private bool restored_, stopping_, refused_;
        private bool ended_;      // the store's thread has ended
        private bool abandoned_;  // a stop gave up waiting: nothing more is written
        private bool failing_;    // the last write failed (under the lock)
        private bool failed_;     // the same, for the store's thread alone: told once
        private Action<SavedQueue> restore_;

        // Before each write, on the store's thread (tests hold the writer busy).
        internal Action BeforeWrite { get; set; }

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

        // Ends the store: a write under way is waited for, not raced, and the
        // newest change still waiting is written after it, by the store's
        // thread, before it ends; the stop waits at most `deadlineMs` for all
        // that (a disk that hangs). Given up, nothing more is written, so that
        // a late write cannot put an older list over what a later store of
        // this process saves.
        public void Stop(int deadlineMs)
        {
            lock (lock_)
            {
                stopping_ = true;
                Monitor.PulseAll(lock_);
                if (thread_ == null) return;
                int deadline = Environment.TickCount + deadlineMs;
                while (!ended_)
                {
                    int left = deadline - Environment.TickCount;
                    if (left <= 0) break;
                    Monitor.Wait(lock_, left);
                }
                if (ended_ || written_ >= wanted_) return;
                abandoned_ = true;
            }
            warn_(string.Format(CultureInfo.InvariantCulture,
                                "the list could not be saved to {0} within {1} s at the end (the " +
                                    "disk does not answer); its newest change is not saved",
                                path_, deadlineMs / 1000.0));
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
                        // Stopping, the change still waiting is written first.
                        if (pending_ == null || refused_ || abandoned_) return;
                        text = pending_;
                        number = wanted_;
                        pending_ = null;
                    }
                    if (BeforeWrite != null) BeforeWrite();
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
                    restored_ = ended_ = true;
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
