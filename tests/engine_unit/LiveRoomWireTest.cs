// A Bilibili live room's wire, unit by unit: the request signing against the
// published example, the packets and their bounds, the room's JSON, what the
// rules get of a danmaku, the login cookie as it may be quoted, the
// companion's room line.
using System;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Text;
using NUnit.Framework;
using Velnor.Queue;

namespace Cantorel.Tests
{
    [TestFixture]
    public class LiveRoomWireTest
    {
        [Test]
        public void TheSigningGivesThePublishedExample()
        {
            string mixin = WbiSigning.MixinKey("7cd084941338484aae1ad9425b84077c" +
                                               "4932caff0ff746eab6f01bf08b70ac45");
            Assert.AreEqual("ea1db124af3c7062474693fa704f4ff8", mixin);
            var query = new System.Collections.Generic.SortedDictionary<string, string>(
                StringComparer.Ordinal) { { "foo", "114" },
                                          { "bar", "514" },
                                          { "zab", "1919810" } };
            Assert.AreEqual(
                "bar=514&foo=114&wts=1702204169&zab=1919810&w_rid=8f6f2b5b3d485fe1886cec6a0be8c5d4",
                WbiSigning.Sign(query, mixin, 1702204169));
            // Values percent-encoded as encodeURIComponent does (upper-case
            // hex, %20), without the characters the service leaves out.
            query = new System.Collections.Generic.SortedDictionary<string, string>(
                StringComparer.Ordinal) { { "foo", "one (one) four!" }, { "bar", "五一四" } };
            StringAssert.StartsWith(
                "bar=%E4%BA%94%E4%B8%80%E5%9B%9B&foo=one%20one%20four&wts=1&w_rid=",
                WbiSigning.Sign(query, mixin, 1));
        }

        private static byte[] Packet(int op, byte[] body, int version = 0)
        {
            byte[] p = DanmakuPacket.Encode(op, body, version);
            return p;
        }

        private static byte[] Json(string text)
        {
            return Packet(DanmakuPacket.Message, Encoding.UTF8.GetBytes(text));
        }

        private static byte[] Zlib(byte[] inner)
        {
            using (var output = new MemoryStream())
            {
                output.WriteByte(0x78);
                output.WriteByte(0x9C);
                using (var deflate = new DeflateStream(output, CompressionMode.Compress, true))
                    deflate.Write(inner, 0, inner.Length);
                return Packet(DanmakuPacket.Message, output.ToArray(), 2);
            }
        }

        private static byte[] Concat(params byte[][] parts)
        {
            return parts.SelectMany(p => p).ToArray();
        }

        [Test]
        public void PacketsInARowAndInsideACompressedBody()
        {
            byte[] frame =
                Concat(Json("{\"cmd\":\"A\"}"),
                       Zlib(Concat(Json("{\"cmd\":\"B\"}"), Json("{\"cmd\":\"C\"}"))),
                       Packet(DanmakuPacket.HeartbeatReply, new byte[] { 0, 0, 4, 210 }, 1));
            string error;
            var packets = DanmakuPacket.Split(frame, frame.Length, out error);
            Assert.IsNull(error);
            Assert.AreEqual(new[] { "{\"cmd\":\"A\"}", "{\"cmd\":\"B\"}", "{\"cmd\":\"C\"}" },
                            packets.Where(p => p.Operation == DanmakuPacket.Message)
                                .Select(p => Encoding.UTF8.GetString(p.Body))
                                .ToArray());
            Assert.AreEqual(1234u, DanmakuPacket.U32(packets[3].Body, 0));
        }

        [TestCase("a compressed body in a compressed body",
                  "a compressed body inside a compressed body")]
        [TestCase("a zlib body that unpacks to more than 4 MiB", "more than 4 MiB inflated")]
        [TestCase("a message cut short inside its body", "inside a compressed body: packet length")]
        public void MalformedCompressedBodiesAreRefused(string what, string reason)
        {
            byte[] frame;
            if (what.StartsWith("a compressed"))
                frame = Zlib(Zlib(Json("{}")));
            else if (what.StartsWith("a zlib"))
                frame = Zlib(Json(new string(' ', 5 << 20)));
            else
                frame = Zlib(Json("{\"cmd\":\"A\"}").Take(20).ToArray());
            string error;
            Assert.IsNull(DanmakuPacket.Split(frame, frame.Length, out error), what);
            StringAssert.Contains(reason, error, what);
        }

        [Test]
        public void TheRoomsMessagesAsTheEngineReadsThem()
        {
            string error;
            Danmaku d = Danmaku.Parse(
                Encoding.UTF8.GetBytes(
                    "{\"cmd\":\"DANMU_MSG:4:0:2:2:2:0\",\"info\":[[0,1,25],\"点歌 晴天\",[\"11\",\"小明\",1]," +
                    "[21,\"小鱼\",\"主播\",5440],[],[],0,3],\"extra\":{\"new\":true}}"),
                out error);
            Assert.IsNull(error);
            Assert.AreEqual(DanmakuKind.Danmaku, d.Kind);
            Assert.AreEqual(new object[] { 11L, "小明", true, 3, 21, 5440L, "点歌 晴天", false },
                            new object[] { d.Uid, d.Name, d.Admin, d.Guard, d.MedalLevel,
                                           d.MedalRoom, d.Text, d.Masked });
            d = Danmaku.Parse(
                Encoding.UTF8.GetBytes(
                    "{\"cmd\":\"SUPER_CHAT_MESSAGE\",\"data\":{\"uid\":12,\"price\":30," +
                    "\"message\":\"!sr 七里香\",\"user_info\":{\"uname\":\"小红\"}}}"),
                out error);
            Assert.AreEqual(new object[] { DanmakuKind.SuperChat, 12L, "小红", 30, "!sr 七里香" },
                            new object[] { d.Kind, d.Uid, d.Name, d.Price, d.Text });
            d = Danmaku.Parse(Encoding.UTF8.GetBytes(
                                  "{\"cmd\":\"DANMU_MSG\",\"info\":[[],\"hi\",[0,\"提***\",0]]}"),
                              out error);
            Assert.IsTrue(d.Masked);
            Assert.AreEqual(
                DanmakuKind.LoginNotice,
                Danmaku.Parse(Encoding.UTF8.GetBytes("{\"cmd\":\"LOG_IN_NOTICE\"}"), out error)
                    .Kind);
        }

        [TestCase("[1,2,3]", "not a JSON object")]
        [TestCase("{\"cmd\":5}", "no cmd")]
        [TestCase("{\"cmd\":\"DANMU_MSG\",\"info\":[[],5,[1,\"a\"]]}",
                  "without its text or viewer")]
        [TestCase("{\"cmd\":\"DANMU_MSG\",\"info\":[[],\"x\",[1.5,\"a\"]]}",
                  "without its text or viewer")]
        [TestCase("{\"cmd\":\"SUPER_CHAT_MESSAGE\",\"data\":{}}", "without its text or viewer")]
        [TestCase("{\"cmd\":", "not JSON")]
        public void MessagesWithoutWhatTheyNeedAreRefused(string json, string reason)
        {
            string error;
            Assert.IsNull(Danmaku.Parse(Encoding.UTF8.GetBytes(json), out error));
            StringAssert.Contains(reason, error);
        }

        // uid, admin, guard, medal's room, masked: rights, account.
        [TestCase(9000, false, 0, 0, false, (int)ChatRights.Broadcaster, "9000")]
        [TestCase(11, true, 0, 0, false, (int)ChatRights.Moderator, "11")]
        [TestCase(11, false, 3, 0, false, (int)ChatRights.Subscriber, "11")]
        [TestCase(11, false, 0, 5440, false, (int)ChatRights.Vip, "11")]
        [TestCase(11, false, 0, 777, false, (int)ChatRights.None, "11")]
        [TestCase(0, false, 0, 0, true, (int)ChatRights.None, null)]
        public void WhatTheRulesGetOfADanmaku(long uid, bool admin, int guard, long medalRoom,
                                              bool masked, int rights, string account)
        {
            var d = new Danmaku { Kind = DanmakuKind.Danmaku,
                                  Uid = uid,
                                  Name = masked ? "小***" : "小明",
                                  Admin = admin,
                                  Guard = guard,
                                  MedalLevel = medalRoom > 0 ? 3 : 0,
                                  MedalRoom = medalRoom,
                                  Text = "点歌 晴天" };
            ChatMessage m = Engine.LiveRoomMessage(d, 9000, 5440);
            Assert.AreEqual((ChatRights)rights, m.Rights);
            Assert.AreEqual(account, m.AccountId);
            Assert.AreEqual("bilibili", m.Platform);
            Assert.IsTrue(m.AccountsVouched);
        }

        [Test]
        public void TheCookieIsQuotedByItsFieldsOnly()
        {
            var c = new LoginCookie("SESSDATA=abc%2C123; bili_jct=f00; DedeUserID=777; buvid3=B-1");
            Assert.IsTrue(c.Present);
            Assert.AreEqual(new object[] { 777L, "B-1", "f00" },
                            new object[] { c.Uid, c.Buvid, c.Csrf });
            Assert.AreEqual("SESSDATA=…; bili_jct=…; DedeUserID=777; buvid3=…", c.Masked());
            foreach (string bad in new[] { "SESSDATA=a\r\nX-Evil: 1", "bili_jct=f00",
                                           "SESSDATA=密" })
            {
                var b = new LoginCookie(bad);
                Assert.IsFalse(b.Present, bad);
                Assert.IsNotNull(b.Problem, bad);
                Assert.AreEqual("", b.Header, bad);
            }
        }

        [TestCase("@小明 added \"晴天\" at #1 and more", 20, "@小明 added \"晴天\" at #1")]
        [TestCase("😀😀😀", 2, "😀😀")]
        [TestCase("short", 20, "short")]
        public void AnswersAreCutToTheRoomsLength(string text, int limit, string cut)
        {
            Assert.AreEqual(cut, LiveRoomClient.Cut(text, limit));
        }

        [Test]
        public void TheCompanionReadsTheRoomsLine()
        {
            var s = new QueueSnapshot { RoomState = QueueSnapshot.ChatConnected,
                                        RoomText = "room 5: connected, popularity 1234" };
            s.Entries.Add(new QueueEntry { Id = 1, TimeMs = 1, Viewer = "小明", Song = "晴天" });
            string error;
            QueueSnapshot back = QueueSnapshot.Parse(s.Encode(), out error);
            Assert.IsNull(error);
            Assert.AreEqual(new object[] { "connected", "room 5: connected, popularity 1234", 1 },
                            new object[] { back.RoomState, back.RoomText, back.Entries.Count });
            // Without a room there is no line, and a wrong state is refused.
            StringAssert.DoesNotContain("room", new QueueSnapshot().Encode());
            Assert.AreEqual("",
                            QueueSnapshot.Parse(new QueueSnapshot().Encode(), out error).RoomState);
            Assert.IsNull(
                QueueSnapshot.Parse(s.Encode().Replace("\tconnected\t", "\tlost\t"), out error));
        }
    }
}
