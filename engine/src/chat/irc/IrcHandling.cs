// What the server's lines do: the login and the server's words about the
// session, the channel's comings and goings (and its operators), and a
// viewer's message, handed to the engine as a ChatMessage.
using System;
using System.IO;

namespace Cantorel
{
    internal sealed partial class IrcClient
    {
        // One line from the server (internal for the fuzz targets).
        internal void Handle(IrcMessage m, ref bool wasRegistered)
        {
            accounts_.Seen(m);
            if (m.Command == "PRIVMSG")
                ViewerLine(m);
            else if (!ServerLine(m, ref wasRegistered))
                ChannelLine(m);
        }

        // The login, the server's news of the session and of the engine's
        // own nick; false for a line of another kind.
        private bool ServerLine(IrcMessage m, ref bool wasRegistered)
        {
            switch (m.Command)
            {
            case "CAP":
                if (m.Param(1) == "ACK") accounts_.Granted(m.Param(2));
                break;
            case "PING":
                Send("PONG :" + m.Param(0));
                break;
            case "001": {
                registered_ = true;
                wasRegistered = true;
                if (m.Param(0).Length > 0) nick_ = m.Param(0);
                // Many servers end their welcome with the client's own
                // "nick!user@host", as the channel will see it.
                string said = LastParam(m, "");
                string last = said.Substring(said.LastIndexOf(' ') + 1);
                if (last.IndexOf('!') > 0 && last.IndexOf('@') > last.IndexOf('!'))
                    lock (stateLock_) ownPrefix_ = last;
                Send("JOIN " + settings_.Channel);
                sink_.ChatLog(
                    string.Format("chat: connected to {0} as {1}", settings_.Server, nick_));
                break;
            }
            case "396":
                // The host the others see changed (a cloak).
                lock (stateLock_)
                {
                    string p = ownPrefix_;
                    if (p != null && m.Param(1).Length > 0)
                        ownPrefix_ = p.Substring(0, p.IndexOf('@') + 1) + m.Param(1);
                }
                break;
            case "303": {
                // ISON: the engine's own nick is free when the answer does not name it.
                bool taken = false;
                foreach (string n in m.Param(1).Split(' '))
                    if (Same(n, settings_.Nick)) taken = true;
                if (!taken) TakeNickBack(true);
                break;
            }
            case "RECONNECT":
                // Twitch is about to restart the server: a new connection at
                // once, and the old one is read until the new one is in the
                // channel, so that no request sent meanwhile is lost.
                plannedReconnect_ = true;
                StartSuccessor();
                break;
            case "USERSTATE":
                if (Same(m.Param(0), settings_.Channel)) Allow(TwitchTags.Moderates(m.Tags));
                break;
            case "404":
            case "489":
            case "492":
                // Cannot send to the channel (moderated, banned, not joined ...).
                if (Same(m.Param(1), settings_.Channel))
                    AnswerRefused(string.Format("{0} refused an answer{1} (error {2})",
                                                settings_.Server, Quoted(m.Param(2)), m.Command));
                break;
            case "433":
                if (!registered_)
                {
                    nick_ = nick_.Length < 15 ? nick_ + "_" : nick_.Substring(0, 14) + "_";
                    Send("NICK " + nick_);
                }
                break;
            case "432":
                if (!registered_)
                {
                    // Refused as erroneous, most often too long: try the
                    // nine characters every server takes, else give up.
                    if (nick_.Length > 9)
                    {
                        sink_.ChatLog(
                            string.Format("chat: the server refused the nick {0}; trying {1}",
                                          nick_, nick_.Substring(0, 9)));
                        nick_ = nick_.Substring(0, 9);
                        Send("NICK " + nick_);
                    }
                    else { throw new IOException("the server refused the nick " + nick_); }
                }
                break;
            case "464":
                Refused(LastParam(m, "the password is wrong"));
                break;
            case "ERROR":
                // The server's last words before it closes: its reason.
                if (!registered_)
                    Refused(LastParam(m, "no reason given"));
                else
                    lock (stateLock_) serverSaid_ = "the server closed the connection: \"" +
                                                    ServerText.Masked(LastParam(m, ""), settings_) +
                                                    "\"";
                break;
            case "NOTICE": {
                // Some servers say why they refuse a login in a notice
                // (Twitch: "Login authentication failed") and then close.
                if (!registered_ && !m.Param(1).StartsWith("***"))
                    lock (stateLock_) loginNotice_ = m.Param(1);
                string id;
                if (registered_ && m.Tags.TryGetValue("msg-id", out id)) Notice(id, m.Param(1));
                break;
            }
            default:
                return false;
            }
            return true;
        }

        // Who is in the channel and who operates it, the engine included.
        private void ChannelLine(IrcMessage m)
        {
            switch (m.Command)
            {
            case "471":
            case "473":
            case "474":
            case "475":
            case "477":
                // Full, invite only, banned, wrong key, registered nicks only.
                if (Same(m.Param(1), settings_.Channel) && !joined_)
                    OutOfChannel(string.Format("cannot join {0}{1} (error {2})", settings_.Channel,
                                               Quoted(m.Param(2)), m.Command));
                break;
            case "JOIN":
                if (Same(m.Nick, nick_) && Same(m.Param(0), settings_.Channel))
                {
                    joined_ = true;
                    lock (stateLock_)
                    {
                        rejoinDelay_ = RejoinFirstSeconds;
                        // The prefix the channel sees, exactly.
                        if (m.Prefix.IndexOf('!') > 0 && m.Prefix.IndexOf('@') > 0)
                            ownPrefix_ = m.Prefix;
                    }
                    sink_.ChatLog("chat: joined " + settings_.Channel);
                    Pump(null);  // what waited while out of the channel
                    if (!settings_.IsTwitch)
                        TellImpersonation();  // Twitch's logins are its accounts
                }
                break;
            case "353":
                if (Same(m.Param(2), settings_.Channel)) operators_.Names(m.Param(3));
                break;
            case "MODE":
                if (Same(m.Param(0), settings_.Channel)) operators_.Modes(m);
                break;
            case "NICK":
                operators_.Renamed(m.Nick, m.Param(0));
                if (Same(m.Nick, nick_))
                {
                    nick_ = m.Param(0);
                    lock (stateLock_)
                    {
                        string p = ownPrefix_;
                        if (p != null && p.IndexOf('!') > 0)
                            ownPrefix_ = nick_ + p.Substring(p.IndexOf('!'));
                    }
                    if (Same(nick_, settings_.Nick))
                        sink_.ChatLog("chat: took back the nick " + nick_);
                }
                else if (Same(m.Nick, settings_.Nick)) { TakeNickBack(true); }
                break;
            case "PART":
                if (!Same(m.Param(0), settings_.Channel)) break;
                operators_.Remove(m.Nick);
                // The engine never leaves the channel itself: its own
                // PART is the server's doing.
                if (Same(m.Nick, nick_))
                    OutOfChannel(string.Format("the server took it out of {0}{1}",
                                               settings_.Channel, Quoted(m.Param(1))));
                break;
            case "KICK":
                if (!Same(m.Param(0), settings_.Channel)) break;
                operators_.Remove(m.Param(1));
                if (Same(m.Param(1), nick_))
                    OutOfChannel(string.Format("kicked from {0} by {1}{2}", settings_.Channel,
                                               Text.CleanName(m.Nick), Quoted(m.Param(2))));
                break;
            case "QUIT":
                operators_.Remove(m.Nick);
                if (Same(m.Nick, settings_.Nick)) TakeNickBack(true);
                break;
            }
        }

        // A viewer's message in the channel (not the engine's own, nor CTCP).
        private void ViewerLine(IrcMessage m)
        {
            string text = m.Param(1);
            if (!Same(m.Param(0), settings_.Channel) || text.Length == 0 || text[0] == '\x01' ||
                Same(m.Nick, nick_))
                return;
            if (settings_.IsTwitch)
            {
                if (!FirstTime(m)) return;
                sink_.Said(this, TwitchTags.Message(m, IsOperator(m.Nick)));
                return;
            }
            var said = new ChatMessage {
                Login = m.Nick,
                AccountId = accounts_.AccountOf(m.Nick),
                AccountsVouched = accounts_.Vouches,
                Rights = Rights(m),
                Text = text,
            };
            string userHost = accounts_.HostOf(m.Nick);
            if (userHost != null) said.Details[ChatMessage.UserHost] = userHost;
            sink_.Said(this, said);
        }

        // Moderators named in the settings are nicks; where the server vouches
        // for no account, anyone who takes such a nick gets their rights.
        private void TellImpersonation()
        {
            if (impersonationTold_ || settings_.Moderators.Length == 0 || accounts_.Vouches) return;
            impersonationTold_ = true;
            sink_.ChatWarning("chat: " + settings_.Server +
                              " vouches for no accounts: anyone who takes the nick of a " +
                              "moderator named in cantorel.ini ([requests] moderators) gets " +
                              "their rights; channel operators are safe");
        }

        // The server refused the login: its own reason, and where the
        // password came from, so that the streamer knows what to mend.
        private void Refused(string reason)
        {
            reason = ServerText.Masked(reason, settings_);
            lock (stateLock_)
            {
                if (serverSaid_ != null) return;  // told once per session
                serverSaid_ = "the server refused the login: \"" + Text.Cut(reason, 200) + "\"";
            }
            string source = settings_.PasswordSource();
            sink_.ChatWarning("chat: " + settings_.Server + " refused the login: \"" +
                              Text.Cut(reason, 200) + "\"" +
                              (source == null ? " (no password was sent)"
                                              : " (the password came from " + source + ")"));
        }

        private static string LastParam(IrcMessage m, string otherwise)
        {
            string last = m.Params.Count > 0 ? m.Params[m.Params.Count - 1] : "";
            return last.Length > 0 ? last : otherwise;
        }

        // Operators of the channel (from NAMES and MODE), and what server-set
        // tags say: a moderator, the broadcaster.
        private ChatRights Rights(IrcMessage m)
        {
            ChatRights rights = IsOperator(m.Nick) ? ChatRights.Operator : ChatRights.None;
            string value;
            if (m.Tags.TryGetValue("mod", out value) && value == "1")
                rights |= ChatRights.Moderator;
            if (m.Tags.TryGetValue("badges", out value) && value.Contains("broadcaster/"))
                rights |= ChatRights.Broadcaster;
            return rights;
        }
    }
}
