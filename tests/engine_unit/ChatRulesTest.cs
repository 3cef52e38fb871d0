// The chat rules without a server: each command from a viewer and from a
// moderator, the rights that make one, the list's limits, the cooldowns
// and the answers with their fields.
using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class ChatRulesTest
    {
        private static readonly DateTime T0 = new DateTime(2027, 1, 3, 12, 0, 0, DateTimeKind.Utc);

        private EngineSettings settings_;
        private RequestList list_;
        private ChatRules rules_;

        [SetUp]
        public void SetUp()
        {
            settings_ = new EngineSettings();
            list_ = new RequestList { Clock = () => T0 };
            rules_ = new ChatRules();
        }

        private ChatOutcome Say(string login, string text, ChatRights rights = ChatRights.None,
                                double atSeconds = 0, int answerBytes = 400)
        {
            var m = new ChatMessage { Login = login, Text = text, Rights = rights,
                                      Time = T0.AddSeconds(atSeconds) };
            return rules_.Apply(m, list_, settings_, answerBytes);
        }

        private void Fill(params string[] songsBy)
        {
            foreach (string entry in songsBy)
            {
                string[] p = entry.Split('|');
                // The chat's requests of those logins, as their own lines would add them.
                Requester who = ChatRules.RequesterOf(new ChatMessage { Login = p[1] });
                Assert.IsNotNull(ChatRules.Take(who, p[0], list_, settings_).Taken, entry);
            }
        }

        private string Songs()
        {
            return string.Join(", ", list_.Snapshot().Select(r => r.Song + "|" + r.Viewer));
        }

        // Every command on the list "A|alice, B|bob, C|alice": the answer, the
        // log line and the list after it. A moderator here is an operator.
        private static IEnumerable<TestCaseData> Commands()
        {
            const string all = "A|alice, B|bob, C|alice";
            object[][] rows = {
                // who, moderator, text, answer, log, list after
                new object[] { "carol", false, "!sr D", "@carol added \"D\" at #4",
                               "request taken: #4 \"D\" from carol", all + ", D|carol" },
                new object[] { "carol", false, "点歌晴天", "@carol added \"晴天\" at #4",
                               "request taken: #4 \"晴天\" from carol", all + ", 晴天|carol" },
                new object[] { "carol", false, "  !SR   two   words  ",
                               "@carol added \"two words\" at #4",
                               "request taken: #4 \"two words\" from carol",
                               all + ", two words|carol" },
                new object[] { "carol", false, "!srD", null, null, all },
                new object[] { "carol", false, "!sr", "@carol usage: !sr <song>", null, all },
                new object[] { "carol", false, "点歌", "@carol usage: 点歌 <song>", null, all },
                new object[] { "carol", false, "!sr a", "@carol \"a\" is already in the list",
                               "request refused (already in the list): \"a\" from carol", all },
                new object[] { "alice", false, "!sr D",
                               "@alice you have reached the limit of 2 requests in the list",
                               "request refused (limit of 2 per viewer): \"D\" from alice", all },
                new object[] { "ALICE", false, "!wrongsong", "@ALICE took back \"C\" (#3)",
                               "ALICE took back #3 \"C\"", "A|alice, B|bob" },
                new object[] { "carol", false, "!wrongsong", "@carol you have no song in the list",
                               null, all },
                new object[] { "carol", false, "!song", "now playing \"A\" for alice", null, all },
                new object[] { "carol", false, "!queue", "up next: 2. B, 3. C", null, all },
                new object[] { "carol", false, "!queue please", null, null, all },
                new object[] { "carol", false, "!skip", "@carol only moderators can do that",
                               "refused a moderator command from carol: not a moderator", all },
                new object[] { "carol", false, "!remove 2", "@carol only moderators can do that",
                               "refused a moderator command from carol: not a moderator", all },
                new object[] { "carol", false, "!clear", "@carol only moderators can do that",
                               "refused a moderator command from carol: not a moderator", all },
                new object[] { "op", true, "!skip", "skipped \"A\"", "op removed #1 \"A\"",
                               "B|bob, C|alice" },
                new object[] { "op", true, "!remove 2", "removed #2 \"B\"", "op removed #2 \"B\"",
                               "A|alice, C|alice" },
                new object[] { "op", true, "!remove 9",
                               "@op usage: !remove <number> (the list has 3 songs)", null, all },
                new object[] { "op", true, "!remove two",
                               "@op usage: !remove <number> (the list has 3 songs)", null, all },
                new object[] { "op", true, "!remove -1",
                               "@op usage: !remove <number> (the list has 3 songs)", null, all },
                new object[] { "op", true, "!clear", "the list is cleared",
                               "op cleared the list (3 requests)", "" },
                new object[] { "op", true, "!sr E", "@op added \"E\" at #4",
                               "request taken: #4 \"E\" from op", all + ", E|op" },
                new object[] { "carol", false, "hello !sr D", null, null, all },
                // Aliases, positions, help, reordering.
                new object[] { "carol", false, "!songlist", "up next: 2. B, 3. C", null, all },
                new object[] { "carol", false, "!currentsong", "now playing \"A\" for alice", null,
                               all },
                new object[] { "alice", false, "!oops", "@alice took back \"C\" (#3)",
                               "alice took back #3 \"C\"", "A|alice, B|bob" },
                new object[] { "alice", false, "!pos",
                               "@alice your songs: #1, #3 (0 before your next)", null, all },
                new object[] { "bob", false, "!myqueue", "@bob your songs: #2 (1 before your next)",
                               null, all },
                new object[] { "carol", false, "!pos", "@carol you have no song in the list", null,
                               all },
                new object[] {
                    "carol", false, "!help",
                    "@carol commands: 点歌, !song, !queue, !wrongsong, !pos, !voteskip, !help",
                    null, all
                },
                new object[] {
                    "op", true, "!help",
                    "@op commands: 点歌, !song, !queue, !wrongsong, !pos, !voteskip, !help, !skip, " +
                        "!remove, !clear, !sr on, !sr off, !promote, !move, !block, !unblock",
                    null, all
                },
                new object[] { "carol", false, "!promote 3", "@carol only moderators can do that",
                               "refused a moderator command from carol: not a moderator", all },
                new object[] { "op", true, "!promote 3", "moved \"C\" to #2",
                               "op moved #3 \"C\" to #2", "A|alice, C|alice, B|bob" },
                new object[] { "op", true, "!move 1 3", "moved \"A\" to #3",
                               "op moved #1 \"A\" to #3", "B|bob, C|alice, A|alice" },
                new object[] { "op", true, "!move 2",
                               "@op usage: !move <number> (the list has 3 songs)", null, all },
                new object[] { "op", true, "!move 2 9",
                               "@op usage: !move <number> (the list has 3 songs)", null, all },
                new object[] { "op", true, "!promote 1",
                               "@op usage: !promote <number> (the list has 3 songs)", null, all },
                new object[] { "carol", false, "!sr on", "@carol added \"on\" at #4",
                               "request taken: #4 \"on\" from carol", all + ", on|carol" },
            };
            foreach (object[] r in rows)
                yield return new TestCaseData(r).SetName("Command " + r[2] + " by " + r[0]);
        }

        [TestCaseSource("Commands")]
        public void EachCommandChangesTheListAndAnswers(string who, bool moderator, string text,
                                                        string answer, string log, string after)
        {
            Fill("A|alice", "B|bob", "C|alice");
            ChatOutcome o = Say(who, text, moderator ? ChatRights.Operator : ChatRights.None);
            Assert.AreEqual(answer, o == null ? null : o.Answer, "answer");
            Assert.AreEqual(log, o == null ? null : o.Log, "log line");
            Assert.AreEqual(after, Songs(), "list");
            Assert.AreEqual(after != "A|alice, B|bob, C|alice", o != null && o.Changed,
                            "whether the list changed");
        }

        [Test]
        public void ModeratorsCloseAndOpenRequests()
        {
            ChatOutcome closed = Say("op", "!sr off", ChatRights.Operator);
            Assert.AreEqual("requests are closed", closed.Answer);
            Assert.AreEqual("op closed requests", closed.Log);
            Assert.IsTrue(closed.Changed, "kept with the list");
            Assert.IsFalse(list_.Open);
            Assert.IsFalse(Say("op", "!SR OFF", ChatRights.Operator).Changed, "closed already");
            ChatOutcome refused = Say("carol", "!sr D");
            Assert.AreEqual("@carol requests are closed right now", refused.Answer);
            Assert.AreEqual("request refused (requests are closed): \"D\" from carol", refused.Log);
            Assert.IsTrue(Say("op", "!sr E", ChatRights.Operator).Changed, "moderators still add");
            Assert.IsNotNull(ChatRules.Take("file", "F", list_, settings_).Taken, "the file too");
            Assert.AreEqual("requests are open", Say("op", "!sr on", ChatRights.Operator).Answer);
            Assert.IsTrue(Say("carol", "!sr D").Changed);
        }

        // Blocks from the settings and from moderators, on the folded form.
        [Test]
        public void BlockedSongsAndWordsAreRefused()
        {
            settings_.BlockedSongs = new[] { "Baby Shark" };
            settings_.BlockedWords = new[] { "remix" };
            foreach (string song in new[] { "baby shark", "ＢＡＢＹ  SHARK", "Ba\u200Bby Shark",
                                            "Song (REMIX)" })
                StringAssert.EndsWith("cannot be requested here",
                                      Say("carol", "!sr " + song).Answer, song);
            Assert.AreEqual("request refused (blocked: the word \"remix\"): \"x remix\" from carol",
                            Say("carol", "!sr x remix").Log);
            Assert.IsNull(ChatRules.Take("file", "Baby Shark", list_, settings_).Taken,
                          "the request file too");

            Assert.AreEqual("@carol only moderators can do that",
                            Say("carol", "!block Gangnam").Answer);
            ChatOutcome blocked = Say("op", "!block Gangnam Style", ChatRights.Operator);
            Assert.AreEqual("blocked \"Gangnam Style\"", blocked.Answer);
            Assert.IsTrue(blocked.Changed, "kept with the list");
            StringAssert.EndsWith("cannot be requested here",
                                  Say("carol", "!sr gangnam style").Answer);
            Assert.AreEqual("@op \"baby shark\" is not blocked from the chat",
                            Say("op", "!unblock baby shark", ChatRights.Operator).Answer);
            Assert.AreEqual("unblocked \"gangnam STYLE\"",
                            Say("op", "!unblock gangnam STYLE", ChatRights.Operator).Answer);
            Assert.IsTrue(Say("carol", "!sr Gangnam Style").Changed);
            Assert.AreEqual("@op usage: !block <song>",
                            Say("op", "!block", ChatRights.Operator).Answer);
        }

        // Distinct viewers vote the current song away; a count, or a share of
        // those who spoke in the last ten minutes.
        [TestCase(2, 0, "@b 1/2 votes to skip \"A\"", "skipped \"A\" by vote")]
        [TestCase(9, 50, "@b 1/4 votes to skip \"A\"", "@c 2/4 votes to skip \"A\"")]
        public void VotesSkipTheCurrentSong(int votes, int share, string first, string second)
        {
            settings_.VoteSkipVotes = votes;
            settings_.VoteSkipShare = share;
            Fill("A|alice", "B|bob");
            for (int i = 0; i < 5; i++)
                Say("v" + i, "hello", ChatRights.None, i);  // 6 with alice's line
            Say("alice", "hi");
            Assert.AreEqual(first, Say("b", "!voteskip", ChatRights.None, 10).Answer);
            Assert.AreEqual(first.Replace("@b", "@B"), Say("B", "!voteskip").Answer,
                            "once a viewer");
            ChatOutcome o = Say("c", "!voteskip", ChatRights.None, 11);
            Assert.AreEqual(second, o.Answer);
            Assert.AreEqual(second.StartsWith("skipped"), o.Changed);
        }

        // !help names what the asker may use now: no request command while
        // theirs would be refused, no vote skip while it is off.
        private const string Viewers = "!song, !queue, !wrongsong, !pos";
        private const string Moderators =
            ", !skip, !remove, !clear, !sr on, !sr off, !promote, " + "!move, !block, !unblock";

        [TestCase("", "everyone", 3, (int)ChatRights.None,
                  "点歌, " + Viewers + ", !voteskip, !help")]
        [TestCase("", "everyone", 0, (int)ChatRights.None, "点歌, " + Viewers + ", !help")]
        [TestCase("voteskip share", "everyone", 0, (int)ChatRights.None,
                  "点歌, " + Viewers + ", !voteskip, !help")]
        [TestCase("closed", "everyone", 3, (int)ChatRights.None, Viewers + ", !voteskip, !help")]
        [TestCase("closed", "everyone", 0, (int)ChatRights.Operator,
                  "点歌, " + Viewers + ", !help" + Moderators)]
        [TestCase("", "subscribers", 3, (int)ChatRights.None, Viewers + ", !voteskip, !help")]
        [TestCase("", "subscribers", 3, (int)ChatRights.Subscriber,
                  "点歌, " + Viewers + ", !voteskip, !help")]
        [TestCase("", "vips", 3, (int)ChatRights.Subscriber, Viewers + ", !voteskip, !help")]
        [TestCase("", "moderators", 3, (int)ChatRights.Vip, Viewers + ", !voteskip, !help")]
        [TestCase("", "moderators", 3, (int)ChatRights.Moderator,
                  "点歌, " + Viewers + ", !voteskip, !help" + Moderators)]
        [TestCase("no position command", "everyone", 3, (int)ChatRights.None,
                  "点歌, !song, !queue, !wrongsong, !voteskip, !help")]
        public void HelpListsWhatTheAskerMayUseNow(string state, string who, int votes, int rights,
                                                   string commands)
        {
            settings_.WhoMayRequest = who;
            settings_.VoteSkipVotes = votes;
            if (state == "voteskip share") settings_.VoteSkipShare = 50;
            if (state == "closed") list_.Open = false;
            if (state == "no position command") settings_.PositionCommand = "";
            Assert.AreEqual("@carol commands: " + commands,
                            Say("carol", "!help", (ChatRights)rights).Answer);
        }

        [Test]
        public void VoteSkipSwitchedOffIsNoCommand()
        {
            settings_.VoteSkipVotes = 0;
            Assert.IsNull(Say("carol", "!voteskip"), "nothing playing");
            Fill("A|alice");
            Assert.IsNull(Say("carol", "!voteskip"), "a song playing");
            Assert.AreEqual(1, list_.Count);
        }

        [Test]
        public void AnOutcomeNamesTheRequestItTookOrRemoved()
        {
            Fill("A|alice");
            ChatOutcome taken = Say("bob", "!sr B");
            Assert.AreEqual(2, taken.Position);
            Assert.AreEqual(list_.At(2).Id, taken.Taken.Id);
            long id = list_.At(1).Id;
            ChatOutcome skipped = Say("op", "!skip", ChatRights.Operator);
            Assert.AreEqual(1, skipped.Position);
            Assert.AreEqual(id, skipped.Removed.Id);
            Assert.IsNull(skipped.Taken);
        }

        [Test]
        public void ARequestTakenBackLeavesTheDaysCountASkippedOneStays()
        {
            Fill("A|alice", "B|bob");
            Say("bob", "!wrongsong");
            Assert.AreEqual(1, list_.TakenToday);
            Say("op", "!skip", ChatRights.Operator);
            Assert.AreEqual(1, list_.TakenToday);
        }

        [Test]
        public void WithAnEmptyListTheCommandsSaySo()
        {
            Assert.AreEqual("no song is playing", Say("carol", "!song").Answer);
            Assert.AreEqual("no songs are waiting", Say("carol", "!queue").Answer);
            ChatOutcome skip = Say("op", "!skip", ChatRights.Moderator);
            Assert.AreEqual("no song is playing", skip.Answer);
            Assert.IsFalse(skip.Changed);
            ChatOutcome clear = Say("op", "!clear", ChatRights.Moderator);
            Assert.AreEqual("op cleared the list (0 requests)", clear.Log);
            Assert.IsFalse(clear.Changed, "nothing to keep");
            Fill("A|alice");
            Assert.AreEqual("no songs are waiting", Say("carol", "!queue").Answer,
                            "only the current song");
        }

        // Which rights make a moderator: the platform's (operator, moderator,
        // broadcaster) and a login the settings name, in any case; never VIP
        // or subscriber alone.
        [TestCase((int)(ChatRights.None), "", false)]
        [TestCase((int)(ChatRights.Operator), "", true)]
        [TestCase((int)(ChatRights.Moderator), "", true)]
        [TestCase((int)(ChatRights.Broadcaster), "", true)]
        [TestCase((int)(ChatRights.Vip), "", false)]
        [TestCase((int)(ChatRights.Subscriber), "", false)]
        [TestCase((int)(ChatRights.Vip | ChatRights.Subscriber), "", false)]
        [TestCase((int)(ChatRights.None), "Someone, CAROL", true)]
        [TestCase((int)(ChatRights.None), "carol2", false)]
        public void RightsDecideWhoModerates(int rights, string moderators, bool moderates)
        {
            settings_.Moderators =
                moderators.Split(',').Select(x => x.Trim()).Where(x => x.Length > 0).ToArray();
            Fill("A|alice");
            ChatOutcome o = Say("carol", "!clear", (ChatRights)rights);
            Assert.AreEqual(moderates, o.Changed);
            Assert.AreEqual(
                moderates ? "the list is cleared" : "@carol only moderators can do that", o.Answer);
        }

        [Test]
        public void TheListsLimitsHold()
        {
            settings_.MaxLength = 2;
            settings_.PerViewer = 0;
            settings_.MaxSongLength = 5;
            Assert.AreEqual("@a added \"12345\" at #1", Say("a", "!sr 1234567").Answer,
                            "cut to maxSongLength");
            Assert.AreEqual("@a \"12345\" is already in the list", Say("a", "!sr 12345").Answer);
            Assert.AreEqual("@a added \"B\" at #2", Say("a", "!sr B").Answer);
            ChatOutcome full = Say("b", "!sr C");
            Assert.AreEqual("@b the list is full (2 songs)", full.Answer);
            Assert.AreEqual("request refused (the list is full): \"C\" from b", full.Log);
            // Only control characters: nothing to take, how to ask.
            Assert.AreEqual("@b usage: !sr <song>", Say("b", "!sr \u0001\u0002").Answer);
            settings_.RefuseDuplicates = false;
            settings_.MaxLength = 3;
            Assert.AreEqual("@b added \"b\" at #3", Say("b", "!sr b").Answer, "a duplicate now");
        }

        [Test]
        public void TheViewerLimitCountsTheViewerInAnyCase()
        {
            settings_.PerViewer = 1;
            Assert.IsTrue(Say("Mia", "!sr A").Changed);
            Assert.AreEqual("@mia you have reached the limit of 1 requests in the list",
                            Say("mia", "!sr B").Answer);
            Assert.IsTrue(Say("op", "!sr B", ChatRights.Operator).Changed);
            Assert.IsFalse(Say("op", "!sr C", ChatRights.Operator).Changed,
                           "moderators are held to the limit");
        }

        // The cooldowns: `cooldown` of the viewer and `global` of everyone,
        // what a request at each time gets, rounded up to whole seconds.
        [TestCase(0, 0, "alice", 0.0, null)]
        [TestCase(10, 0, "alice", 0.5, "@alice please wait 10 s before your next request")]
        [TestCase(10, 0, "ALICE", 9.0, "@ALICE please wait 1 s before your next request")]
        [TestCase(10, 0, "alice", 10.0, null)]
        [TestCase(10, 0, "bob", 1.0, null)]
        [TestCase(0, 5, "bob", 1.0, "@bob please wait 4 s before your next request")]
        [TestCase(0, 5, "bob", 5.0, null)]
        [TestCase(10, 5, "bob", 2.0, "@bob please wait 3 s before your next request")]
        [TestCase(10, 5, "alice", 2.0, "@alice please wait 8 s before your next request")]
        [TestCase(10, 0, "alice", -3600.0, "@alice please wait 10 s before your next request")]
        public void CooldownsRefuseUntilTheyAreOver(int own, int global, string who, double at,
                                                    string refusal)
        {
            settings_.CooldownSeconds = own;
            settings_.GlobalCooldownSeconds = global;
            settings_.PerViewer = 0;
            Assert.IsTrue(Say("alice", "!sr A", ChatRights.None, 0).Changed);
            ChatOutcome o = Say(who, "!sr B", ChatRights.None, at);
            if (refusal == null)
            {
                Assert.IsTrue(o.Changed, "taken");
                return;
            }
            Assert.AreEqual(refusal, o.Answer);
            Assert.IsFalse(o.Changed);
            StringAssert.StartsWith("request refused (cooldown, ", o.Log);
            StringAssert.EndsWith(" s left): \"B\" from " + who, o.Log);
        }

        [Test]
        public void ModeratorsNeitherWaitNorStartACooldown()
        {
            settings_.CooldownSeconds = 60;
            settings_.GlobalCooldownSeconds = 60;
            settings_.PerViewer = 0;
            Assert.IsTrue(Say("op", "!sr A", ChatRights.Moderator, 0).Changed);
            Assert.IsTrue(Say("op", "!sr B", ChatRights.Moderator, 1).Changed);
            Assert.IsTrue(Say("carol", "!sr C", ChatRights.None, 2).Changed,
                          "no cooldown was started by the moderator");
            Assert.IsTrue(Say("op", "!sr D", ChatRights.Moderator, 3).Changed, "none held");
        }

        [Test]
        public void OnlyATakenRequestStartsACooldown()
        {
            settings_.CooldownSeconds = 60;
            Fill("A|alice");
            Assert.IsFalse(Say("carol", "!sr a", ChatRights.None, 0).Changed, "a duplicate");
            Assert.IsFalse(Say("carol", "!sr \u0001", ChatRights.None, 1).Changed, "an empty song");
            Assert.IsTrue(Say("carol", "!sr B", ChatRights.None, 2).Changed);
            StringAssert.Contains("wait 59 s", Say("carol", "!sr C", ChatRights.None, 3).Answer);
            rules_.Forget();
            Assert.IsTrue(Say("carol", "!sr C", ChatRights.None, 4).Changed, "forgotten");
        }

        [Test]
        public void TheRequestFilesLinesHaveNoCooldown()
        {
            settings_.CooldownSeconds = 60;
            settings_.PerViewer = 0;
            Assert.IsTrue(Say("alice", "!sr A").Changed);
            Assert.IsTrue(ChatRules.Take("alice", "B", list_, settings_).Changed);
            Assert.IsNull(ChatRules.Take("alice", " ", list_, settings_));
        }

        // Each answer with the fields it fills, as the streamer writes it.
        private static IEnumerable<TestCaseData> Answers()
        {
            yield return new TestCaseData("taken", "!sr D", false,
                                          "carol|D|4|50|{seconds}|{command}");
            yield return new TestCaseData("duplicate", "!sr b", false,
                                          "carol|b|0|50|{seconds}|{command}");
            yield return new TestCaseData("limit", "!sr D", false,
                                          "alice|D|0|2|{seconds}|{command}");
            yield return new TestCaseData("requestUsage", "点歌", false,
                                          "carol||0|0|{seconds}|点歌");
            yield return new TestCaseData("wrongSong", "!wrongsong", false,
                                          "bob|B|2|0|{seconds}|{command}");
            yield return new TestCaseData("noRequest", "!wrongsong", false,
                                          "carol||0|0|{seconds}|{command}");
            yield return new TestCaseData("notModerator", "!skip", false,
                                          "carol||0|0|{seconds}|{command}");
            yield return new TestCaseData("skipped", "!skip", true,
                                          "alice|A|1|0|{seconds}|{command}");
            yield return new TestCaseData("removed", "!remove 3", true,
                                          "alice|C|3|0|{seconds}|{command}");
            yield return new TestCaseData("removeUsage", "!remove", true,
                                          "op||0|3|{seconds}|!remove");
        }

        [TestCaseSource("Answers")]
        public void AnswersFillTheirFields(string key, string text, bool moderator, string filled)
        {
            const string template = "{viewer}|{song}|{position}|{limit}|{seconds}|{command}";
            Assert.IsTrue(settings_.Take(SettingsSchema.Find("answers", key), template), key);
            string who = filled.Split('|')[0];
            Fill("A|alice", "B|bob", "C|alice");
            ChatOutcome o = Say(who, text, moderator ? ChatRights.Operator : ChatRights.None);
            Assert.AreEqual(filled, o.Answer);
        }

        [Test]
        public void TheCooldownAnswerFillsItsSeconds()
        {
            settings_.CooldownSeconds = 30;
            settings_.AnswerCooldown = "{viewer}: {song} in {seconds}s";
            Say("carol", "!sr A", ChatRights.None, 0);
            Assert.AreEqual("carol: B in 20s", Say("carol", "!sr B", ChatRights.None, 10).Answer);
        }

        [Test]
        public void TheQueueAnswerHoldsWhatFitsAndCountsTheRest()
        {
            Fill("A|a", "B|b", "C|c", "D|d", "长歌名字|e");
            Assert.AreEqual("up next: 2. B, 3. C, 4. D, 5. 长歌名字", Say("x", "!queue").Answer);
            // "up next: 2. B, 3. C, +2 more" is 28 bytes.
            Assert.AreEqual("up next: 2. B, 3. C, +2 more", Say("x", "!queue", 0, 0, 28).Answer);
            Assert.AreEqual("up next: 2. B, +3 more", Say("x", "!queue", 0, 0, 27).Answer);
            settings_.AnswerQueue = "{songs}!";
            settings_.MoreLine = "and {more} others";
            Assert.AreEqual("2. B, 3. C, and 2 others!", Say("x", "!queue", 0, 0, 30).Answer);
        }

        [Test]
        public void CommandsFollowTheSettings()
        {
            settings_.RequestCommands = new[] { "!request", "求" };
            settings_.SkipCommand = "!next";
            settings_.WrongSongCommand = "!oops";
            Assert.IsNull(Say("a", "!sr A"), "the default is gone");
            Assert.IsTrue(Say("a", "求A").Changed);
            Assert.IsTrue(Say("a", "!REQUEST B").Changed);
            Assert.AreEqual("skipped \"A\"", Say("op", "!next", ChatRights.Operator).Answer);
            Assert.AreEqual("@a took back \"B\" (#1)", Say("a", "!oops").Answer);
        }
    }
}
