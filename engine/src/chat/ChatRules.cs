// The chat's rules: what a viewer's line does to the request list (who may
// do what, the list's limits, the cooldowns) and what the chat and the host
// log are told. A pure unit, as the queue editor is: it changes the list it
// is given and its own cooldowns, and nothing else; the engine keeps and
// shows the list, writes the log line and says the answer.
using System;
using System.Globalization;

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

    internal sealed partial class ChatRules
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
                                .Replace("{commands}", Help(m, moderator, list, s)));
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
    }
}
