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

    internal sealed class IrcClient
    {
        // How long "QUIT" may take to leave when stopping; then the socket is closed.
        private const int QuitFlushMs = 250;

        private readonly EngineSettings settings_;
        private readonly IChatSink sink_;
        private readonly HashSet<string> operators_ =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase);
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

        // Why the server ended a session that closed without an error on
        // this side: its own words when it said any.
        private string ServerEnded()
        {
            string said, notice;
            lock (stateLock_)
            {
                said = serverSaid_;
                notice = loginNotice_;
            }
            if (said == null && notice != null && !registered_)
            {
                Refused(notice);
                lock (stateLock_) said = serverSaid_;
            }
            if (said != null) return said;
            return "the server closed the connection";
        }

        // Connected, and not a byte came back: a plain IRC server greets or
        // answers NICK, a TLS server waits for a handshake and then gives up.
        private bool SaidNothing()
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            return c != null && c.Stream != null && c.FirstBytes.Length == 0 && c.Failure == null;
        }

        private byte[] FirstBytes()
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            return c == null ? new byte[0] : c.FirstBytes;
        }

        // A TLS record starts with its type (alert 21, handshake 22) and the
        // protocol's major version 3.
        private static bool LooksLikeTls(byte[] first)
        {
            return first.Length >= 2 && (first[0] == 21 || first[0] == 22) && first[1] == 3;
        }

        private string ConnectionFailure()
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            return c == null ? null : c.Failure;
        }

        // Exception texts can carry addresses but never the password; only the
        // kind and the socket error are told, in words.
        private string Describe(Exception e)
        {
            if (e is IOException && e.InnerException == null && e.Message.StartsWith("the server"))
                return e.Message;
            if (tlsStarted_ && !tlsDone_) return TlsFailure(e);
            if (e is TimeoutException) return e.Message;
            var se = e as SocketException ?? e.InnerException as SocketException;
            if (se != null) return SocketText(se.SocketErrorCode);
            if (e is System.Security.Authentication.AuthenticationException)
                return "TLS handshake failed";
            return e.GetType().Name;
        }

        // A port that speaks plain IRC either answers the handshake in plain
        // text, or closes, or (waiting for a line that never ends) says
        // nothing until the deadline.
        private string TlsFailure(Exception e)
        {
            IrcConnection c;
            lock (connectionLock_) c = connection_;
            string certificate = c == null ? null : c.CertificateProblem;
            if (certificate != null) return "TLS handshake failed: " + certificate;
            byte[] first = FirstBytes();
            if (e is TimeoutException)
                return first.Length > 0
                           ? e.Message
                           : e.Message +
                                 ": the server sent nothing back; this port does not seem to " +
                                 "speak TLS (TLS servers usually use 6697)";
            if (first.Length > 0 && !LooksLikeTls(first))
                return "TLS handshake failed: the server answered in plain text, this port does not speak TLS " +
                       "(set tls = 0, or the server's TLS port, often 6697)";
            if (first.Length == 0)
                return "TLS handshake failed: the server closed the connection without answering; this port does " +
                       "not seem to speak TLS (TLS servers usually use 6697)";
            return "TLS handshake failed";
        }

        private static string SocketText(SocketError error)
        {
            switch (error)
            {
            case SocketError.ConnectionRefused:
                return "connection refused: no server listens on this port";
            case SocketError.HostNotFound:
            case SocketError.NoData:
            case SocketError.TryAgain:
                return "the server's name cannot be resolved";
            case SocketError.TimedOut:
                return "connecting timed out";
            case SocketError.NetworkUnreachable:
            case SocketError.HostUnreachable:
                return "the server cannot be reached";
            case SocketError.ConnectionReset:
                return "the server reset the connection";
            }
            return error.ToString();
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
            if (settings_.Capabilities.Trim().Length > 0)
                Send("CAP REQ :" + settings_.Capabilities.Trim());
            string password = settings_.ResolvePassword();
            if (password.Length > 0) Send("PASS " + password);
            Send("NICK " + nick_);
            Send("USER " + nick_ + " 0 * :" + nick_);
            if (settings_.Capabilities.Trim().Length > 0) Send("CAP END");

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
            switch (m.Command)
            {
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
                }
                break;
            case "353":
                if (Same(m.Param(2), settings_.Channel)) Names(m.Param(3));
                break;
            case "MODE":
                if (Same(m.Param(0), settings_.Channel)) Modes(m);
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
                sink_.Said(this,
                           new ChatMessage { Login = m.Nick, Rights = Rights(m), Text = text });
                break;
            }
            }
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

        private void Names(string names)
        {
            lock (stateLock_)
            {
                foreach (string entry in names.Split(new[] { ' ' },
                                                     StringSplitOptions.RemoveEmptyEntries))
                {
                    int i = 0;
                    bool op = false;
                    while (i < entry.Length && "~&@%+".IndexOf(entry[i]) >= 0)
                    {
                        if ("~&@".IndexOf(entry[i]) >= 0) op = true;
                        i++;
                    }
                    string nick = entry.Substring(i);
                    int bang = nick.IndexOf('!');  // userhost-in-names
                    if (bang >= 0) nick = nick.Substring(0, bang);
                    if (op)
                        operators_.Add(nick);
                    else
                        operators_.Remove(nick);
                }
            }
        }

        private void Modes(IrcMessage m)
        {
            string modes = m.Param(1);
            int arg = 2;
            bool adding = true;
            lock (stateLock_)
            {
                foreach (char c in modes)
                {
                    if (c == '+')
                    {
                        adding = true;
                        continue;
                    }
                    if (c == '-')
                    {
                        adding = false;
                        continue;
                    }
                    bool takesArg = "ohvaqbeIk".IndexOf(c) >= 0 || (c == 'l' && adding);
                    if (!takesArg) continue;
                    string target = m.Param(arg++);
                    if ("oaq".IndexOf(c) < 0 || target.Length == 0) continue;
                    if (adding)
                        operators_.Add(target);
                    else
                        operators_.Remove(target);
                }
            }
        }

        private static bool Same(string a, string b)
        {
            return string.Equals(a, b, StringComparison.OrdinalIgnoreCase);
        }
    }
}
