// Who may request and how many songs each level may have in the list.
using System;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class UserLevelsTest
    {
        // whoMayRequest, the asker's rights, songs of theirs already in the
        // list, extra settings -> the start of the answer
        [TestCase("everyone", (int)ChatRights.None, 0, "", "@v added")]
        [TestCase("subscribers", (int)ChatRights.None, 0, "",
                  "@v only subscribers, VIPs and moderators can request songs")]
        [TestCase("subscribers", (int)ChatRights.Subscriber, 0, "", "@v added")]
        [TestCase("subscribers", (int)ChatRights.Vip, 0, "", "@v added")]
        [TestCase("vips", (int)ChatRights.Subscriber, 0, "", "@v only VIPs and moderators can")]
        [TestCase("moderators", (int)ChatRights.Vip, 0, "", "@v only moderators can request songs")]
        [TestCase("moderators", (int)ChatRights.Operator, 0, "", "@v added")]
        [TestCase("moderators", (int)ChatRights.Broadcaster, 0, "", "@v added")]
        // perViewer = 1 for everyone; the levels' own limits
        [TestCase("everyone", (int)ChatRights.None, 1, "", "@v you have reached the limit of 1")]
        [TestCase("everyone", (int)ChatRights.Subscriber, 1, "sub=3", "@v added")]
        [TestCase("everyone", (int)ChatRights.Subscriber, 3, "sub=3",
                  "@v you have reached the limit of 3")]
        [TestCase("everyone", (int)ChatRights.Vip, 1, "sub=3",
                  "@v you have reached the limit of 1")]
        [TestCase("everyone", (int)ChatRights.Vip, 5, "vip=0", "@v added")]
        [TestCase("everyone", (int)ChatRights.Moderator, 1, "",
                  "@v you have reached the limit of 1")]
        [TestCase("everyone", (int)ChatRights.Moderator, 1, "mod=2", "@v added")]
        [TestCase("everyone", (int)ChatRights.Moderator, 9, "free", "@v added")]
        public void LevelsAndTheirLimits(string who, int rights, int inList, string extra,
                                         string answer)
        {
            var s = new EngineSettings();
            s.Language = AnswerTexts.English;
            s.PerViewer = 1;
            s.WhoMayRequest = who;
            foreach (string e in extra.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries))
            {
                string[] kv = e.Split('=');
                if (kv[0] == "sub") s.PerViewerSubscriber = int.Parse(kv[1]);
                if (kv[0] == "vip") s.PerViewerVip = int.Parse(kv[1]);
                if (kv[0] == "mod") s.PerViewerModerator = int.Parse(kv[1]);
                if (kv[0] == "free") s.ModeratorsLimited = false;
            }
            var list = new RequestList();
            Requester v = ChatRules.RequesterOf(new ChatMessage { Login = "v" });
            Request taken;
            int at;
            for (int i = 0; i < inList; i++) list.Add(v, "Old " + i, s, 0, out taken, out at);
            ChatOutcome o = new ChatRules().Apply(
                new ChatMessage { Login = "v", Rights = (ChatRights)rights, Text = "!sr New" },
                list, s);
            StringAssert.StartsWith(answer, o.Answer);
        }
    }
}
