// The engine's side of the companion: the streamer's queue actions applied to
// the request list under the engine's lock, exactly as chat's are (the record
// is published at once, the host log and the chat are told), and the queue's
// snapshot with the chat's state.
using System;
using Velnor.Platform;
using Velnor.Queue;

namespace Cantorel
{
    internal sealed partial class Engine
    {
        private static readonly DateTime Epoch =
            new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);
        private readonly QueueEditor editor_ = new QueueEditor();
        private QueueControl queue_;
        // Refused actions are logged as refused messages are: a flood of
        // well-formed but stale or duplicate actions cannot fill the host log.
        private RefusalLog refusedActions_;
        private string chatLine_ = "";

        // From the first instance on, until "quit".
        private void StartQueueControl()
        {
            QueueControl q;
            lock (lock_)
            {
                if (queue_ == null)
                    queue_ = new QueueControl(ApplyQueueAction, IsLeading, QueueSnapshotText, Log);
                q = queue_;
            }
            q.Start();
        }

        // Called without the lock held: the control's thread may be waiting for it.
        private void StopQueueControl()
        {
            QueueControl q;
            lock (lock_)
            {
                q = queue_;
                queue_ = null;
                editor_.Forget();
                chatLine_ = "";
            }
            if (q != null) q.Stop();
        }

        private void QueueChanged()
        {
            QueueControl q = queue_;
            if (q != null) q.Changed();
        }

        private void ChatLine(string line)
        {
            lock (lock_) chatLine_ = line;
            QueueChanged();
        }

        private int ApplyQueueAction(QueueAction a)
        {
            QueueOutcome outcome;
            IrcClient chat;
            long change = 0;
            lock (lock_)
            {
                EngineSettings s = Settings();
                outcome = editor_.Apply(a, list_, s);
                if (outcome.Result == QueueProtocol.Done)
                {
                    change = Keep();
                    Publish();
                }
                if (outcome.Log != null && outcome.Result == QueueProtocol.Done)
                    sources_.Log(null, outcome.Log);
                else if (outcome.Log != null)
                {
                    if (refusedActions_ == null)
                        refusedActions_ = new RefusalLog("", line => sources_.Log(null, line));
                    refusedActions_.Tell(outcome.Log);
                }
                chat = chat_;
            }
            if (outcome.Result != QueueProtocol.Done)
                QueueChanged();                    // the companion shows the list as it is
            Answer(chat, outcome.Answer, change);  // once the change is saved
            return outcome.Result;
        }

        private string QueueSnapshotText()
        {
            lock (lock_)
            {
                EngineSettings s = Settings();
                var snapshot = new QueueSnapshot {
                    EnginePid = NativeMethods.GetCurrentProcessId(),
                    TakenToday = list_.TakenToday,
                    RequestsOpen = list_.Open,
                    Hotkey = s.Hotkey,
                    UndoText = editor_.UndoText,
                };
                ChatState(s, out snapshot.ChatState, out snapshot.ChatText);
                RoomState(out snapshot.RoomState, out snapshot.RoomText);
                AddBlocks(snapshot, s.BlockedSongs, false, true);
                AddBlocks(snapshot, s.BlockedWords, true, true);
                AddBlocks(snapshot, list_.Blocked, false, false);
                AddBlocks(snapshot, list_.BlockedWords, true, false);
                foreach (Request r in list_.Snapshot())
                    snapshot.Entries.Add(new QueueEntry {
                        Id = r.Id,
                        TimeMs = (long)(r.Time - Epoch).TotalMilliseconds,
                        Viewer = r.Viewer + PaidMark(r),
                        Song = r.Song,
                    });
                return snapshot.Encode();
            }
        }

        private static void AddBlocks(QueueSnapshot snapshot,
                                      System.Collections.Generic.IEnumerable<string> texts,
                                      bool word, bool inSettings)
        {
            foreach (string text in texts)
                if (text.Length > 0)
                    snapshot.Blocks.Add(
                        new QueueBlock { Word = word, InSettings = inSettings, Text = text });
            snapshot.BlocksTotal = snapshot.Blocks.Count;
        }

        // Under the lock.
        private void ChatState(EngineSettings s, out string state, out string text)
        {
            state = QueueSnapshot.ChatOff;
            if (!s.ChatEnabled)
                text = "chat is off ([chat] enabled = 0 in the engine's settings)";
            else if (!s.ChatConfigured)
                text =
                    "chat is enabled but server, nick or channel is not set in the engine's settings";
            else if (chat_ == null)
                text = string.Format("not connected to {0}: no scene is running", s.Server);
            else if (chat_.InChannel)
            {
                state = QueueSnapshot.ChatConnected;
                text = string.Format("connected to {0}:{1}{2} as {3}, in {4}", s.Server, s.Port,
                                     s.Tls ? " with TLS" : "", chat_.Nick, s.Channel);
            }
            else
            {
                state = QueueSnapshot.ChatConnecting;
                string line = chatLine_.StartsWith("chat: ") ? chatLine_.Substring(6) : chatLine_;
                text = line.Length > 0 ? line
                                       : string.Format("connecting to {0}:{1}", s.Server, s.Port);
            }
        }
    }
}
