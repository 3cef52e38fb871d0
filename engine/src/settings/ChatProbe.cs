// The settings form's "Test connection": the chat values as they are typed
// (nothing saved) tried once: connect (and TLS), log in, join the channel,
// then leave. The outcome is told in the server's own words (its welcome, or
// the error it gave), with every secret of the settings masked, as the
// engine's log quotes servers. The whole try has one deadline; it runs on a
// thread of its own, never on the form's.
using System;
using System.Net.Sockets;
using System.Security.Authentication;
using System.Threading;

namespace Cantorel
{
    internal sealed class ChatProbeOutcome
    {
        public bool Joined;
        public ProbeText Text;  // English for the log, Chinese for a Chinese form
    }

    internal static class ChatProbe
    {
        public const int DeadlineMs = 15000;

        // Tries the settings' server, nick and channel; never throws.
        public static ChatProbeOutcome Try(EngineSettings s, int deadlineMs)
        {
            var connection = new IrcConnection(deadlineMs);
            var stop = new ManualResetEvent(false);
            ProbeText stage = ChatProbeTexts.Say(ChatProbeTexts.Connecting, s.Server, s.Port);
            // The deadline ends a read that waits on a silent server, too.
            using (var timer = new Timer(
                       _ => connection.Drop(ChatProbeTexts.NoAnswer), null, deadlineMs,
                       Timeout.Infinite))
            {
                try
                {
                    if (!connection.Connect(s.Server, s.Port, stop))
                        return Failed(ChatProbeTexts.Say(ChatProbeTexts.Stopped));
                    if (s.Tls)
                    {
                        stage = ChatProbeTexts.Say(ChatProbeTexts.Handshake, s.Server);
                        connection.StartTls(s.Server, stop);
                    }
                    stage = ChatProbeTexts.Say(ChatProbeTexts.LoggingIn, s.Nick);
                    return Talk(connection, s);
                }
                catch (AuthenticationException)
                {
                    ProbeText why =
                        connection.CertificateProblem == null
                            ? ChatProbeTexts.Say(ChatProbeTexts.HandshakeFailed)
                            : ChatProbeTexts.Reason(connection.CertificateProblem, s.Server);
                    return Failed(Both(ChatProbeTexts.TlsRefused, why).Masked(s));
                }
                catch (Exception e)
                {
                    string why =
                        connection.Failure ??
                        (e is SocketException    ? ((SocketException)e).SocketErrorCode.ToString()
                         : e is TimeoutException ? e.Message
                                                 : e.GetType().Name + ": " + e.Message);
                    return Failed(Both(ChatProbeTexts.StageFailed, stage,
                                       ChatProbeTexts.Reason(why, s.Server))
                                      .Masked(s));
                }
                finally
                {
                    connection.Close(IrcLine.Compose("QUIT :connection test"), 500);
                }
            }
        }

        private static ChatProbeOutcome Talk(IrcConnection connection, EngineSettings s)
        {
            string caps = (s.Capabilities ?? "").Trim();
            string password = s.ResolvePassword() ?? "";
            if (caps.Length > 0) connection.Send(IrcLine.Compose("CAP REQ :" + caps));
            if (password.Length > 0) connection.Send(IrcLine.Compose("PASS " + password));
            connection.Send(IrcLine.Compose("NICK " + s.Nick));
            connection.Send(IrcLine.Compose("USER " + s.Nick + " 0 * :" + s.Nick));
            if (caps.Length > 0) connection.Send(IrcLine.Compose("CAP END"));

            var reader = new IrcLineReader(connection.Stream);
            string welcome = null, said = null;
            for (string line; (line = reader.ReadLine()) != null;)
            {
                IrcMessage m = IrcMessage.Parse(line);
                if (m == null) continue;
                string last = m.Params.Count == 0 ? "" : m.Params[m.Params.Count - 1];
                int numeric;
                bool isNumeric = m.Command.Length == 3 && int.TryParse(m.Command, out numeric);
                switch (m.Command)
                {
                case "PING":
                    connection.Send(IrcLine.Compose("PONG :" + last));
                    continue;
                case "001":
                    welcome = last;
                    connection.Send(IrcLine.Compose("JOIN " + s.Channel));
                    continue;
                case "NOTICE":
                    said = last;  // a refused login is often a notice before the end
                    continue;
                case "ERROR":
                    return Failed(Quote(ChatProbeTexts.Say(ChatProbeTexts.Ended), last, s));
                case "JOIN":
                    if (welcome != null &&
                        string.Equals(m.Nick, s.Nick, StringComparison.OrdinalIgnoreCase) &&
                        string.Equals(m.Param(0), s.Channel, StringComparison.OrdinalIgnoreCase))
                        return new ChatProbeOutcome {
                            Joined = true,
                            Text = ChatProbeTexts
                                       .Say(ChatProbeTexts.Joined, s.Server, s.Port,
                                            s.Tls ? " (TLS)" : "", s.Nick, s.Channel, welcome)
                                       .Masked(s),
                        };
                    continue;
                }
                // The error replies (400-599) end the try, in the server's words.
                if (isNumeric && m.Command[0] >= '4' && m.Command[0] <= '5')
                    return Failed(Quote(
                        welcome == null ? ChatProbeTexts.Say(ChatProbeTexts.LoginRefused)
                                        : ChatProbeTexts.Say(ChatProbeTexts.JoinRefused, s.Channel),
                        m.Command + " " + last, s));
            }
            ProbeText ended =
                connection.Failure != null ? ChatProbeTexts.Reason(connection.Failure, s.Server)
                : welcome == null          ? ChatProbeTexts.Say(ChatProbeTexts.EndedBeforeLogin)
                                           : ChatProbeTexts.Say(ChatProbeTexts.EndedBeforeJoin);
            return Failed(said == null ? ended.Masked(s) : Quote(ended, said, s));
        }

        // What happened, with the server's words as it said them.
        private static ProbeText Quote(ProbeText what, string words, EngineSettings s)
        {
            string cleaned = Text.CleanLine(words, 300);
            return Both(ChatProbeTexts.Quoted, what, new ProbeText(cleaned, cleaned)).Masked(s);
        }

        // A format whose arguments are themselves said in both languages.
        private static ProbeText Both(string format, params ProbeText[] args)
        {
            string zh;
            if (!ChatProbeTexts.Zh.TryGetValue(format, out zh)) zh = format;
            return new ProbeText(
                string.Format(format, Array.ConvertAll(args, a => (object)a.English)),
                string.Format(zh, Array.ConvertAll(args, a => (object)a.Chinese)));
        }

        private static ChatProbeOutcome Failed(ProbeText text)
        {
            return new ChatProbeOutcome { Joined = false, Text = text };
        }
    }
}
