// The chat's rules for the commands other than a request: what each one does
// to the list and what the asker is told.
using System.Globalization;
using System.Linq;

namespace Cantorel
{
    internal sealed partial class ChatRules
    {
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
            if (!VoteSkipOn(s)) return null;  // switched off: the command is no command
            string viewer = Text.CleanName(m.Login);
            Request current = list.At(1);
            if (current == null) return Said(Text.Fill(s.AnswerNoSong, viewer, "", 0, 0));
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

        // The first name of each command the asker may use now: a request
        // command only while their requests would be taken (requests open,
        // their level allowed), vote skip only while it is on.
        private static string Help(ChatMessage m, bool moderator, RequestList list,
                                   EngineSettings s)
        {
            var names = new System.Collections.Generic.List<string>();
            bool mayRequest =
                (list.Open || moderator) && UserLevels.Of(m, moderator) >= UserLevels.Needed(s);
            if (mayRequest && s.RequestCommands.Length > 0) names.Add(s.RequestCommands[0]);
            var all = new[] { s.SongCommand,
                              s.QueueCommand,
                              s.WrongSongCommand,
                              s.PositionCommand,
                              VoteSkipOn(s) ? s.VoteSkipCommand : "",
                              s.HelpCommand };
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

        private static bool VoteSkipOn(EngineSettings s)
        {
            return s.VoteSkipVotes > 0 || s.VoteSkipShare > 0;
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
