// The chat's rules: what a viewer's line does to the request list (who may
// do what, the list's limits, the cooldowns) and what the chat and the host
// log are told. A pure unit, as the queue editor is: it changes the list it
// is given and its own cooldowns, and nothing else; the engine keeps and
// shows the list, writes the log line and says the answer.
using System;
using System.Globalization;
using System.Linq;

namespace Cantorel
{
    // What a line did. The log line goes to the host log (without the
    // engine's prefix), the answer to the chat; either may be null.
    internal sealed class ChatOutcome
    {
        public bool Changed;     // the list changed: to be kept and shown
        public Request Taken;    // the request that went into the list
        public Request Removed;  // the request that left it
        public int Position;     // where Taken went in or Removed was, 1-based
        public string Answer;
        public string Log;
    }

    internal sealed class ChatRules
    {
        // The bytes an answer may take when the chat does not say.
        public const int DefaultAnswerBytes = 400;

        private readonly Cooldowns cooldowns_ = new Cooldowns();
        private readonly VoteSkip votes_ = new VoteSkip();

        // The engine's end: no cooldown runs on.
        public void Forget()
        {
            cooldowns_.Forget();
            votes_.Forget();
        }

        // Moderators: those the platform makes one, and the logins the
        // settings name (where the server vouches for accounts, only while
        // logged in to the account of that name).
        public static bool IsModerator(ChatMessage m, EngineSettings s)
        {
            if (m.ModeratesByRights) return true;
            return ChatIdentity.NamedModerator(s.Moderators, m.Login, m.AccountId,
                                               m.AccountsVouched);
        }

        // Who the viewer is for the limits, the cooldowns and !wrongsong.
        public static Requester RequesterOf(ChatMessage m)
        {
            string userHost;
            m.Details.TryGetValue(ChatMessage.UserHost, out userHost);
            return Requester.Chat(Shown(m),
                                  ChatIdentity.Of(m.Platform, m.AccountId, userHost, m.Login));
        }

        // The line applied to the list; `answerBytes` is what one answer in
        // this chat may take. Null for a line that asks for nothing.
        public ChatOutcome Apply(ChatMessage m, RequestList list, EngineSettings s,
                                 int answerBytes = DefaultAnswerBytes)
        {
            bool moderator = IsModerator(m, s);
            // Only moderators open and close: "!sr on" from a viewer is a
            // request of the song "on".
            ChatCommand c = ChatCommand.Parse(m.Text, s, moderator);
            votes_.Spoke(RequesterOf(m).Identity, m.Time);
            // The name the platform shows (Twitch's display-name) is what the
            // list and the answers show.
            string viewer = Text.CleanName(Shown(m));
            switch (c.Action)
            {
            case ChatAction.Open:
            case ChatAction.Close:
                return OpenOrClose(viewer, c.Action == ChatAction.Open, list, s);
            case ChatAction.Help:
                return Said(Text.Fill(s.AnswerHelp, viewer, "", 0, 0)
                                .Replace("{commands}", Help(moderator, s)));
            case ChatAction.Position:
                return Position(RequesterOf(m), list, s);
            case ChatAction.VoteSkip:
                return Vote(m, list, s);
            case ChatAction.Block:
            case ChatAction.Unblock:
                if (!moderator) return NotModerator(viewer, s);
                return Block(viewer, c, list, s);
            case ChatAction.Promote:
            case ChatAction.Move:
                if (!moderator) return NotModerator(viewer, s);
                return Move(viewer, c, list, s);
            case ChatAction.Request:
                if (!list.Open && !moderator)
                    return new ChatOutcome {
                        Log =
                            string.Format("request refused (requests are closed): \"{0}\" from {1}",
                                          Text.CleanSong(c.Song, s.MaxSongLength), viewer),
                        Answer = Text.Fill(s.AnswerRequestsClosed, viewer, "", 0, 0),
                    };
                return Request(m, c.Song, moderator, list, s);
            case ChatAction.RequestUsage:
                return Said(Text.Fill(s.AnswerRequestUsage, viewer, "", 0, 0)
                                .Replace("{command}", c.Command));
            case ChatAction.WrongSong:
                return WrongSong(RequesterOf(m), list, s);
            case ChatAction.Song:
                return Song(viewer, list, s);
            case ChatAction.Queue:
                return Queue(viewer, list, s, answerBytes);
            case ChatAction.Skip:
            case ChatAction.Remove:
            case ChatAction.Clear:
                if (!moderator) return NotModerator(viewer, s);
                if (c.Action == ChatAction.Clear) return Clear(viewer, list, s);
                return Remove(viewer, c, list, s);
            }
            return null;
        }

        private static string Shown(ChatMessage m)
        {
            return string.IsNullOrEmpty(m.DisplayName) ? m.Login : m.DisplayName;
        }

        // A request from the chat: moderators are not held to the cooldowns,
        // nor do they start them.
        private ChatOutcome Request(ChatMessage m, string song, bool moderator, RequestList list,
                                    EngineSettings s)
        {
            Requester who = RequesterOf(m);
            UserLevel level = UserLevels.Of(m, moderator);
            if (level < UserLevels.Needed(s))
            {
                string viewer = Text.CleanName(who.Viewer);
                return new ChatOutcome {
                    Log = string.Format("request refused (only {0} may request): \"{1}\" from {2}",
                                        s.WhoMayRequest, Text.CleanSong(song, s.MaxSongLength),
                                        viewer),
                    Answer = Text.Fill(s.AnswerNotAllowed, viewer, "", 0, 0)
                                 .Replace("{level}", UserLevels.Name(UserLevels.Needed(s), s)),
                };
            }
            if (!moderator)
            {
                ChatOutcome refused = CooldownRefusal(who, song, m.Time, s);
                if (refused != null) return refused;
            }
            ChatOutcome o = Take(who, song, list, s, UserLevels.PerViewer(level, s));
            if (o != null && o.Taken != null && !moderator) cooldowns_.Taken(who.Identity, m.Time);
            return o;
        }

        private ChatOutcome CooldownRefusal(Requester who, string song, DateTime now,
                                            EngineSettings s)
        {
            string cleanSong = Text.CleanSong(song, s.MaxSongLength),
                   cleanViewer = Text.CleanName(who.Viewer);
            int wait = cleanSong.Length == 0 ? 0 : cooldowns_.Left(who.Identity, now, s);
            if (wait == 0) return null;
            return new ChatOutcome {
                Log = string.Format("request refused (cooldown, {0} s left): \"{1}\" from {2}",
                                    wait, cleanSong, cleanViewer),
                Answer = Text.Fill(s.AnswerCooldown, cleanViewer, cleanSong, 0, 0)
                             .Replace("{seconds}", wait.ToString(CultureInfo.InvariantCulture)),
            };
        }

        // A request into the list, or why not, from the chat or the request
        // file alike (which has no cooldowns). Null for an empty song: there
        // is nothing to say.
        public static ChatOutcome Take(string fileViewer, string song, RequestList list,
                                       EngineSettings s)
        {
            return Take(new Requester(fileViewer, RequestOrigin.File, null), song, list, s);
        }

        // perViewer: the requester's own limit, -1 for the settings' perViewer.
        public static ChatOutcome Take(Requester who, string song, RequestList list,
                                       EngineSettings s, int perViewer = -1)
        {
            string cleanSong = Text.CleanSong(song, s.MaxSongLength),
                   cleanViewer = Text.CleanName(who.Viewer);
            Request taken;
            int position;
            if (perViewer < 0) perViewer = s.PerViewer;
            string why = Blocklist.Blocks(cleanSong, list, s);
            if (why != null)
                return new ChatOutcome {
                    Log = string.Format("request refused (blocked: {0}): \"{1}\" from {2}", why,
                                        cleanSong, cleanViewer),
                    Answer = Text.Fill(s.AnswerBlocked, cleanViewer, cleanSong, 0, 0),
                };
            switch (list.Add(who, song, s, perViewer, out taken, out position))
            {
            case Verdict.Taken:
                return new ChatOutcome {
                    Changed = true,
                    Taken = taken,
                    Position = position,
                    Log = string.Format("request taken: #{0} \"{1}\" from {2}", position,
                                        taken.Song, taken.Viewer),
                    Answer =
                        Text.Fill(s.AnswerTaken, taken.Viewer, taken.Song, position, s.MaxLength),
                };
            case Verdict.Duplicate:
                return new ChatOutcome {
                    Log = string.Format("request refused (already in the list): \"{0}\" from {1}",
                                        cleanSong, cleanViewer),
                    Answer = Text.Fill(s.AnswerDuplicate, cleanViewer, cleanSong, 0, s.MaxLength),
                };
            case Verdict.ViewerLimit:
                return new ChatOutcome {
                    Log =
                        string.Format("request refused (limit of {0} per viewer): \"{1}\" from {2}",
                                      perViewer, cleanSong, cleanViewer),
                    Answer = Text.Fill(s.AnswerLimit, cleanViewer, cleanSong, 0, perViewer),
                };
            case Verdict.Full:
                return new ChatOutcome {
                    Log = string.Format("request refused (the list is full): \"{0}\" from {1}",
                                        cleanSong, cleanViewer),
                    Answer = Text.Fill(s.AnswerFull, cleanViewer, cleanSong, 0, s.MaxLength),
                };
            }
            return null;
        }

        // The viewer's own last request (the newest of theirs) leaves the list.
        // Only the chat's requests of the same identity are the viewer's.
        private static ChatOutcome WrongSong(Requester who, RequestList list, EngineSettings s)
        {
            string viewer = Text.CleanName(who.Viewer);
            int position = 0;
            Request[] all = list.Snapshot();
            foreach (int at in list.PositionsOf(who))
                if (position == 0 || all[at - 1].Id > all[position - 1].Id) position = at;
            Request r = position == 0 ? null : list.RemoveAt(position);
            if (r == null) return Said(Text.Fill(s.AnswerNoRequest, viewer, "", 0, 0));
            list.Uncount(r);
            return new ChatOutcome {
                Changed = true,
                Removed = r,
                Position = position,
                Log = string.Format("{0} took back #{1} \"{2}\"", viewer, position, r.Song),
                Answer = Text.Fill(s.AnswerWrongSong, viewer, r.Song, position, 0),
            };
        }

        private static ChatOutcome Song(string viewer, RequestList list, EngineSettings s)
        {
            Request current = list.At(1);
            return Said(current == null ? Text.Fill(s.AnswerNoSong, viewer, "", 0, 0)
                                        : Text.Fill(s.AnswerSong, viewer, current.Song, 1, 0)
                                              .Replace("{requester}", current.Viewer));
        }

        // The songs after the current one, as many as one answer holds.
        private static ChatOutcome Queue(string viewer, RequestList list, EngineSettings s,
                                         int answerBytes)
        {
            Request[] all = list.Snapshot();
            if (all.Length < 2) return Said(Text.Fill(s.AnswerQueueEmpty, viewer, "", 0, 0));
            return Said(ChatAnswers.Queue(s.AnswerQueue.Replace("{viewer}", viewer), all, 2,
                                          s.MoreLine, answerBytes));
        }

        private static ChatOutcome Clear(string moderator, RequestList list, EngineSettings s)
        {
            int n = list.Clear();
            return new ChatOutcome {
                Changed = n > 0,
                Log = string.Format("{0} cleared the list ({1} requests)", moderator, n),
                Answer = s.AnswerCleared,
            };
        }

        // A skip (the current song) or a remove of the entry the command names.
        private static ChatOutcome Remove(string moderator, ChatCommand c, RequestList list,
                                          EngineSettings s)
        {
            bool skip = c.Action == ChatAction.Skip;
            int position = skip ? 1 : c.Position;
            Request r = list.RemoveAt(position);
            if (r != null)
                return new ChatOutcome {
                    Changed = true,
                    Removed = r,
                    Position = position,
                    Log = string.Format("{0} removed #{1} \"{2}\"", moderator, position, r.Song),
                    Answer = Text.Fill(skip ? s.AnswerSkipped : s.AnswerRemoved, r.Viewer, r.Song,
                                       position, 0),
                };
            // A skip with nothing playing says so rather than nothing; a
            // missing, wrong or too high number, how to say it.
            if (skip) return Said(Text.Fill(s.AnswerNoSong, moderator, "", 0, 0));
            return Said(Text.Fill(s.AnswerRemoveUsage, moderator, "", 0, list.Count)
                            .Replace("{command}", c.Command));
        }

        private static ChatOutcome NotModerator(string viewer, EngineSettings s)
        {
            return new ChatOutcome {
                Log =
                    string.Format("refused a moderator command from {0}: not a moderator", viewer),
                Answer = Text.Fill(s.AnswerNotModerator, viewer, "", 0, 0),
            };
        }

        private static ChatOutcome OpenOrClose(string moderator, bool open, RequestList list,
                                               EngineSettings s)
        {
            bool changed = list.Open != open;
            list.Open = open;
            return new ChatOutcome {
                Changed = changed,
                Log = string.Format("{0} {1} requests", moderator, open ? "opened" : "closed"),
                Answer = open ? s.AnswerOpened : s.AnswerClosed,
            };
        }

        private ChatOutcome Vote(ChatMessage m, RequestList list, EngineSettings s)
        {
            string viewer = Text.CleanName(m.Login);
            Request current = list.At(1);
            if (current == null) return Said(Text.Fill(s.AnswerNoSong, viewer, "", 0, 0));
            if (s.VoteSkipVotes <= 0 && s.VoteSkipShare <= 0) return null;  // switched off
            int votes = votes_.Vote(RequesterOf(m).Identity, current);
            int needed = votes_.Needed(m.Time, s);
            if (votes < needed)
                return Said(
                    Text.Fill(s.AnswerVoteSkip, viewer, current.Song, 1, 0)
                        .Replace("{votes}", votes.ToString(CultureInfo.InvariantCulture))
                        .Replace("{needed}", needed.ToString(CultureInfo.InvariantCulture)));
            list.RemoveAt(1);
            votes_.Skipped();
            return new ChatOutcome {
                Changed = true,
                Removed = current,
                Position = 1,
                Log = string.Format("skipped #1 \"{0}\" by vote ({1} of {2} needed)", current.Song,
                                    votes, needed),
                Answer = Text.Fill(s.AnswerVoteSkipped, current.Viewer, current.Song, 1, 0),
            };
        }

        private static ChatOutcome Block(string moderator, ChatCommand c, RequestList list,
                                         EngineSettings s)
        {
            string song = Text.CleanSong(c.Song, s.MaxSongLength);
            if (song.Length == 0)
                return Said(Text.Fill(s.AnswerRequestUsage, moderator, "", 0, 0)
                                .Replace("{command}", c.Command));
            if (c.Action == ChatAction.Unblock)
            {
                if (!Blocklist.Remove(song, list))
                    return Said(Text.Fill(s.AnswerNotBlocked, moderator, song, 0, 0));
                return new ChatOutcome {
                    Changed = true,
                    Log = string.Format("{0} unblocked \"{1}\"", moderator, song),
                    Answer = Text.Fill(s.AnswerBlockRemoved, moderator, song, 0, 0),
                };
            }
            bool added = Blocklist.Add(song, list);
            return new ChatOutcome {
                Changed = added,
                Log = added ? string.Format("{0} blocked \"{1}\"", moderator, song) : null,
                Answer = Text.Fill(s.AnswerBlockAdded, moderator, song, 0, 0),
            };
        }

        // The first name of each command the asker may use.
        private static string Help(bool moderator, EngineSettings s)
        {
            var names = new System.Collections.Generic.List<string>();
            if (s.RequestCommands.Length > 0) names.Add(s.RequestCommands[0]);
            var all = new[] { s.SongCommand,     s.QueueCommand,    s.WrongSongCommand,
                              s.PositionCommand, s.VoteSkipCommand, s.HelpCommand };
            var moderators = new[] { s.SkipCommand, s.RemoveCommand, s.ClearCommand,
                                     s.OpenCommand, s.CloseCommand,  s.PromoteCommand,
                                     s.MoveCommand, s.BlockCommand,  s.UnblockCommand };
            foreach (string setting in moderator ? all.Concat(moderators) : all)
            {
                string[] n = ChatCommand.Names(setting);
                if (n.Length > 0) names.Add(n[0]);
            }
            return string.Join(", ", names);
        }

        // Where the asker's songs are, and how many play before the first of them.
        private static ChatOutcome Position(Requester who, RequestList list, EngineSettings s)
        {
            string viewer = Text.CleanName(who.Viewer);
            var at = list.PositionsOf(who);
            if (at.Count == 0) return Said(Text.Fill(s.AnswerNoRequest, viewer, "", 0, 0));
            string positions =
                string.Join(", ", at.Select(p => "#" + p.ToString(CultureInfo.InvariantCulture)));
            return Said(
                Text.Fill(s.AnswerPosition, viewer, list.At(at[0]).Song, at[0], 0)
                    .Replace("{positions}", positions)
                    .Replace("{before}", (at[0] - 1).ToString(CultureInfo.InvariantCulture)));
        }

        // Promote N: entry N becomes the next song (after the current one);
        // move N M: entry N goes to M.
        private static ChatOutcome Move(string moderator, ChatCommand c, RequestList list,
                                        EngineSettings s)
        {
            bool promote = c.Action == ChatAction.Promote;
            int to = promote ? 2 : c.To;
            Request r = list.At(c.Position);
            if (r == null || (promote && c.Position < 2) || to < 1 || to > list.Count)
                return Said(Text.Fill(s.AnswerMoveUsage, moderator, "", 0, list.Count)
                                .Replace("{command}", c.Command));
            int now = list.Move(r.Id, to);
            return new ChatOutcome {
                Changed = now != c.Position,
                Position = now,
                Log = string.Format("{0} moved #{1} \"{2}\" to #{3}", moderator, c.Position, r.Song,
                                    now),
                Answer = Text.Fill(s.AnswerMoved, r.Viewer, r.Song, now, 0),
            };
        }

        private static ChatOutcome Said(string answer)
        {
            return new ChatOutcome { Answer = answer };
        }
    }
}
