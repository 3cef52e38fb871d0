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
        // A connection quiet for four deadlines (a minute by default) gets a
        // PING; one quiet for six (90 s) is dead and left, with a warning.
        private readonly int idlePingMs_ = (int)Math.Min(4L * ChatTimeoutMs(), int.MaxValue / 8);
        private readonly int deadMs_ = (int)Math.Min(6L * ChatTimeoutMs(), int.MaxValue / 8);
        // Answers leave through the pacer (under stateLock_), pumped by pump_.
        private readonly AnswerPacer pacer_;
        private readonly Timer pump_;
        private string ownPrefix_;    // "nick!user@host" as the channel sees the engine, or null
        private bool moderatorHere_;  // Twitch: USERSTATE says the engine moderates the channel
        private long refusalWarned_ = long.MinValue / 2;  // when a refused answer was last told
        private volatile bool plannedReconnect_;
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
            pacer_ = new AnswerPacer(1, 1);
            pacer_.DistinctRepeats = settings.IsTwitch;
            Allow(false);
            pump_ = new Timer(Pump, null, Timeout.Infinite, Timeout.Infinite);
        }

        // Twitch's limits for an account (20 lines in 30 s, 100 for a
        // moderator of the channel; a little margin for the time the lines
        // take to arrive), else the settings' burst and pace.
        private void Allow(bool moderator)
        {
            bool changed;
            lock (stateLock_)
            {
                changed = moderatorHere_ != moderator;
                moderatorHere_ = moderator;
                if (settings_.IsTwitch)
                    pacer_.SetAllowance(moderator ? 100 : 20, 32000);
                else
                    pacer_.SetAllowance(settings_.AnswerBurst, 1000L * settings_.AnswerBurst *
                                                                   settings_.AnswerIntervalSeconds);
            }
            if (changed && settings_.IsTwitch && sink_ != null)
                sink_.ChatLog(string.Format("chat: {0} in {1}: up to {2} answers in 30 s",
                                            moderator ? "a moderator" : "not a moderator",
                                            settings_.Channel, moderator ? 100 : 20));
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
            pump_.Change(Timeout.Infinite, Timeout.Infinite);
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

        // The bytes a message to the channel may take: the server hands it on
        // to the viewers as ":nick!user@host PRIVMSG #channel :text", which
        // must fit the protocol's 510. The engine's own prefix is the one the
        // server showed (its JOIN, the welcome); until then a user name of 10
        // and a host of 63 characters are allowed for.
        public int MessageBudget
        {
            get {
                string prefix;
                lock (stateLock_) prefix = ownPrefix_;
                if (prefix == null)
                    prefix = (nick_ ?? settings_.Nick) + "!" + new string('u', 10) + "@" +
                             new string('h', 63);
                return IrcLine.MaxBytes - Encoding.UTF8.GetByteCount(":" + prefix + " PRIVMSG " +
                                                                     settings_.Channel + " :");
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
        // they become blanks (IrcLine.Compose). The answer is cut to what the
        // channel's line holds and leaves through the pacer, within what the
        // server allows, so that a flood of requests gets every viewer
        // answered (answers that wait are merged) and never gets the engine
        // thrown off; only past the pacer's bound are the oldest dropped, and
        // the log counts them.
        public void Say(string text)
        {
            if (string.IsNullOrEmpty(text)) return;
            int budget = MessageBudget;
            lock (stateLock_)
            {
                pacer_.Budget = budget;
                pacer_.Add(LineFit.Fit(text.Replace('\r', ' ').Replace('\n', ' '), budget));
            }
            Pump(null);
        }

        private static long Now() { return Environment.TickCount & 0x7FFFFFFFL; }

        // Sends what the pacer lets leave now (while in the channel: what
        // waits outside it leaves after the JOIN) and wakes again when more may.
        private void Pump(object state)
        {
            try
            {
                List<string> lines;
                int dropped;
                long wait;
                lock (stateLock_)
                {
                    long now = Now();
                    lines = registered_ && !stopping_ ? pacer_.Due(now) : new List<string>();
                    dropped = pacer_.TakeDropped();
                    long next = registered_ ? pacer_.NextDueMs(now) : -1;
                    wait = next < 0 ? Timeout.Infinite : Math.Max(1, next - now);
                }
                foreach (string line in lines) Send("PRIVMSG " + settings_.Channel + " :" + line);
                if (dropped > 0)
                    sink_.ChatLog(
                        string.Format(CultureInfo.InvariantCulture,
                                      "chat: {0} answers dropped, the oldest first: more " +
                                          "than {1} were waiting to be sent",
                                      dropped, AnswerPacer.MaxWaiting));
                if (!stopping_) pump_.Change(wait, Timeout.Infinite);
            }
            catch (Exception)
            {
                // The pump runs on a timer's thread: nothing may leave it.
            }
        }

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
                if (plannedReconnect_)
                {
                    // The server asked for it (Twitch's RECONNECT): at once,
                    // and nothing to warn about.
                    plannedReconnect_ = false;
                    sink_.ChatLog("chat: the server asked to reconnect; connecting again");
                    delay = settings_.ReconnectMinSeconds;
                    continue;
                }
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
            lock (stateLock_)
            {
                operators_.Clear();
                ownPrefix_ = null;
            }
            plannedReconnect_ = false;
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
                       new Timer(Watchdog, null, WatchdogPeriod(),
                                 WatchdogPeriod())) using (var rejoin = new Timer(Rejoin, null,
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
                    while (true)
                    {
                        try
                        {
                            string line;
                            while (!stopping_ && (line = reader.ReadLine()) != null)
                            {
                                Interlocked.Exchange(ref lastReceived_, Environment.TickCount);
                                IrcMessage m = IrcMessage.Parse(line);
                                if (m != null) Handle(m, ref wasRegistered);
                            }
                        }
                        catch (Exception)
                        {
                            // The old connection closed under the reader:
                            // expected when a successor took over.
                            if (Volatile.Read(ref handoff_) == null) throw;
                        }
                        // A successor in the channel (after RECONNECT): its
                        // connection is connection_ now, read it from here on.
                        IrcLineReader next = Interlocked.Exchange(ref handoff_, null);
                        if (next == null || stopping_) break;
                        reader = next;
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

        // ---- RECONNECT ---------------------------------------------------------------

        private IrcLineReader handoff_;  // a successor's reader, once it has joined
        private readonly HashSet<string> seenIds_ = new HashSet<string>(StringComparer.Ordinal);
        private readonly Queue<string> seenOrder_ = new Queue<string>();

        // While two connections are open a message can come on both: Twitch
        // gives each its "id" tag, and the second copy is skipped.
        private bool FirstTime(IrcMessage m)
        {
            string id;
            if (!m.Tags.TryGetValue("id", out id) || id.Length == 0) return true;
            lock (stateLock_)
            {
                if (!seenIds_.Add(id)) return false;
                seenOrder_.Enqueue(id);
                if (seenOrder_.Count > 500) seenIds_.Remove(seenOrder_.Dequeue());
            }
            return true;
        }

        private int successorRunning_;  // 1 while a successor connects

        private void StartSuccessor()
        {
            if (Interlocked.Exchange(ref successorRunning_, 1) == 1) return;
            new Thread(Successor) { IsBackground = true, Name = "Cantorel chat successor" }.Start();
        }

        // Connects, logs in and joins on a connection of its own, then hands
        // it over: the old one closes only once the new one is in the
        // channel. Should anything fail, the old connection goes on until the
        // server ends it, and the engine then connects again as usual.
        private void Successor()
        {
            var c = new IrcConnection(timeoutMs_);
            bool handedOver = false;
            // The whole of it within a deadline of two.
            using (var guard = new Timer(
                       _ => c.Abort(), null, 2L * timeoutMs_, Timeout.Infinite))
            {
                try
                {
                    if (!c.Connect(settings_.Server, settings_.Port, stop_)) return;
                    if (settings_.Tls && !c.StartTls(settings_.Server, stop_)) return;
                    var reader = new IrcLineReader(c.Stream);
                    string nick = settings_.Nick;
                    if (settings_.Capabilities.Trim().Length > 0)
                        c.Send(IrcLine.Compose("CAP REQ :" + settings_.Capabilities.Trim()));
                    string password = settings_.ResolvePassword();
                    if (password.Length > 0) c.Send(IrcLine.Compose("PASS " + password));
                    c.Send(IrcLine.Compose("NICK " + nick));
                    c.Send(IrcLine.Compose("USER " + nick + " 0 * :" + nick));
                    c.Send(IrcLine.Compose("CAP END"));
                    string line, prefix = null;
                    while (!stopping_ && (line = reader.ReadLine()) != null)
                    {
                        IrcMessage m = IrcMessage.Parse(line);
                        if (m == null) continue;
                        if (m.Command == "PING")
                            c.Send(IrcLine.Compose("PONG :" + m.Param(0)));
                        else if (m.Command == "001")
                        {
                            if (m.Param(0).Length > 0) nick = m.Param(0);
                            c.Send(IrcLine.Compose("JOIN " + settings_.Channel));
                        }
                        else if (m.Command == "433")
                        {
                            nick = nick.Length < 15 ? nick + "_" : nick.Substring(0, 14) + "_";
                            c.Send(IrcLine.Compose("NICK " + nick));
                        }
                        else if (m.Command == "JOIN" && Same(m.Nick, nick) &&
                                 Same(m.Param(0), settings_.Channel))
                        {
                            prefix = m.Prefix;
                            break;
                        }
                    }
                    if (prefix == null || stopping_) return;
                    guard.Change(Timeout.Infinite, Timeout.Infinite);
                    IrcConnection old;
                    lock (connectionLock_)
                    {
                        old = connection_;
                        connection_ = c;
                    }
                    nick_ = nick;
                    lock (stateLock_) ownPrefix_ =
                        prefix.IndexOf('!') > 0 && prefix.IndexOf('@') > 0 ? prefix : null;
                    Interlocked.Exchange(ref lastReceived_, Environment.TickCount);
                    Volatile.Write(ref handoff_, reader);
                    handedOver = true;
                    plannedReconnect_ = false;
                    sink_.ChatLog("chat: connected again as the server asked; joined " +
                                  settings_.Channel + " before leaving the old connection");
                    if (old != null) old.Close(IrcLine.Compose("QUIT :reconnecting"), QuitFlushMs);
                }
                catch (Exception)
                {
                }
                finally
                {
                    if (!handedOver) c.Abort();
                    Interlocked.Exchange(ref successorRunning_, 0);
                }
            }
        }

        // Often enough that a dead link is noticed within a second of deadMs_.
        private int WatchdogPeriod() { return Math.Max(50, Math.Min(1000, idlePingMs_ / 12)); }

        // After the server made it take "songbot_", the engine asks now and
        // then (and whenever its nick's holder leaves) whether its own nick
        // is free again, and takes it.
        private long nickAsked_ = long.MinValue / 2;
        private void TakeNickBack(bool now)
        {
            if (!registered_ || nick_ == null || Same(nick_, settings_.Nick)) return;
            long t = Now();
            if (now)
            {
                Send("NICK " + settings_.Nick);
                return;
            }
            if (t - Interlocked.Read(ref nickAsked_) < idlePingMs_) return;
            Interlocked.Exchange(ref nickAsked_, t);
            Send("ISON " + settings_.Nick);
        }

        // A quiet connection gets a PING; one that stays quiet is dropped, and
        // the reader's thread then connects again.
        private void Watchdog(object state)
        {
            try
            {
                int idle =
                    unchecked(Environment.TickCount - (int)Interlocked.Read(ref lastReceived_));
                // Noticed by deadMs_ at the latest: the watchdog looks every period.
                if (idle + WatchdogPeriod() > deadMs_)
                    DropConnection(string.Format(
                        CultureInfo.InvariantCulture,
                        "the server sent nothing for {0} s, not even an answer to PING",
                        deadMs_ / 1000));
                else if (idle > idlePingMs_)
                    Send("PING :cantorel");
                TakeNickBack(false);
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
                lock (stateLock_)
                {
                    if (operators_.Remove(m.Nick)) operators_.Add(m.Param(0));
                }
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
                if (Same(m.Nick, settings_.Nick)) TakeNickBack(true);
                break;
            case "PRIVMSG": {
                string text = m.Param(1);
                if (!Same(m.Param(0), settings_.Channel) || text.Length == 0 || text[0] == '\x01' ||
                    Same(m.Nick, nick_))
                    break;
                if (settings_.IsTwitch)
                {
                    if (!FirstTime(m)) break;
                    sink_.Said(this, TwitchTags.Message(m, IsOperator(m.Nick)));
                    break;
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
                break;
            }
            }
        }

        // A Twitch NOTICE with its msg-id: the streamer is told in plain
        // words, and the engine acts on what it can.
        private void Notice(string id, string text)
        {
            string plain = TwitchTags.NoticeText(id);
            if (plain == null) return;  // news, not trouble (host mode, emote-only off ...)
            if (TwitchTags.IsRateLimit(id)) lock (stateLock_) pacer_.HoldOff(Now());
            AnswerRefused(string.Format("{0}{1}", plain, Quoted(text)));
        }

        // An answer the server did not pass on: a warning, at most one a
        // minute, so that a channel that refuses every answer does not flood
        // the streamer's log.
        private void AnswerRefused(string why)
        {
            long now = Now();
            lock (stateLock_)
            {
                if (now - refusalWarned_ < 60000) return;
                refusalWarned_ = now;
            }
            sink_.ChatWarning("chat: " + why);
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
