// Who a chat viewer is: the account the server vouches for, else the
// user@host, else the nick; what follows the identity (moderators named in
// the settings, the per-viewer limit, !wrongsong) and what the saved list
// keeps of it.
using System;
using System.Linq;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class ChatIdentityTest
    {
        private static IrcAccounts Fed(params string[] lines)
        {
            var a = new IrcAccounts();
            foreach (string line in lines)
            {
                IrcMessage m = IrcMessage.Parse(line);
                if (m.Command == "CAP" && m.Param(1) == "ACK") a.Granted(m.Param(2));
                a.Seen(m);
            }
            return a;
        }

        [Test]
        public void TheServersWordOnAccountsIsFollowed()
        {
            IrcAccounts a =
                Fed(":srv CAP * ACK :account-notify", ":srv CAP * ACK :extended-join",
                    ":bob!~b@host1 JOIN #music bobacct :Bob", ":eve!~e@host2 JOIN #music * :Eve",
                    "@account=carolacct :carol!~c@host3 PRIVMSG #music :hi",
                    ":bob!~b@host1 NICK bobby", ":carol!~c@host3 ACCOUNT *",
                    ":dan!~d@host4 JOIN #music danacct :Dan", ":dan!~d@host4 QUIT :bye");
            Assert.IsTrue(a.Vouches);
            Assert.AreEqual("bobacct", a.AccountOf("BOBBY"), "follows the nick change");
            Assert.IsNull(a.AccountOf("bob"));
            Assert.AreEqual("~b@host1", a.HostOf("bobby"));
            Assert.IsNull(a.AccountOf("eve"), "joined logged out");
            Assert.IsNull(a.AccountOf("carol"), "logged out since");
            Assert.IsNull(a.AccountOf("dan"), "gone");
            Assert.IsFalse(Fed(":srv CAP * NAK :account-notify").Vouches);
            Assert.AreEqual("anyone", Fed(":srv CAP * ACK :twitch.tv/tags").AccountOf("Anyone"));
        }

        // A nick named in the settings moderates where the server vouches for
        // no accounts, and where it does, only when logged in as that name.
        [TestCase(false, null, true)]
        [TestCase(true, "helper", true)]
        [TestCase(true, null, false)]
        [TestCase(true, "someoneelse", false)]
        public void NamedModeratorsNeedTheirAccount(bool vouched, string account, bool moderates)
        {
            var s = new EngineSettings();
            s.Moderators = new[] { "Helper" };
            var m = new ChatMessage { Login = "helper", AccountId = account,
                                      AccountsVouched = vouched, Text = "!clear" };
            Assert.AreEqual(moderates, ChatRules.IsModerator(m, s));
        }

        private static ChatMessage From(string login, string text, string account = null,
                                        string userHost = null)
        {
            var m = new ChatMessage { Login = login, AccountId = account, Text = text,
                                      AccountsVouched = account != null };
            if (userHost != null) m.Details[ChatMessage.UserHost] = userHost;
            return m;
        }

        [Test]
        public void LimitsAndWrongSongFollowTheIdentityNotTheName()
        {
            var s = new EngineSettings();
            s.PerViewer = 1;
            var list = new RequestList();
            var rules = new ChatRules();
            Func<ChatMessage, string> say = m => rules.Apply(m, list, s).Answer;
            // The streamer's song and a request file's line for "bob".
            Request local;
            int at;
            list.Add(new Requester("local", RequestOrigin.Companion, null), "Mine", s, false,
                     out local, out at);
            Assert.IsNotNull(ChatRules.Take("bob", "From The File", list, s).Taken);

            Assert.AreEqual("@local you have no song in the list",
                            say(From("local", "!wrongsong")));
            Assert.AreEqual("@bob you have no song in the list",
                            say(From("bob", "!wrongsong", null, "~b@h")));
            // One viewer under two nicks (same user@host), another with the same nick.
            StringAssert.Contains("added", say(From("bob", "!sr A", null, "~b@h")));
            StringAssert.Contains("reached the limit", say(From("bob2", "!sr B", null, "~b@h")));
            StringAssert.Contains("added", say(From("bob", "!sr C", null, "~x@elsewhere")));
            Assert.AreEqual("@bob2 took back \"A\" (#3)",
                            say(From("bob2", "!wrongsong", null, "~b@h")));
            // An account wins over the nick and the host.
            StringAssert.Contains("added", say(From("carol", "!sr D", "carolacct", "~c@h")));
            StringAssert.Contains("reached the limit",
                                  say(From("carol_away", "!sr E", "CarolAcct", "~c@other")));
            Assert.AreEqual("Mine, From The File, C, D",
                            string.Join(", ", list.Snapshot().Select(r => r.Song)));
        }

        [Test]
        public void TheSavedListKeepsTheOriginAndReadsTheOldForm()
        {
            var q = new SavedQueue();
            DateTime t = new DateTime(2027, 1, 3, 0, 0, 0, DateTimeKind.Utc);
            q.Requests.Add(new Request("A", "bob", t, 0, RequestOrigin.Chat, "irc:host:~b@h"));
            q.Requests.Add(new Request("B", "local", t, 0, RequestOrigin.Companion));
            q.Requests.Add(new Request("C", "ann", t, 0, RequestOrigin.File));
            string problem;
            SavedQueue back = SavedQueue.Decode(q.Encode(), out problem);
            Assert.IsNull(problem);
            Assert.AreEqual("A Chat irc:host:~b@h|B Companion |C File ",
                            string.Join("|", back.Requests.Select(r => r.Song + " " + r.Origin +
                                                                       " " + r.Identity)));

            string old =
                "cantorel-queue\t1\nrequest\t1\tlocal\tMine\nrequest\t2\tbob\tYes\u200Bterday\n";
            back = SavedQueue.Decode(old, out problem);
            Assert.IsNull(problem);
            Assert.AreEqual("Mine Companion|Yesterday File",
                            string.Join("|", back.Requests.Select(r => r.Song + " " + r.Origin)));
            Assert.IsFalse(back.Closed);
            q.Closed = true;
            q.Blocked.Add("Baby Shark");
            back = SavedQueue.Decode(q.Encode(), out problem);
            Assert.IsTrue(back.Closed, "requests closed");
            CollectionAssert.AreEqual(new[] { "Baby Shark" }, back.Blocked);
            Assert.IsNull(SavedQueue.Decode(
                "cantorel-queue\t1\nrequest\t1\tbob\tA\tchat:a\u0001b\n", out problem));
            Assert.IsNotNull(problem);
        }
    }
}
