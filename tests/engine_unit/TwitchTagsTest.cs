// Twitch as the engine reads it: rights from badges, the login, user id and
// display name of a PRIVMSG, NOTICE msg-ids in words, and the platform preset.
using System.Collections.Generic;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class TwitchTagsTest
    {
        [TestCase("broadcaster/1,subscriber/12", "0",
                  ChatRights.Broadcaster | ChatRights.Subscriber)]
        [TestCase("moderator/1", "1", (int)ChatRights.Moderator)]
        [TestCase("", "1", (int)ChatRights.Moderator)]
        [TestCase("vip/1", "0", (int)ChatRights.Vip)]
        [TestCase("founder/0", "0", (int)ChatRights.Subscriber)]
        [TestCase("glhf-pledge/1,premium/1", "0", (int)ChatRights.None)]
        [TestCase("", "0", (int)ChatRights.None)]
        public void BadgesGiveTheRights(string badges, string mod, int rights)
        {
            var tags = new Dictionary<string, string> { { "badges", badges }, { "mod", mod } };
            Assert.AreEqual((ChatRights)rights, TwitchTags.Rights(tags));
        }

        [Test]
        public void AViewerIsTheLoginAndUserIdShownByTheDisplayName()
        {
            IrcMessage m = IrcMessage.Parse(
                "@badges=subscriber/3;display-name=小明;mod=0;user-id=1001 " +
                ":xiaoming!xiaoming@xiaoming.tmi.twitch.tv PRIVMSG #music :!sr 晴天");
            ChatMessage c = TwitchTags.Message(m, false);
            Assert.AreEqual("twitch", c.Platform);
            Assert.AreEqual("xiaoming", c.Login);
            Assert.AreEqual("xiaoming", c.AccountId);
            Assert.AreEqual("1001", c.Details["user-id"]);
            Assert.IsTrue(c.AccountsVouched);
            Assert.AreEqual("小明", c.DisplayName);
            Assert.AreEqual(ChatRights.Subscriber, c.Rights);
            Assert.AreEqual("!sr 晴天", c.Text);
            Assert.AreEqual("subscriber/3", c.Details["badges"]);

            // No display name, or an empty one: the login. A tag's line
            // breaks never reach a shown name.
            ChatMessage bare =
                TwitchTags.Message(IrcMessage.Parse(":plain!plain@h PRIVMSG #music :hi"), true);
            Assert.AreEqual("plain", bare.DisplayName);
            Assert.IsFalse(bare.Details.ContainsKey("user-id"));
            Assert.AreEqual(ChatRights.Operator, bare.Rights);
            Assert.AreEqual(
                "a b",
                TwitchTags
                    .Message(IrcMessage.Parse("@display-name=a\\nb :ab!ab@h PRIVMSG #music :hi"),
                             false)
                    .DisplayName);
        }

        [Test]
        public void NoticesThatRefuseAnAnswerAreSaidInWords()
        {
            StringAssert.Contains("slows down", TwitchTags.NoticeText("msg_ratelimit"));
            StringAssert.Contains("followers-only", TwitchTags.NoticeText("msg_followersonly"));
            StringAssert.Contains("suspended", TwitchTags.NoticeText("msg_channel_suspended"));
            StringAssert.Contains("banned", TwitchTags.NoticeText("msg_banned"));
            Assert.IsNull(TwitchTags.NoticeText("host_on"));
            Assert.IsTrue(TwitchTags.IsRateLimit("msg_ratelimit"));
            Assert.IsFalse(TwitchTags.IsRateLimit("msg_banned"));
        }

        private static EngineSettings Load(string chat)
        {
            var problems = new List<SettingsProblem>();
            EngineSettings s =
                EngineSettings.FromIni(IniFile.Parse("[chat]\n" + chat), null, problems);
            Assert.IsEmpty(problems);
            return s;
        }

        [Test]
        public void ThePresetGivesTwitchsServerUnlessOneIsNamed()
        {
            EngineSettings s = Load("platform = twitch\nnick = SongBot\nchannel = #MyChannel\n");
            Assert.AreEqual("irc.chat.twitch.tv", s.Server);
            Assert.AreEqual(6697, s.Port);
            Assert.IsTrue(s.Tls);
            Assert.AreEqual("twitch.tv/tags twitch.tv/commands", s.Capabilities);
            Assert.AreEqual("songbot", s.Nick);
            Assert.AreEqual("#mychannel", s.Channel);

            EngineSettings local = Load(
                "platform = twitch\nserver = 127.0.0.1\nport = 7000\nnick = bot\nchannel = #m\n");
            Assert.AreEqual("127.0.0.1", local.Server);
            Assert.AreEqual(7000, local.Port);
            Assert.IsFalse(local.Tls);
            Assert.AreEqual("twitch.tv/tags twitch.tv/commands", local.Capabilities);

            EngineSettings irc = Load("server = irc.example.net\nnick = Bot\nchannel = #M\n");
            Assert.AreEqual("irc", irc.Platform);
            Assert.AreEqual("Bot", irc.Nick);
            Assert.AreEqual("", irc.Capabilities);

            var problems = new List<SettingsProblem>();
            EngineSettings.FromIni(IniFile.Parse("[chat]\nplatform = myspace\n"), null, problems);
            StringAssert.Contains("expected irc or twitch", problems[0].Reason);
        }
    }
}
