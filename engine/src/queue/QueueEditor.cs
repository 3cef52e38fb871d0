// The streamer's actions on the request list (from the companion's window and
// its hotkey), each with its way back: undo takes back the last action that
// is still undoable, newest first. Requests that arrived meanwhile stay where
// they are; a request that is gone meanwhile cannot be moved back or taken
// back, and its step is dropped.
using System;
using System.Collections.Generic;
using System.Globalization;
using Velnor.Queue;

namespace Cantorel
{
    // What an action did: a line for the host log and, when the chat is
    // told, the answer.
    internal sealed class QueueOutcome
    {
        public int Result;
        public string Log;
        public string Answer;
    }

    internal sealed class QueueEditor
    {
        public const string LocalViewer = "local";
        private const int MaxSteps = 50;

        private readonly List<UndoStep> steps_ = new List<UndoStep>();

        // What undo would do; empty when there is nothing to undo.
        public string UndoText
        {
            get {
                return steps_.Count == 0 ? "" : steps_[steps_.Count - 1].Description;
            }
        }

        public void Forget() { steps_.Clear(); }

        // The steps as the saved list keeps them (UndoHistory).
        public List<string> SavedSteps() { return UndoHistory.Encode(steps_); }

        // The steps an earlier run kept, before those of this run; `restored`
        // are the saved list's requests as the list has them again.
        public void RestoreSteps(IList<string> lines, IList<Request> restored, RequestList list,
                                 Action<string> log)
        {
            List<UndoStep> kept = UndoHistory.Decode(lines, restored, list, log);
            steps_.InsertRange(0, kept);
            while (steps_.Count > MaxSteps) steps_.RemoveAt(0);
        }

        // Applies the action (Subscribe is not one of these) to the list.
        public QueueOutcome Apply(QueueAction a, RequestList list, EngineSettings s)
        {
            switch (a.Code)
            {
            case QueueProtocol.Next:
                return Next(a.Id, list, s);
            case QueueProtocol.Remove:
                return Remove(a.Id, list, s);
            case QueueProtocol.Move:
                return Move(a.Id, a.Position, list);
            case QueueProtocol.Clear:
                return Clear(list, s);
            case QueueProtocol.Undo:
                return Undo(list);
            case QueueProtocol.Add:
                return Add(a.Viewer, a.Song, list, s);
            case QueueProtocol.Block:
            case QueueProtocol.Unblock:
                return Block(a.Code == QueueProtocol.Block, a.Word, a.Song, list, s);
            }
            return Refused(QueueProtocol.Malformed, "an unknown action");
        }

        private QueueOutcome Next(long expected, RequestList list, EngineSettings s)
        {
            Request current = list.At(1);
            if (current == null) return Refused(QueueProtocol.Empty, "next: the list is empty");
            if (expected != 0 && current.Id != expected)
                return Refused(QueueProtocol.Gone, "next: the current song changed meanwhile");
            list.RemoveAt(1);
            Request following = list.At(1);
            Push(UndoStep.BringBack(
                string.Format("bring back \"{0}\" as the current song", current.Song), current, 1));
            return new QueueOutcome {
                Result = QueueProtocol.Done,
                Log = string.Format(
                    "companion: \"{0}\" from {1} is done{2}", current.Song, current.Viewer,
                    following == null ? ", the list is empty"
                                      : string.Format(", now \"{0}\"", following.Song)),
                Answer = following == null
                             ? null
                             : Text.Fill(s.AnswerNext, following.Viewer, following.Song, 1, 0),
            };
        }

        private QueueOutcome Remove(long id, RequestList list, EngineSettings s)
        {
            int position = list.PositionOf(id);
            if (position == 0)
                return Refused(QueueProtocol.Gone, "remove: that request is no longer in the list");
            Request r = list.RemoveAt(position);
            Push(UndoStep.BringBack(string.Format("bring back \"{0}\" at #{1}", r.Song, position),
                                    r, position));
            return new QueueOutcome {
                Result = QueueProtocol.Done,
                Log = string.Format("companion: removed #{0} \"{1}\" from {2}", position, r.Song,
                                    r.Viewer),
                Answer = Text.Fill(s.AnswerRemoved, r.Viewer, r.Song, position, 0),
            };
        }

        private QueueOutcome Move(long id, int position, RequestList list)
        {
            int from = list.PositionOf(id);
            if (from == 0)
                return Refused(QueueProtocol.Gone, "move: that request is no longer in the list");
            Request r = list.At(from);
            int to = list.Move(id, position);
            if (to == from) return new QueueOutcome { Result = QueueProtocol.Done };
            Push(new UndoStep { Kind = UndoKind.MoveBack,
                                Description =
                                    string.Format("move \"{0}\" back to #{1}", r.Song, from),
                                Target = r, Position = from });
            return Done(
                string.Format("companion: moved \"{0}\" from #{1} to #{2}", r.Song, from, to));
        }

        private QueueOutcome Clear(RequestList list, EngineSettings s)
        {
            Request[] all = list.Snapshot();
            if (all.Length == 0) return Refused(QueueProtocol.Empty, "clear: the list is empty");
            list.Clear();
            var cleared = new UndoStep {
                Kind = UndoKind.BringBackCleared,
                Description = string.Format(all.Length == 1 ? "bring back the {0} cleared request"
                                                            : "bring back the {0} cleared requests",
                                            all.Length),
            };
            for (int i = 0; i < all.Length; i++) cleared.Add(all[i], i + 1);
            Push(cleared);
            return new QueueOutcome {
                Result = QueueProtocol.Done,
                Log = string.Format("companion: cleared the list ({0} requests)", all.Length),
                Answer = s.AnswerCleared,
            };
        }

        private QueueOutcome Add(string viewer, string song, RequestList list, EngineSettings s)
        {
            bool named = viewer.Trim().Length > 0;
            viewer = Text.CleanName(named ? viewer : LocalViewer);
            Request taken;
            int position;
            // The streamer's own additions are not held to the per-viewer limit.
            Verdict v = list.Add(new Requester(viewer, RequestOrigin.Companion, null), song, s,
                                 false, out taken, out position);
            string clean = Text.CleanSong(song, s.MaxSongLength);
            switch (v)
            {
            case Verdict.Taken:
                Push(new UndoStep { Kind = UndoKind.TakeBack,
                                    Description = string.Format("take back \"{0}\"", taken.Song),
                                    Target = taken });
                return new QueueOutcome {
                    Result = QueueProtocol.Done,
                    Log = string.Format("companion: added #{0} \"{1}\" for {2}", position,
                                        taken.Song, taken.Viewer),
                    // The chat hears of a song added for a viewer of its own.
                    Answer = named ? Text.Fill(s.AnswerTaken, taken.Viewer, taken.Song, position,
                                               s.MaxLength)
                                   : null,
                };
            case Verdict.Duplicate:
                return Refused(QueueProtocol.Duplicate,
                               string.Format("add: \"{0}\" is already in the list", clean));
            case Verdict.Full:
                return Refused(QueueProtocol.Full,
                               string.Format("add: the list is full ({0} songs)", s.MaxLength));
            case Verdict.ViewerLimit:
                return Refused(QueueProtocol.ViewerLimit,
                               "add: the requester has reached the limit");
            default:
                return Refused(QueueProtocol.Empty, "add: the song is empty");
            }
        }

        // The streamer's block of a song or a word, kept with the list as a
        // moderator's !block is (the same cleaning and folding). Like the
        // chat's, it is no undo step: Unblock takes it back.
        private static QueueOutcome Block(bool block, bool word, string text, RequestList list,
                                          EngineSettings s)
        {
            string what = word ? "word" : "song";
            string clean = Text.CleanSong(text, s.MaxSongLength);
            if (SongText.Key(clean).Length == 0)
                return Refused(
                    QueueProtocol.Empty,
                    string.Format("{0}: the {1} is empty", block ? "block" : "unblock", what));
            List<string> blocked = word ? list.BlockedWords : list.Blocked;
            bool inSettings = Blocklist.InSettings(clean, word, s);
            if (!block)
            {
                if (Blocklist.Remove(clean, blocked))
                    return Done(string.Format("companion: unblocked the {0} \"{1}\"", what, clean));
                return inSettings
                           ? Refused(QueueProtocol.InSettings,
                                     string.Format(
                                         "unblock: the {0} \"{1}\" is blocked in cantorel.ini",
                                         what, clean))
                           : Refused(QueueProtocol.NotBlocked,
                                     string.Format("unblock: the {0} \"{1}\" is not blocked", what,
                                                   clean));
            }
            if (inSettings || blocked.Exists(b => SongText.Key(b) == SongText.Key(clean)))
                return Refused(
                    QueueProtocol.Duplicate,
                    string.Format("block: the {0} \"{1}\" is blocked already", what, clean));
            if (!Blocklist.Add(clean, blocked))
                return Refused(QueueProtocol.Full,
                               string.Format("block: the list of blocked {0}s is full ({1})", what,
                                             RequestList.MostBlocked));
            return Done(string.Format("companion: blocked the {0} \"{1}\"", what, clean));
        }

        private QueueOutcome Undo(RequestList list)
        {
            if (steps_.Count == 0)
                return Refused(QueueProtocol.NothingToUndo, "undo: nothing to undo");
            UndoStep last = steps_[steps_.Count - 1];
            steps_.RemoveAt(steps_.Count - 1);
            return Revert(last, list);
        }

        private static QueueOutcome Revert(UndoStep step, RequestList l)
        {
            switch (step.Kind)
            {
            case UndoKind.BringBack: {
                Request r = step.Requests[0];
                if (l.PositionOf(r.Id) != 0)
                    return Refused(QueueProtocol.Gone, "undo: the request is in the list already");
                int at = l.Insert(step.Positions[0], r);
                return Done(string.Format("companion: undo: brought back \"{0}\" at #{1}", r.Song,
                                          at.ToString(CultureInfo.InvariantCulture)));
            }
            case UndoKind.BringBackCleared: {
                int back = 0;
                foreach (Request r in step.Requests)
                    if (l.PositionOf(r.Id) == 0) l.Insert(++back, r);
                return Done(
                    string.Format("companion: undo: brought back {0} cleared requests", back));
            }
            case UndoKind.MoveBack: {
                int back = l.Move(step.Target.Id, step.Position);
                if (back == 0)
                    return Refused(
                        QueueProtocol.Gone,
                        string.Format("undo: \"{0}\" is no longer in the list", step.Target.Song));
                return Done(string.Format("companion: undo: moved \"{0}\" back to #{1}",
                                          step.Target.Song, back));
            }
            default: {
                int at = l.PositionOf(step.Target.Id);
                if (at == 0)
                    return Refused(
                        QueueProtocol.Gone,
                        string.Format("undo: \"{0}\" is no longer in the list", step.Target.Song));
                l.Uncount(l.RemoveAt(at));
                return Done(
                    string.Format("companion: undo: took back #{0} \"{1}\"", at, step.Target.Song));
            }
            }
        }

        private void Push(UndoStep step)
        {
            if (steps_.Count == MaxSteps) steps_.RemoveAt(0);
            steps_.Add(step);
        }

        private static QueueOutcome Done(string log)
        {
            return new QueueOutcome { Result = QueueProtocol.Done, Log = log };
        }

        private static QueueOutcome Refused(int result, string log)
        {
            return new QueueOutcome { Result = result, Log = "companion: " + log };
        }
    }
}
