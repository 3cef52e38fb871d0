// The engine among the user's hosts (EngineLeader) and what it keeps between
// runs (QueueStore). The leading engine brings the saved list back when it
// begins and saves every change of it; a following engine keeps nothing,
// writes no record and takes no requests, until it takes over.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Cantorel
{
    internal sealed partial class Engine
    {
        private const int WrittenWaitMs =
            5000;  // an answer waits at most this long for its change on the disk

        private EngineLeader leader_;
        private QueueStore store_;
        private bool begun_;       // an instance came (init:); until "quit"
        private bool servicesOn_;  // a scene started: chat and the request file run until "quit"
        private string savedFilePath_;
        private FilePosition savedFile_;
        private Func<DateTime> clock_ = () => DateTime.UtcNow;

        // The clock of request times and cooldowns (a test sets its own).
        internal Func<DateTime> Clock
        {
            get {
                return clock_;
            }
            set {
                clock_ = value;
                list_.Clock = value;
            }
        }

        // Under the lock.
        private bool Leading
        {
            get {
                return leader_ != null && leader_.Leading;
            }
        }

        // From the first instance on, on the host's thread (without the lock):
        // this engine leads, or says once that it follows.
        private void Begin()
        {
            EngineLeader leader;
            lock (lock_)
            {
                if (begun_) return;
                begun_ = true;
                leader = leader_ = new EngineLeader(TookOver, Log, EnginePaths.QueueFile());
            }
            if (leader.Claim())
            {
                Lead();
                return;
            }
            lock (lock_) sources_.PostLog(
                "another host of this user runs the song-request engine already: its list " +
                "shows here, and this one takes no requests until that host ends");
        }

        // The leader's start: the saved list back (a moment's wait for it),
        // every change saved from now on.
        private void Lead()
        {
            string path = EnginePaths.QueueFile();
            QueueStore store = null;
            lock (lock_)
            {
                if (path != null) store = store_ = new QueueStore(path, Log, Warn);
            }
            if (store != null) store.Start(Restored);
        }

        // On the leader's watcher thread: the host that served has ended.
        private void TookOver()
        {
            try
            {
                Lead();
                bool on;
                lock (lock_)
                {
                    sources_.Log(
                        null,
                        "the host whose engine served the chat has ended: this one serves it now");
                    on = servicesOn_;
                    int error;
                    if (on && !record_.Open(out error))
                        sources_.Log(null, string.Format(
                                               "cannot open the shared record (error {0})", error));
                }
                if (on) StartServices();
                StartQueueControl();
                lock (lock_) Publish();
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
        }

        // On the store's thread, before it writes anything.
        private void Restored(SavedQueue saved)
        {
            lock (lock_)
            {
                if (store_ == null) return;  // the engine ended meanwhile
                savedFilePath_ = saved.FilePath;
                savedFile_ = saved.File;
                list_.Restore(saved.Requests, saved.TakenDay, saved.TakenCount, !saved.Closed);
                foreach (string song in saved.Blocked)
                    if (!list_.Blocked.Contains(song)) list_.Blocked.Add(song);
                foreach (string word in saved.BlockedWords)
                    if (!list_.BlockedWords.Contains(word)) list_.BlockedWords.Add(word);
                var restored = new List<Request>(list_.Snapshot());
                restored.RemoveRange(saved.Requests.Count, restored.Count - saved.Requests.Count);
                foreach (var p in saved.Paid)
                    if (p.Key < restored.Count) paid_[restored[p.Key].Id] = p.Value;
                if (saved.UnreadPaid > 0)
                    sources_.Log(null, string.Format(CultureInfo.InvariantCulture,
                                                     "saved list: {0} paid mark(s) could not be " +
                                                         "read and are left out",
                                                     saved.UnreadPaid));
                editor_.RestoreSteps(saved.UndoLines, restored, list_,
                                     line => sources_.Log(null, line));
                Keep();
                Publish();
            }
        }

        // Under the lock, after every change of the list (and of where the
        // request file's reading stands): the store writes it. The number of
        // the change, for waiting until it is on the disk; 0 when nothing
        // keeps the list (a following engine).
        private long Keep()
        {
            if (store_ == null) return 0;
            var q = new SavedQueue { TakenDay = list_.TakenDay, TakenCount = list_.TakenCount,
                                     Closed = !list_.Open };
            q.Requests.AddRange(list_.Snapshot());
            for (int i = 0; i < q.Requests.Count; i++)
            {
                int price;
                if (paid_.TryGetValue(q.Requests[i].Id, out price)) q.Paid[i] = price;
            }
            q.Blocked.AddRange(list_.Blocked);
            q.BlockedWords.AddRange(list_.BlockedWords);
            q.UndoLines.AddRange(editor_.SavedSteps());
            if (file_ != null)
            {
                q.FilePath = file_.Path;
                q.File = file_.Position;
            }
            else if (savedFilePath_ != null)
            {
                q.FilePath = savedFilePath_;
                q.File = savedFile_;
            }
            return store_.Save(q.Encode());
        }

        // The request file read on: its lines taken and skipped are kept too.
        private void FileMoved(RequestFile from) { lock (lock_) if (from == file_) Keep(); }

        // Where an earlier run stopped reading this request file, once.
        private FilePosition SavedPosition(string path)
        {
            if (path == null || path != savedFilePath_) return default(FilePosition);
            savedFilePath_ = null;
            return savedFile_;
        }

        // At "quit", without the lock: what is waiting is written (a bounded
        // wait), then the lead goes, after the record is cleared: a later
        // engine reads the list only once it is saved.
        private void EndKeeping(Action clearRecord)
        {
            QueueStore store;
            EngineLeader leader;
            lock (lock_)
            {
                store = store_;
                store_ = null;
                leader = leader_;
                leader_ = null;
                begun_ = servicesOn_ = false;
                savedFilePath_ = null;
                chatRules_.Forget();
            }
            if (store != null) store.Stop(QueueStore.StopDeadlineMs);
            clearRecord();
            if (leader != null) leader.Release();
        }
    }
}
