// A Bilibili live room's danmaku, read as the web client reads it, on a
// thread of its own: the room's real id (room_init), the token and hosts
// (getDanmuInfo, signed, with the login cookie when there is one), then a
// WebSocket to a host's /sub: authenticate (operation 7), heartbeats every
// 30 s, messages handed to the engine. A failure is one warning that says
// what was tried and when the next try comes; the next try takes the next
// host of the list, after a pause that doubles up to the configured
// longest. A connection that sends nothing for 70 s is dead.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Json;
using System.Net.WebSockets;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Cantorel
{
    internal interface ILiveRoomSink
    {
        void RoomLog(string line);
        void RoomWarning(string line);
        void RoomMessage(LiveRoomClient room, Danmaku message);
        // Connected or not, or the popularity changed: the companion's line.
        void RoomStatus(LiveRoomClient room);
    }

    internal sealed partial class LiveRoomClient
    {
        private readonly EngineSettings settings_;
        private readonly ILiveRoomSink sink_;
        private readonly LoginCookie cookie_;
        private readonly LiveApi api_;
        private readonly ManualResetEvent stop_ = new ManualResetEvent(false);
        private readonly object lock_ = new object();
        private readonly int timeoutMs_ = Deadline("VELNOR_CHAT_TIMEOUT_MS", 15000);
        private readonly int heartbeatMs_ = Deadline("VELNOR_BILIBILI_HEARTBEAT_MS", 30000);
        private Thread thread_;
        private volatile bool stopping_;
        private ClientWebSocket socket_;          // under lock_
        private CancellationTokenSource cancel_;  // under lock_
        private volatile bool connected_;
        private long popularity_ = -1;
        private long realId_, owner_;
        private bool loggedIn_;
        private int hostTurn_;  // the host list's entry to try next

        public LiveRoomClient(EngineSettings settings, ILiveRoomSink sink)
        {
            settings_ = settings;
            sink_ = sink;
            cookie_ = new LoginCookie(EngineSettings.BilibiliCookie());
            api_ = new LiveApi(settings.BilibiliApi, cookie_, timeoutMs_);
        }

        private static int Deadline(string variable, int fallback)
        {
            int ms;
            string env = Environment.GetEnvironmentVariable(variable);
            return !string.IsNullOrEmpty(env) && int.TryParse(env, out ms) && ms > 0 ? ms
                                                                                     : fallback;
        }

        // Seventy seconds for thirty-second heartbeats: two may go missing.
        private int SilenceMs
        {
            get {
                return (int)Math.Min(heartbeatMs_ * 7L / 3, int.MaxValue);
            }
        }

        public string Room
        {
            get {
                return settings_.BilibiliRoom;
            }
        }
        public bool Connected
        {
            get {
                return connected_;
            }
        }
        // The popularity of the last heartbeat answer, -1 before the first.
        public long Popularity
        {
            get {
                return Interlocked.Read(ref popularity_);
            }
        }
        public bool HasCookie
        {
            get {
                return cookie_.Present;
            }
        }
        // The room's real id, 0 until room_init said.
        public long RealId
        {
            get {
                return Interlocked.Read(ref realId_);
            }
        }
        // The uid of the room's owner (the streamer), 0 until room_init said.
        public long Owner
        {
            get {
                return Interlocked.Read(ref owner_);
            }
        }

        public void Start()
        {
            thread_ = new Thread(Run) { IsBackground = true, Name = "Cantorel bilibili" };
            thread_.Start();
        }

        // Leaves the room without waiting on anyone: the socket is aborted,
        // an HTTP request ends at its deadline.
        public void Stop()
        {
            stopping_ = true;
            stop_.Set();
            lock (lock_)
            {
                if (cancel_ != null) cancel_.Cancel();
                if (socket_ != null) socket_.Abort();
            }
            StopSending();
        }

        public bool Join(int ms) { return thread_ == null || thread_.Join(Math.Max(0, ms)); }

        private void Run()
        {
            try
            {
                Loop();
            }
            catch (Exception e)
            {
                // Nothing on this thread may end the host.
                if (!stopping_)
                    sink_.RoomWarning("bilibili: the room's reader ended: " + e.GetType().Name);
            }
            finally
            {
                SetConnected(false);
            }
        }

        private void Loop()
        {
            if (cookie_.Problem != null)
                sink_.RoomWarning("bilibili: " + EngineSettings.BilibiliCookieVariable +
                                  " is not a login cookie (" + cookie_.Problem +
                                  "); the room is read without a login");
            int delay = settings_.ReconnectMinSeconds;
            while (!stopping_)
            {
                string tried = "room " + settings_.BilibiliRoom;
                bool wasConnected = false;
                string reason;
                try
                {
                    reason = Session(ref tried, ref wasConnected);
                }
                catch (LiveApiException e)
                {
                    reason = e.Message;
                }
                catch (Exception e)
                {
                    reason = Describe(e);
                }
                SetConnected(false);
                if (stopping_) break;
                if (wasConnected) delay = settings_.ReconnectMinSeconds;
                sink_.RoomWarning(string.Format(
                    CultureInfo.InvariantCulture, "bilibili: {0} {1}: {2}; trying again in {3} s",
                    wasConnected ? "lost the connection to" : "cannot read", tried, reason, delay));
                if (stop_.WaitOne(delay * 1000)) break;
                delay = Math.Min(delay * 2, settings_.ReconnectMaxSeconds);
            }
        }

        // One try: the bootstrap, then the connection until it ends. Returns
        // why it ended; `tried` says what was tried, for the warning.
        private string Session(ref string tried, ref bool wasConnected)
        {
            if (realId_ == 0)
            {
                long real, owner;
                api_.RoomInit(settings_.BilibiliRoom, out real, out owner);
                Interlocked.Exchange(ref realId_, real);
                Interlocked.Exchange(ref owner_, owner);
            }
            tried = RoomName();
            bool withCookie = false;
            if (cookie_.Present)
            {
                bool good = api_.LoggedIn();
                if (good != loggedIn_ || !good)
                {
                    if (good)
                        sink_.RoomLog("bilibili: logged in with the cookie from " +
                                      EngineSettings.BilibiliCookieVariable + " (" +
                                      cookie_.Masked() + "): names stay whole, answers are on");
                    else if (!warnedLogin_)
                        sink_.RoomWarning(
                            "bilibili: the service does not take the login cookie from " +
                            EngineSettings.BilibiliCookieVariable + " (" + cookie_.Masked() +
                            "): it may have expired; the room is read without a login, viewers' names " +
                            "may be masked and answers are off");
                    warnedLogin_ = !good;
                }
                loggedIn_ = good;
                withCookie = good;
            }
            List<DanmakuHost> hosts;
            string token = api_.DanmuInfo(realId_, withCookie, out hosts);
            DanmakuHost host = hosts[hostTurn_++ % hosts.Count];
            int port = settings_.BilibiliTls ? host.WssPort : host.WsPort;
            if (port == 0)
                return "the host list names no " +
                       (settings_.BilibiliTls ? "wss_port" : "ws_port") + " for " + host.Host;
            string address =
                string.Format(CultureInfo.InvariantCulture, "{0}://{1}:{2}/sub",
                              settings_.BilibiliTls ? "wss" : "ws",
                              host.Host.Contains(":") ? "[" + host.Host + "]" : host.Host, port);
            tried = RoomName() + " at " + address;
            return Connection(new Uri(address), token, withCookie, ref wasConnected);
        }

        private bool warnedLogin_;

        private string RoomName()
        {
            string real = realId_.ToString(CultureInfo.InvariantCulture);
            return real == settings_.BilibiliRoom
                       ? "room " + real
                       : "room " + settings_.BilibiliRoom + " (" + real + ")";
        }

        private string Connection(Uri address, string token, bool withCookie, ref bool wasConnected)
        {
            var socket = new ClientWebSocket();
            var cancel = new CancellationTokenSource();
            lock (lock_)
            {
                if (stopping_) return "stopped";
                socket_ = socket;
                cancel_ = cancel;
            }
            pending_ = null;
            try
            {
                socket.Options.SetRequestHeader("User-Agent", "Mozilla/5.0 (X11; Linux x86_64)");
                if (!Wait(socket.ConnectAsync(address, cancel.Token), timeoutMs_))
                    return "no connection within the deadline";
                var auth = new JsonObject {
                    { "uid", withCookie ? cookie_.Uid : 0 },
                    { "roomid", realId_ },
                    { "protover", 3 },
                    { "platform", "web" },
                    { "type", 2 },
                    { "key", token },
                };
                if (withCookie && cookie_.Buvid.Length > 0) auth.Add("buvid", cookie_.Buvid);
                if (!Send(socket,
                          DanmakuPacket.Encode(DanmakuPacket.Authenticate, auth.ToString())))
                    return "the authentication could not be sent within the deadline";
                return Read(socket, ref wasConnected);
            }
            finally
            {
                lock (lock_)
                {
                    socket_ = null;
                    cancel_ = null;
                }
                socket.Abort();
                socket.Dispose();
                cancel.Dispose();
            }
        }

        // Reads until the connection ends; why it ended.
        private string Read(ClientWebSocket socket, ref bool wasConnected)
        {
            var buffer = new byte[DanmakuPacket.MaxMessageBytes];
            long lastHeard = Now(), nextBeat = long.MaxValue;
            bool authenticated = false;
            while (!stopping_)
            {
                long now = Now();
                if (now - lastHeard >= (authenticated ? SilenceMs : timeoutMs_))
                    return authenticated ? string.Format(CultureInfo.InvariantCulture,
                                                         "the room sent nothing for {0} s",
                                                         (SilenceMs + 999) / 1000)
                                         : "no answer to the authentication within the deadline";
                if (authenticated && now >= nextBeat)
                {
                    if (!Send(socket,
                              DanmakuPacket.Encode(DanmakuPacket.Heartbeat, "[object Object]")))
                        return "a heartbeat could not be sent within the deadline";
                    nextBeat = now + heartbeatMs_;
                }
                long wait = Math.Min((authenticated ? SilenceMs : timeoutMs_) - (now - lastHeard),
                                     nextBeat - now);
                int length;
                string error;
                switch (Receive(socket, buffer, (int)Math.Max(1, wait), out length, out error))
                {
                case Received.Nothing:
                    continue;
                case Received.Closed:
                    return error;
                }
                lastHeard = Now();
                if (error != null)
                {
                    sink_.RoomLog("bilibili: refused a message from the room: " + error);
                    continue;
                }
                List<DanmakuPacket> packets = DanmakuPacket.Split(buffer, length, out error);
                if (packets == null)
                {
                    sink_.RoomLog("bilibili: refused a message from the room: " + error);
                    continue;
                }
                foreach (DanmakuPacket p in packets)
                {
                    if (p.Operation == DanmakuPacket.Authenticated)
                    {
                        string refusal = AuthRefusal(p.Body);
                        if (refusal != null) return refusal;
                        authenticated = wasConnected = true;
                        SetConnected(true);
                        sink_.RoomLog("bilibili: reading " + RoomName() +
                                      (cookie_.Present && loggedIn_ ? " with the login cookie"
                                                                    : " without a login"));
                        nextBeat = Now();  // the web client beats at once
                    }
                    else if (!authenticated)
                    {
                        return "the room sent operation " +
                               p.Operation.ToString(CultureInfo.InvariantCulture) +
                               " before answering the authentication";
                    }
                    else if (p.Operation == DanmakuPacket.HeartbeatReply && p.Body.Length >= 4)
                    {
                        Interlocked.Exchange(ref popularity_, DanmakuPacket.U32(p.Body, 0));
                        sink_.RoomStatus(this);
                    }
                    else if (p.Operation == DanmakuPacket.Message && p.Version <= 1)
                    {
                        Danmaku d = Danmaku.Parse(p.Body, out error);
                        if (d == null)
                            sink_.RoomLog("bilibili: refused a message from the room: " + error);
                        else if (d.Kind != DanmakuKind.Other)
                            sink_.RoomMessage(this, d);
                    }
                }
            }
            return "stopped";
        }

        // Operation 8's body, {"code":0} when the room took the authentication.
        private static string AuthRefusal(byte[] body)
        {
            try
            {
                var o = JsonValue.Parse(Encoding.UTF8.GetString(body)) as JsonObject;
                JsonValue code;
                if (o != null && o.TryGetValue("code", out code) &&
                    code.JsonType == JsonType.Number)
                {
                    long c = (long)(double)code;
                    if (c == 0) return null;
                    return "the room refused the authentication (code " +
                           c.ToString(CultureInfo.InvariantCulture) + ")";
                }
            }
            catch (Exception)
            {
            }
            return "the room's answer to the authentication is not {\"code\":0}";
        }

        private static long Now() { return Environment.TickCount & 0x7FFFFFFF; }

        private void SetConnected(bool on)
        {
            if (connected_ == on) return;
            connected_ = on;
            if (!on) Interlocked.Exchange(ref popularity_, -1);
            sink_.RoomStatus(this);
        }
    }
}
