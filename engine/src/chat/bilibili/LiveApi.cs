// The live room's HTTP side, as the web client uses it: room_init gives the
// room's real id and owner, the nav endpoint the day's signing keys (and,
// with the login cookie, whether it is still good), getDanmuInfo, signed,
// the token and the host list of the danmaku connection, and msg/send posts
// a danmaku as the cookie's owner. Every request has a deadline and runs on
// the calling thread (the room's own); every failure is a LiveApiException
// that says in plain words what was asked and what came back.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Json;
using System.Net;
using System.Text;

namespace Cantorel
{
    internal sealed class LiveApiException : Exception
    {
        public readonly int Code;  // the API's code, 0 when it did not answer one

        public LiveApiException(string message, int code = 0) : base(message) { Code = code; }
    }

    internal struct DanmakuHost
    {
        public string Host;
        public int WsPort, WssPort;
    }

    internal sealed class LiveApi
    {
        private const int MaxAnswerBytes = 256 * 1024;
        private const string UserAgent =
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
        private readonly string base_;
        private readonly LoginCookie cookie_;
        private readonly int timeoutMs_;
        private string mixinKey_;

        public LiveApi(string baseAddress, LoginCookie cookie, int timeoutMs)
        {
            base_ = baseAddress.TrimEnd('/');
            cookie_ = cookie;
            timeoutMs_ = timeoutMs;
        }

        // The live API's own host keeps the signing keys on the main site's
        // API; another base (a test's) keeps them itself.
        private string NavAddress
        {
            get {
                Uri u = new Uri(base_);
                string host = u.Host.StartsWith("api.live.", StringComparison.OrdinalIgnoreCase)
                                  ? "api." + u.Host.Substring("api.live.".Length)
                                  : null;
                return (host == null ? base_ : u.Scheme + "://" + host) + "/x/web-interface/nav";
            }
        }

        // The room's real id and its owner's uid, from the number in its address.
        public void RoomInit(string room, out long realId, out long owner)
        {
            JsonObject data = Data(Get("/room/v1/Room/room_init?id=" + room, false),
                                   "room_init for room " + room, true) as JsonObject;
            if (!Long(data, "room_id", out realId) || realId <= 0)
                throw new LiveApiException("room_init for room " + room +
                                           " answered without the room's id");
            if (!Long(data, "uid", out owner)) owner = 0;
        }

        // Whether the service takes the login cookie (the nav endpoint says
        // isLogin); it also gives the signing keys of the day.
        public bool LoggedIn()
        {
            JsonObject answer = Get(NavAddress, cookie_.Present);
            TakeKeys(answer);
            var data = Member(answer, "data") as JsonObject;
            JsonValue login = Member(data, "isLogin");
            return login != null && login.JsonType == JsonType.Boolean && (bool)login;
        }

        private void TakeKeys(JsonObject nav)
        {
            var img = Member(Member(nav, "data") as JsonObject, "wbi_img") as JsonObject;
            string a = KeyOf(Str(Member(img, "img_url"))), b = KeyOf(Str(Member(img, "sub_url")));
            if (a.Length + b.Length < 64)
                throw new LiveApiException(
                    "the signing keys of the nav endpoint are missing (its wbi_img)");
            mixinKey_ = WbiSigning.MixinKey(a + b);
        }

        private static string KeyOf(string url)
        {
            if (url == null) return "";
            string name = url.Substring(url.LastIndexOf('/') + 1);
            int dot = name.IndexOf('.');
            return dot < 0 ? name : name.Substring(0, dot);
        }

        // The token and the hosts of the danmaku connection, the request
        // signed as the web client signs it; with the cookie when it is good.
        public string DanmuInfo(long realId, bool withCookie, out List<DanmakuHost> hosts)
        {
            if (mixinKey_ == null) LoggedIn();
            var query = new SortedDictionary<string, string>(StringComparer.Ordinal) {
                { "id", realId.ToString(CultureInfo.InvariantCulture) },
                { "type", "0" },
                { "web_location", "444.8" },
            };
            string what = "getDanmuInfo for room " + realId.ToString(CultureInfo.InvariantCulture);
            JsonObject answer = Get("/xlive/web-room/v1/index/getDanmuInfo?" +
                                        WbiSigning.Sign(query, mixinKey_, UnixSeconds()),
                                    withCookie);
            int code = Code(answer);
            if (code == -352)
            {
                mixinKey_ = null;  // the keys change daily: the next try takes new ones
                throw new LiveApiException(
                    what +
                        " was refused by the service's risk control (code -352): it did not take the " +
                        "request's signature",
                    code);
            }
            if (code == -101 && withCookie)
                throw new LiveApiException(what + " did not take the login cookie from " +
                                               EngineSettings.BilibiliCookieVariable +
                                               " (code -101 " + Quoted(answer) +
                                               "): it may have expired",
                                           code);
            var data = Data(answer, what, false) as JsonObject;
            string token = Str(Member(data, "token"));
            hosts = new List<DanmakuHost>();
            var list = Member(data, "host_list") as JsonArray;
            if (list != null)
                foreach (JsonValue v in list)
                {
                    var h = v as JsonObject;
                    string host = Str(Member(h, "host"));
                    long ws, wss;
                    if (host == null || host.Length > 253 ||
                        Uri.CheckHostName(host) == UriHostNameType.Unknown)
                        continue;
                    if (!Long(h, "ws_port", out ws) || ws < 1 || ws > 65535) ws = 0;
                    if (!Long(h, "wss_port", out wss) || wss < 1 || wss > 65535) wss = 0;
                    hosts.Add(
                        new DanmakuHost { Host = host, WsPort = (int)ws, WssPort = (int)wss });
                    if (hosts.Count == 16) break;
                }
            if (string.IsNullOrEmpty(token) || token.Length > 4096 || hosts.Count == 0)
                throw new LiveApiException(what + " answered without a token or hosts");
            return token;
        }

        // A danmaku from the cookie's owner; null when it was taken, else why not.
        public string Send(long realId, string text)
        {
            string rnd = UnixSeconds().ToString(CultureInfo.InvariantCulture);
            string form = "bubble=0&msg=" + Uri.EscapeDataString(text) +
                          "&color=16777215&mode=1&room_type=0&jumpfrom=0&fontsize=25&rnd=" + rnd +
                          "&roomid=" + realId.ToString(CultureInfo.InvariantCulture) +
                          "&csrf=" + Uri.EscapeDataString(cookie_.Csrf) +
                          "&csrf_token=" + Uri.EscapeDataString(cookie_.Csrf);
            JsonObject answer;
            try
            {
                answer = Request("POST", base_ + "/msg/send", true, form);
            }
            catch (LiveApiException e)
            {
                return e.Message;
            }
            int code = Code(answer);
            return code == 0 ? null
                             : string.Format(CultureInfo.InvariantCulture, "code {0} {1}", code,
                                             Quoted(answer));
        }

        private static long UnixSeconds()
        {
            return (long)(DateTime.UtcNow - new DateTime(1970, 1, 1)).TotalSeconds;
        }

        private JsonObject Get(string pathOrUrl, bool withCookie)
        {
            string url =
                pathOrUrl.StartsWith("/", StringComparison.Ordinal) ? base_ + pathOrUrl : pathOrUrl;
            return Request("GET", url, withCookie, null);
        }

        private JsonObject Request(string method, string url, bool withCookie, string form)
        {
            string shown = method + " " + Shown(url);
            HttpWebRequest request;
            try
            {
                request = (HttpWebRequest)WebRequest.Create(url);
            }
            catch (Exception)
            {
                throw new LiveApiException("the address " + Shown(url) + " cannot be used");
            }
            request.Method = method;
            request.Timeout = timeoutMs_;
            request.ReadWriteTimeout = timeoutMs_;
            request.AllowAutoRedirect = false;
            request.UserAgent = UserAgent;
            request.Referer = "https://live.bilibili.com/";
            request.Accept = "application/json";
            if (IsLoopback(request.RequestUri)) request.Proxy = null;
            if (withCookie && cookie_.Present)
                request.Headers[HttpRequestHeader.Cookie] = cookie_.Header;
            var done = new System.Threading.ManualResetEvent(false);
            // The deadline holds for the whole request, name lookup included,
            // which HttpWebRequest's own timeout does not cover.
            using (new System.Threading.Timer(
                _ =>
                {
                    if (!done.WaitOne(0)) request.Abort();
                },
                null, timeoutMs_, System.Threading.Timeout.Infinite))
            {
                try
                {
                    if (form != null)
                    {
                        byte[] bytes = Encoding.UTF8.GetBytes(form);
                        request.ContentType = "application/x-www-form-urlencoded";
                        request.ContentLength = bytes.Length;
                        using (Stream s = request.GetRequestStream())
                            s.Write(bytes, 0, bytes.Length);
                    }
                    using (var response = (HttpWebResponse)request.GetResponse()) return Parse(
                        response, shown);
                }
                catch (WebException e)
                {
                    var r = e.Response as HttpWebResponse;
                    if (r != null)
                        using (r) throw new LiveApiException(string.Format(
                            CultureInfo.InvariantCulture, "{0} answered HTTP {1}{2}", shown,
                            (int)r.StatusCode,
                            (int)r.StatusCode == 412 ? " (the service's risk control refused it)"
                                                     : ""));
                    throw new LiveApiException(shown + " failed: " + Describe(e));
                }
                catch (IOException e)
                {
                    throw new LiveApiException(shown + " failed: " + e.GetType().Name);
                }
                finally
                {
                    done.Set();
                }
            }
        }

        private static JsonObject Parse(HttpWebResponse response, string shown)
        {
            var bytes = new MemoryStream();
            using (Stream s = response.GetResponseStream())
            {
                var chunk = new byte[16384];
                int n;
                while ((n = s.Read(chunk, 0, chunk.Length)) > 0)
                {
                    if (bytes.Length + n > MaxAnswerBytes)
                        throw new LiveApiException(shown + " answered more than 256 kB");
                    bytes.Write(chunk, 0, n);
                }
            }
            JsonObject o = null;
            try
            {
                o = JsonValue.Parse(Encoding.UTF8.GetString(bytes.ToArray())) as JsonObject;
            }
            catch (Exception)
            {
            }
            if (o == null || Member(o, "code") == null)
                throw new LiveApiException(shown +
                                           " answered something that is not the API's JSON");
            return o;
        }

        private static string Describe(WebException e)
        {
            switch (e.Status)
            {
            case WebExceptionStatus.Timeout:
            case WebExceptionStatus.RequestCanceled:
                return "no answer within the deadline";
            case WebExceptionStatus.NameResolutionFailure:
                return "the host name cannot be resolved";
            case WebExceptionStatus.ConnectFailure:
                return "cannot connect (no server listens there, or the network is down)";
            case WebExceptionStatus.TrustFailure:
            case WebExceptionStatus.SecureChannelFailure:
                return "the TLS handshake failed (Debian: ca-certificates-mono)";
            }
            return e.Status.ToString();
        }

        // An address as it may be quoted: without its query.
        private static string Shown(string url)
        {
            int q = url.IndexOf('?');
            return q < 0 ? url : url.Substring(0, q);
        }

        private static bool IsLoopback(Uri u)
        {
            IPAddress a;
            return u.IsLoopback || (IPAddress.TryParse(u.Host, out a) && IPAddress.IsLoopback(a));
        }

        // The answer's data, or the failure in words when its code is not 0.
        private static JsonValue Data(JsonObject answer, string what, bool roomLookup)
        {
            int code = Code(answer);
            if (code != 0)
            {
                if (roomLookup && (code == 60004 || code == 1002 || code == 19002000))
                    throw new LiveApiException(
                        what.Replace("room_init for room", "there is no room") +
                            " (room_init answered code " +
                            code.ToString(CultureInfo.InvariantCulture) + " " + Quoted(answer) +
                            ")",
                        code);
                throw new LiveApiException(what + " was refused: code " +
                                               code.ToString(CultureInfo.InvariantCulture) + " " +
                                               Quoted(answer),
                                           code);
            }
            return Member(answer, "data");
        }

        private static int Code(JsonObject answer)
        {
            long code;
            return Long(answer, "code", out code) && Math.Abs(code) < int.MaxValue ? (int)code : -1;
        }

        // The API's message, quoted, cut short.
        private static string Quoted(JsonObject answer)
        {
            string m = Str(Member(answer, "message"));
            if (string.IsNullOrEmpty(m)) m = Str(Member(answer, "msg")) ?? "";
            if (m.Length > 80) m = m.Substring(0, 80) + "…";
            return "\"" + m.Replace('\n', ' ').Replace('\r', ' ') + "\"";
        }

        private static JsonValue Member(JsonObject o, string key)
        {
            JsonValue v;
            return o != null && o.TryGetValue(key, out v) ? v : null;
        }

        private static string Str(JsonValue v)
        {
            return v != null && v.JsonType == JsonType.String ? (string)v : null;
        }

        private static bool Long(JsonObject o, string key, out long n)
        {
            n = 0;
            JsonValue v = Member(o, key);
            if (v == null || v.JsonType != JsonType.Number) return false;
            double x = (double)v;
            if (x != Math.Floor(x) || Math.Abs(x) > 9e15) return false;
            n = (long)x;
            return true;
        }
    }
}
