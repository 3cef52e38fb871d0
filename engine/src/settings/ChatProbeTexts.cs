// The words of "Test connection" in both languages: each English text (a
// format: the same {0}, {1} … in both) with its Simplified Chinese. The values
// typed and the server's quoted words go in as they are. The English is what
// the log keeps; the form shows the streamer's language.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Cantorel
{
    // One text, said in both languages.
    internal sealed class ProbeText
    {
        public readonly string English, Chinese;

        public ProbeText(string english, string chinese)
        {
            English = english;
            Chinese = chinese;
        }

        public ProbeText Masked(EngineSettings s)
        {
            return new ProbeText(ServerText.Masked(English, s), ServerText.Masked(Chinese, s));
        }
    }

    internal static class ChatProbeTexts
    {
        public const string Joined =
            "connected to {0}:{1}{2}, logged in as {3} and joined {4}; the server said: \"{5}\"";
        public const string Quoted = "{0}: \"{1}\"";
        public const string StageFailed = "{0} failed: {1}";
        public const string Connecting = "connecting to {0}:{1}";
        public const string Handshake = "the TLS handshake with {0}";
        public const string LoggingIn = "logging in as {0}";
        public const string TlsRefused = "TLS refused: {0}";
        public const string HandshakeFailed = "the handshake failed";
        public const string Ended = "the server ended the connection";
        public const string EndedBeforeLogin = "the server ended the connection before the login";
        public const string EndedBeforeJoin = "the server ended the connection before the join";
        public const string LoginRefused = "the login was refused";
        public const string JoinRefused = "joining {0} was refused";
        public const string Stopped = "stopped";
        public const string NoAnswer = "no answer in time";

        // Every English text the test says, with its Chinese.
        internal static readonly Dictionary<string, string> Zh = new Dictionary<string, string> {
            { Joined, "已连接到 {0}:{1}{2}，以 {3} 登录并加入了 {4}；服务器说：“{5}”" },
            { Quoted, "{0}：“{1}”" },
            { StageFailed, "{0} 失败：{1}" },
            { Connecting, "连接 {0}:{1}" },
            { Handshake, "与 {0} 的 TLS 加密握手" },
            { LoggingIn, "以 {0} 登录" },
            { TlsRefused, "TLS 加密被拒绝：{0}" },
            { HandshakeFailed, "握手没有成功" },
            { Ended, "服务器断开了连接" },
            { EndedBeforeLogin, "还没登录，服务器就断开了连接" },
            { EndedBeforeJoin, "还没加入频道，服务器就断开了连接" },
            { LoginRefused, "登录被拒绝" },
            { JoinRefused, "加入 {0} 被拒绝" },
            { Stopped, "已停止" },
            { NoAnswer, "服务器没有及时回应" },
            // The connection's own reasons (IrcConnection), word for word.
            { "connecting timed out", "连接超时" },
            { "TLS handshake timed out", "TLS 加密握手超时" },
            { "the server does not read what is sent", "服务器不接收发给它的内容" },
            { "the server sent no certificate", "服务器没有发来证书" },
            { "the server's certificate is not for \"{0}\" (give the host name the certificate names)",
              "服务器的证书不属于“{0}”（请填写证书上写的主机名）" },
            { "the server's certificate does not come from an authority Mono trusts (on Debian: ca-certificates-mono)",
              "服务器的证书不是 Mono 信任的机构签发的（Debian 上请安装 ca-certificates-mono）" },
            // The socket's errors, by their names.
            { "ConnectionRefused", "服务器拒绝了连接（这个端口上没有服务在听）" },
            { "HostNotFound", "找不到这个服务器（请检查服务器名称）" },
            { "NoData", "找不到这个服务器的地址" },
            { "TryAgain", "暂时查不到这个服务器的地址，请稍后再试" },
            { "TimedOut", "连接超时" },
            { "HostUnreachable", "无法到达这个服务器" },
            { "NetworkUnreachable", "网络不通" },
            { "ConnectionReset", "服务器重置了连接" },
            { "ConnectionAborted", "连接被中断" },
            { "AddressNotAvailable", "这个地址不可用" },
        };

        // A format said in both languages; one without a Chinese row stays English.
        public static ProbeText Say(string format, params object[] args)
        {
            string zh;
            if (!Zh.TryGetValue(format, out zh)) zh = format;
            return new ProbeText(string.Format(CultureInfo.InvariantCulture, format, args),
                                 string.Format(CultureInfo.InvariantCulture, zh, args));
        }

        // A reason given in English by the connection or the socket; `server`
        // is the name a certificate's reason holds. One not in the table
        // (an unexpected exception's text) stays as it is.
        public static ProbeText Reason(string english, string server)
        {
            foreach (KeyValuePair<string, string> row in Zh)
            {
                if (row.Key.IndexOf("{1}", StringComparison.Ordinal) >= 0) continue;
                if (string.Format(CultureInfo.InvariantCulture, row.Key, server) == english)
                    return Say(row.Key, server);
            }
            return new ProbeText(english, english);
        }
    }
}
