// The chat connection: an IRC client on its own thread. It registers, joins
// the channel, answers PING, keeps track of the channel's operators and
// hands every channel message to the engine. A lost connection is tried
// again after a pause that doubles up to the configured maximum; a channel
// it was kicked from or could not join is joined again the same way.
// The password goes to the server in PASS and nowhere else.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Net.Security;
using System.Net.Sockets;
using System.Text;
using System.Threading;

namespace Cantorel
{
    internal interface IChatSink
    {
        void ChatLog(string line);
        // What the streamer must act on: a connection that fails, a login the
        // server refuses.
        void ChatWarning(string line);
        // A viewer's line in the channel.
        void Said(IrcClient client, ChatMessage message);
    }

    internal sealed partial class IrcClient
    {
        // How long "QUIT" may take to leave when stopping; then the socket is closed.
        private const int QuitFlushMs = 250;

        private readonly EngineSettings settings_;
        private readonly IChatSink sink_;
        private readonly ChannelOperators operators_ = new ChannelOperators();
        private readonly IrcAccounts accounts_ = new IrcAccounts();
        private bool impersonationTold_;  // the warning on nick-named moderators, once
        private readonly ManualResetEvent stop_ = new ManualResetEvent(false);
        private readonly object connectionLock_ = new object();
        private readonly object stateLock_ = new object();
        private readonly int timeoutMs_ = ChatTimeoutMs();
        // A connection quiet for eight deadlines (two minutes by default) gets
        // a PING; one quiet for twice that is left.
        private readonly int idlePingMs_ = (int)Math.Min(8L * ChatTimeoutMs(), int.MaxValue / 4);
        private Thread thread_;
        private volatile bool stopping_;
        private IrcConnection connection_;
        private string nick_;
        private volatile bool registered_;
        private volatile bool joined_;
        private long lastReceived_;
        private string serverSaid_;   // why the server ended the session, in its words
        private string loginNotice_;  // a notice before the login was accepted
        private volatile bool tlsStarted_, tlsDone_;
        // Out of the channel while connected (kicked, or a JOIN refused), the
        // engine joins again after a pause that starts short, so that a kick
        // by mistake costs few requests, and doubles up to five minutes, so
        // that a channel keeping it out is not flooded with JOINs.
        private const int RejoinFirstSeconds = 5;
        private const int RejoinMaxSeconds = 300;
        private Timer rejoin_;                          // of this session, under stateLock_
        private int rejoinDelay_ = RejoinFirstSeconds;  // the next pause, under stateLock_

        public IrcClient(EngineSettings settings, IChatSink sink)
        {
            settings_ = settings;
            sink_ = sink;
        }

        public void Start()
        {
            thread_ = new Thread(Run) { IsBackground = true, Name = "Cantorel chat" };
            thread_.Start();
        }

        // Deadline of connecting, of the TLS handshake and of one write:
        // $VELNOR_CHAT_TIMEOUT_MS, by default 15 s.
        private static int ChatTimeoutMs()
        {
            int ms;
            string env = Environment.GetEnvironmentVariable("VELNOR_CHAT_TIMEOUT_MS");
            if (!string.IsNullOrEmpty(env) && int.TryParse(env, out ms) && ms > 0) return ms;
            return 15000;
        }

        // Leaves the chat without waiting on the server: "QUIT" gets a moment
        // to leave, then the socket is closed whatever the server does.
        public void Stop()
        {
            stopping_ = true;
            stop_.Set();
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            if (c != null) c.Close(registered_ ? IrcLine.Compose("QUIT :bye") : null, QuitFlushMs);
        }

        // Waits at most `ms` for the connection's thread to end (it ends soon
        // after Stop, having nothing left to wait on).
        public bool Join(int ms) { return thread_ == null || thread_.Join(Math.Max(0, ms)); }

        // In the channel now, under the nick it has there.
        public bool InChannel
        {
            get {
                return joined_;
            }
        }

        // The bytes a message to the channel may take: the line is cut at the
        // protocol's 510, and the server hands it on to the viewers with
        // "nick!user@host" in front, which takes up to about 110 more.
        public int MessageBudget
        {
            get {
                return IrcLine.MaxBytes -
                       Encoding.UTF8.GetByteCount("PRIVMSG " + settings_.Channel + " :") - 110;
            }
        }
        public string Nick
        {
            get {
                return nick_;
            }
        }

        public bool IsOperator(string nick) { lock (stateLock_) return operators_.Contains(nick); }

        // Accounts and hosts of the channel's nicks, as of the line handed on last.
        public IrcAccounts Accounts
        {
            get {
                return accounts_;
            }
        }

        // A message to the channel. Line breaks cannot smuggle in a command:
        // they become blanks, and the line is cut to the protocol's length.
        // Answers are rationed (a burst of ten, then one each 1.5 s, within
        // what chat servers allow a user) so that a flood of requests cannot
        // get the engine thrown off the server; an answer over the ration is
        // dropped, the log still tells what happened.
        public void Say(string text)
        {
            lock (stateLock_)
            {
                long now = Environment.TickCount & 0x7FFFFFFF;
                if (lastRefill_ < 0) lastRefill_ = now;
                long elapsed = now >= lastRefill_ ? now - lastRefill_ : 0;
                long refills = elapsed / AnswerRefillMs;
                if (refills > 0)
                {
                    answerTokens_ = (int)Math.Min(AnswerBurst, answerTokens_ + refills);
                    lastRefill_ += refills * AnswerRefillMs;
                }
                if (answerTokens_ == 0) return;
                answerTokens_--;
            }
            Send("PRIVMSG " + settings_.Channel + " :" + text);
        }

        private const int AnswerBurst = 10;
        private const int AnswerRefillMs = 1500;
        private int answerTokens_ = AnswerBurst;
        private long lastRefill_ = -1;

        private void Send(string line)
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            if (c != null) c.Send(IrcLine.Compose(line));
        }

        // Leaves the connection from this side; the warning gives `why`.
        private void DropConnection(string why)
        {
            joined_ = false;
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            if (c != null) c.Drop(why);
        }

        private void CloseConnection()
        {
            joined_ = false;
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            if (c != null) c.Abort();
        }

        private void Run()
        {
            try
            {
                Loop();
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
        }

        private void Loop()
        {
            int delay = settings_.ReconnectMinSeconds;
            while (!stopping_)
            {
                bool wasRegistered = false;
                string reason;
                try
                {
                    Session(ref wasRegistered);
                    reason = ConnectionFailure() ?? ServerEnded();
                }
                catch (Exception e)
                {
                    reason = ConnectionFailure() ?? Describe(e);
                }
                if (!wasRegistered && !settings_.Tls)
                {
                    if (LooksLikeTls(FirstBytes()))
                        reason = "the server answered in TLS: set tls = 1";
                    else if (SaidNothing())
                        reason +=
                            "; the server said nothing: if this port speaks TLS (often 6697), set tls = 1";
                }
                CloseConnection();
                if (stopping_) break;
                if (wasRegistered) delay = settings_.ReconnectMinSeconds;
                // Every failure says what was tried, why it failed and when
                // the next attempt comes.
                sink_.ChatWarning(
                    string.Format("chat: {0} {1}:{2} {3} ({4}); connecting again in {5} s",
                                  wasRegistered ? "lost the connection to" : "cannot connect to",
                                  settings_.Server, settings_.Port,
                                  settings_.Tls ? "with TLS" : "without TLS", reason, delay));
                if (stop_.WaitOne(delay * 1000)) break;
                delay = Math.Min(delay * 2, settings_.ReconnectMaxSeconds);
            }
        }

        private void Session(ref bool wasRegistered)
        {
            sink_.ChatLog(string.Format("chat: connecting to {0}:{1}{2}", settings_.Server,
                                        settings_.Port, settings_.Tls ? " with TLS" : ""));
            var connection = new IrcConnection(timeoutMs_);
            lock (connectionLock_)
            {
                if (stopping_) return;
                connection_ = connection;
            }
            lock (stateLock_) serverSaid_ = loginNotice_ = null;
            tlsStarted_ = tlsDone_ = false;
            if (!connection.Connect(settings_.Server, settings_.Port, stop_)) return;
            if (settings_.Tls)
            {
                tlsStarted_ = true;
                if (!connection.StartTls(settings_.Server, stop_)) return;
                tlsDone_ = true;
            }
            Stream stream = connection.Stream;
            lock (stateLock_) operators_.Clear();
            registered_ = false;
            joined_ = false;
            nick_ = settings_.Nick;
            Interlocked.Exchange(ref lastReceived_, Environment.TickCount);
            accounts_.Reset();
            if (settings_.Capabilities.Trim().Length > 0)
                Send("CAP REQ :" + settings_.Capabilities.Trim());
            // Twitch has no IRCv3 accounts: its tags say who is who.
            if (settings_.Capabilities.IndexOf("twitch.tv/", StringComparison.Ordinal) < 0)
                foreach (string c in IrcAccounts.Capabilities)
                    if (Array.IndexOf(settings_.Capabilities.Split(' '), c) < 0)
                        Send("CAP REQ :" + c);
            string password = settings_.ResolvePassword();
            if (password.Length > 0) Send("PASS " + password);
            Send("NICK " + nick_);
            Send("USER " + nick_ + " 0 * :" + nick_);
            Send("CAP END");

            using (var watchdog =
                       new Timer(Watchdog, null, idlePingMs_ / 4,
                                 idlePingMs_ / 4)) using (var rejoin = new Timer(Rejoin, null,
                                                                                 Timeout.Infinite,
                                                                                 Timeout.Infinite))
            {
                lock (stateLock_)
                {
                    rejoin_ = rejoin;
                    rejoinDelay_ = RejoinFirstSeconds;
                }
                try
                {
                    var reader = new IrcLineReader(stream);
                    string line;
                    while (!stopping_ && (line = reader.ReadLine()) != null)
                    {
                        Interlocked.Exchange(ref lastReceived_, Environment.TickCount);
                        IrcMessage m = IrcMessage.Parse(line);
                        if (m != null) Handle(m, ref wasRegistered);
                    }
                }
                finally
                {
                    lock (stateLock_) rejoin_ = null;
                }
            }
        }

        private void Rejoin(object state)
        {
            try
            {
                if (registered_ && !joined_ && !stopping_) Send("JOIN " + settings_.Channel);
            }
            catch (Exception)
            {
            }
        }

        // Out of the channel while still connected: no message of the channel
        // comes any more, so the streamer is told why (the chat's state
        // shows it too), and the JOIN is tried again after the pause.
        private void OutOfChannel(string why)
        {
            joined_ = false;
            int delay;
            lock (stateLock_)
            {
                operators_.Clear();  // the NAMES after the next JOIN tell them again
                delay = rejoinDelay_;
                rejoinDelay_ = Math.Min(delay * 2, RejoinMaxSeconds);
                if (rejoin_ != null) rejoin_.Change(delay * 1000L, Timeout.Infinite);
            }
            sink_.ChatWarning(string.Format(CultureInfo.InvariantCulture,
                                            "chat: {0}; joining again in {1} s", why, delay));
        }

        // Chat text of others (a kick's reason, a server's refusal) as a
        // warning may show it: one line, bounded, and never the password,
        // whoever typed it.
        private string Quoted(string text)
        {
            string clean = Text.CleanLine(ServerText.Masked(text, settings_), 200);
            return clean.Length == 0 ? "" : ": \"" + clean + "\"";
        }

        // A quiet connection gets a PING; one that stays quiet is dropped, and
        // the reader's thread then connects again.
        private void Watchdog(object state)
        {
            try
            {
                int idle =
                    unchecked(Environment.TickCount - (int)Interlocked.Read(ref lastReceived_));
                if (idle > 2 * idlePingMs_)
                    DropConnection(string.Format(
                        CultureInfo.InvariantCulture,
                        "the server sent nothing for {0} s, not even an answer to PING",
                        2 * idlePingMs_ / 1000));
                else if (idle > idlePingMs_)
                    Send("PING :cantorel");
            }
            catch (Exception)
            {
            }
        }

        // One line from the server (internal for the fuzz targets).
        internal void Handle(IrcMessage m, ref bool wasRegistered)
        {
            accounts_.Seen(m);
            switch (m.Command)
            {
            case "CAP":
                if (m.Param(1) == "ACK") accounts_.Granted(m.Param(2));
                break;
            case "PING":
                Send("PONG :" + m.Param(0));
                break;
            case "001":
                registered_ = true;
                wasRegistered = true;
                if (m.Param(0).Length > 0) nick_ = m.Param(0);
                Send("JOIN " + settings_.Channel);
                sink_.ChatLog(
                    string.Format("chat: connected to {0} as {1}", settings_.Server, nick_));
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
            case "NOTICE":
                // Some servers say why they refuse a login in a notice
                // (Twitch: "Login authentication failed") and then close.
                if (!registered_ && !m.Param(1).StartsWith("***"))
                    lock (stateLock_) loginNotice_ = m.Param(1);
                break;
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
                    lock (stateLock_) rejoinDelay_ = RejoinFirstSeconds;
                    sink_.ChatLog("chat: joined " + settings_.Channel);
                    TellImpersonation();
                }
                break;
            case "353":
                if (Same(m.Param(2), settings_.Channel)) operators_.Names(m.Param(3));
                break;
            case "MODE":
                if (Same(m.Param(0), settings_.Channel)) operators_.Modes(m);
                break;
            case "NICK":
                lock (stateLock_)
                {
                    if (operators_.Remove(m.Nick)) operators_.Add(m.Param(0));
                }
                if (Same(m.Nick, nick_)) nick_ = m.Param(0);
                break;
            case "PART":
                if (!Same(m.Param(0), settings_.Channel)) break;
                lock (stateLock_) operators_.Remove(m.Nick);
                // The engine never leaves the channel itself: its own
                // PART is the server's doing.
                if (Same(m.Nick, nick_))
                    OutOfChannel(string.Format("the server took it out of {0}{1}",
                                               settings_.Channel, Quoted(m.Param(1))));
                break;
            case "KICK":
                if (!Same(m.Param(0), settings_.Channel)) break;
                lock (stateLock_) operators_.Remove(m.Param(1));
                if (Same(m.Param(1), nick_))
                    OutOfChannel(string.Format("kicked from {0} by {1}{2}", settings_.Channel,
                                               Text.CleanName(m.Nick), Quoted(m.Param(2))));
                break;
            case "QUIT":
                lock (stateLock_) operators_.Remove(m.Nick);
                break;
            case "PRIVMSG": {
                string text = m.Param(1);
                if (!Same(m.Param(0), settings_.Channel) || text.Length == 0 || text[0] == '\x01' ||
                    Same(m.Nick, nick_))
                    break;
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
                break;
            }
            }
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

        private static bool Same(string a, string b)
        {
            return string.Equals(a, b, StringComparison.OrdinalIgnoreCase);
        }
    }
}
