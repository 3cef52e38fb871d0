// The chat connection: an IRC client on its own thread. It registers, joins
// the channel, answers PING, keeps track of the channel's operators and
// hands every channel message to the engine. A lost connection is tried
// again after a pause that doubles up to the configured maximum; a channel
// it was kicked from or could not join is joined again the same way.
// The password goes to the server in PASS and nowhere else. This file holds
// the connection's life; what the server's lines do (IrcHandling.cs), the
// answers (IrcAnswers.cs), staying in the channel (IrcUpkeep.cs) and why a
// connection failed (IrcFailures.cs) are beside it.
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
        private string ownPrefix_;  // "nick!user@host" as the channel sees the engine, or null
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

        public IrcClient(EngineSettings settings, IChatSink sink)
        {
            settings_ = settings;
            sink_ = sink;
            pacer_ = new AnswerPacer(1, 1);
            pacer_.DistinctRepeats = settings.IsTwitch;
            Allow(false);
            pump_ = new Timer(Pump, null, Timeout.Infinite, Timeout.Infinite);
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

        public string Nick
        {
            get {
                return nick_;
            }
        }

        public bool IsOperator(string nick) { return operators_.Contains(nick); }

        // Accounts and hosts of the channel's nicks, as of the line handed on last.
        public IrcAccounts Accounts
        {
            get {
                return accounts_;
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

        private static bool Same(string a, string b)
        {
            return string.Equals(a, b, StringComparison.OrdinalIgnoreCase);
        }
    }
}
