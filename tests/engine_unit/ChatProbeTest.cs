// The settings form's "Test connection" against a scripted server on
// loopback: each outcome is told in English (the log's words) and in Chinese
// (a Chinese form's), with the server's own words quoted as it said them and
// the password masked in both.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text.RegularExpressions;
using System.Threading;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class ChatProbeTest
    {
        private const string Close = "<close>";

        // A server that answers the login (after USER) and the JOIN with the
        // lines given; Close ends the connection there, null says nothing.
        private sealed class ScriptedServer : IDisposable
        {
            private readonly TcpListener listener_ = new TcpListener(IPAddress.Loopback, 0);
            private readonly Thread thread_;

            public ScriptedServer(string[] afterUser, string[] afterJoin)
            {
                listener_.Start();
                thread_ = new Thread(() => Serve(afterUser, afterJoin)) { IsBackground = true };
                thread_.Start();
            }

            public int Port
            {
                get {
                    return ((IPEndPoint)listener_.LocalEndpoint).Port;
                }
            }

            private void Serve(string[] afterUser, string[] afterJoin)
            {
                try
                {
                    using (TcpClient client = listener_.AcceptTcpClient()) using (
                        var reader = new StreamReader(
                            client.GetStream())) using (var writer =
                                                            new StreamWriter(client.GetStream()) {
                                                                NewLine = "\r\n", AutoFlush = true
                                                            }) for (string line;
                                                                    (line = reader.ReadLine()) !=
                                                                    null;)
                    {
                        string[] reply = line.StartsWith("USER ")   ? afterUser
                                         : line.StartsWith("JOIN ") ? afterJoin
                                                                    : null;
                        if (reply == null) continue;
                        foreach (string r in reply)
                        {
                            if (r == Close) return;
                            writer.WriteLine(r);
                        }
                    }
                }
                catch (Exception)
                {
                    // The probe closed first, or the test ended.
                }
            }

            public void Dispose()
            {
                listener_.Stop();
                thread_.Join(5000);
            }
        }

        private static EngineSettings Settings(int port)
        {
            return new EngineSettings { Server = "127.0.0.1", Port = port,
                                        Nick = "bot",         Channel = "#music",
                                        PasswordEnv = "",     Password = "hunter2x" };
        }

        private static readonly string[] Welcome = { ":srv 001 bot :Welcome to the test net" };

        private static IEnumerable<TestCaseData> Outcomes()
        {
            yield return new TestCaseData(
                Welcome, new[] { ":bot!u@h JOIN #music" }, true,
                "connected to 127.0.0.1:{port}, logged in as bot and " +
                    "joined #music; the server said: \"Welcome to the test net\"",
                "已连接到 127.0.0.1:{port}，以 bot 登录并加入了 #music；" +
                    "服务器说：“Welcome to the test net”")
                .SetName("joined");
            yield return new TestCaseData(
                new[] { "ERROR :Closing link: bad password hunter2x" }, null, false,
                "the server ended the connection: \"Closing link: bad password ***\"",
                "服务器断开了连接：“Closing link: bad password ***”")
                .SetName("an ERROR line, the password masked");
            yield return new TestCaseData(
                new[] { ":srv 433 * bot :Nickname is already in use" }, null, false,
                "the login was refused: \"433 Nickname is already in use\"",
                "登录被拒绝：“433 Nickname is already in use”")
                .SetName("a refused login");
            yield return new TestCaseData(
                Welcome, new[] { ":srv 473 bot #music :Cannot join channel (+i)" }, false,
                "joining #music was refused: \"473 Cannot join channel (+i)\"",
                "加入 #music 被拒绝：“473 Cannot join channel (+i)”")
                .SetName("a refused join");
            yield return new TestCaseData(
                new[] { ":srv NOTICE * :Login authentication failed", Close }, null, false,
                "the server ended the connection before the login: \"Login authentication failed\"",
                "还没登录，服务器就断开了连接：“Login authentication failed”")
                .SetName("a notice, then the end");
            yield return new TestCaseData(Welcome.Concat(new[] { Close }).ToArray(), null, false,
                                          "the server ended the connection before the join",
                                          "还没加入频道，服务器就断开了连接")
                .SetName("the end after the welcome");
        }

        [TestCaseSource("Outcomes")]
        public void TheOutcomeIsToldInBothLanguages(string[] afterUser, string[] afterJoin,
                                                    bool joined, string english, string chinese)
        {
            using (var server = new ScriptedServer(afterUser, afterJoin))
            {
                ChatProbeOutcome outcome = ChatProbe.Try(Settings(server.Port), 20000);
                string port = server.Port.ToString();
                Assert.AreEqual(joined, outcome.Joined);
                Assert.AreEqual(english.Replace("{port}", port), outcome.Text.English);
                Assert.AreEqual(chinese.Replace("{port}", port), outcome.Text.Chinese);
            }
        }

        [Test]
        public void ARefusedPortAndASilentServerAreToldInChinese()
        {
            int closed;
            var probe = new TcpListener(IPAddress.Loopback, 0);
            probe.Start();
            closed = ((IPEndPoint)probe.LocalEndpoint).Port;
            probe.Stop();
            ChatProbeOutcome refused = ChatProbe.Try(Settings(closed), 20000);
            Assert.IsFalse(refused.Joined);
            Assert.AreEqual("connecting to 127.0.0.1:" + closed + " failed: ConnectionRefused",
                            refused.Text.English);
            Assert.AreEqual("连接 127.0.0.1:" + closed +
                                " 失败：服务器拒绝了连接（这个端口上没有服务在听）",
                            refused.Text.Chinese);

            using (var silent = new ScriptedServer(new string[0], null))
            {
                ChatProbeOutcome late = ChatProbe.Try(Settings(silent.Port), 1000);
                Assert.IsFalse(late.Joined);
                StringAssert.Contains("no answer in time", late.Text.English);
                StringAssert.Contains("服务器没有及时回应", late.Text.Chinese);
                Assert.IsFalse(Regex.IsMatch(late.Text.Chinese, "[a-z]{4,}"), late.Text.Chinese);
            }
        }

        // Every text of the table keeps the {0}, {1} … of its English, so that
        // no value typed and no word of the server is lost in Chinese.
        [Test]
        public void EveryChineseTextKeepsThePlaceholdersOfItsEnglish()
        {
            foreach (KeyValuePair<string, string> row in ChatProbeTexts.Zh)
            {
                Assert.AreEqual(Placeholders(row.Key), Placeholders(row.Value), row.Key);
                Assert.IsTrue(Regex.IsMatch(row.Value, "[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]"),
                              row.Key);
            }
        }

        private static string Placeholders(string text)
        {
            return string.Join(
                " ",
                Regex.Matches(text, "{[0-9]+}").Cast<Match>().Select(m => m.Value).OrderBy(v => v));
        }
    }
}
