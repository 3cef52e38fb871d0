// The engine's answers in the channel: cut to what the relayed line holds,
// paced within what the server allows (Twitch's limits, else the settings'
// burst and pace), and what the server says when it refuses them.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;
using System.Threading;

namespace Cantorel
{
    internal sealed partial class IrcClient
    {
        // Answers leave through the pacer (under stateLock_), pumped by pump_.
        private readonly AnswerPacer pacer_;
        private readonly Timer pump_;
        private bool moderatorHere_;  // Twitch: USERSTATE says the engine moderates the channel
        private long refusalWarned_ = long.MinValue / 2;  // when a refused answer was last told

        // Twitch's limits for an account (20 lines in 30 s, 100 for a
        // moderator of the channel; a little margin for the time the lines
        // take to arrive), else the settings' burst and pace.
        private void Allow(bool moderator)
        {
            bool changed;
            lock (stateLock_)
            {
                changed = moderatorHere_ != moderator;
                moderatorHere_ = moderator;
                if (settings_.IsTwitch)
                    pacer_.SetAllowance(moderator ? 100 : 20, 32000);
                else
                    pacer_.SetAllowance(settings_.AnswerBurst, 1000L * settings_.AnswerBurst *
                                                                   settings_.AnswerIntervalSeconds);
            }
            if (changed && settings_.IsTwitch && sink_ != null)
                sink_.ChatLog(string.Format("chat: {0} in {1}: up to {2} answers in 30 s",
                                            moderator ? "a moderator" : "not a moderator",
                                            settings_.Channel, moderator ? 100 : 20));
        }

        // The bytes a message to the channel may take: the server hands it on
        // to the viewers as ":nick!user@host PRIVMSG #channel :text", which
        // must fit the protocol's 510. The engine's own prefix is the one the
        // server showed (its JOIN, the welcome); until then a user name of 10
        // and a host of 63 characters are allowed for.
        public int MessageBudget
        {
            get {
                string prefix;
                lock (stateLock_) prefix = ownPrefix_;
                if (prefix == null)
                    prefix = (nick_ ?? settings_.Nick) + "!" + new string('u', 10) + "@" +
                             new string('h', 63);
                return IrcLine.MaxBytes - Encoding.UTF8.GetByteCount(":" + prefix + " PRIVMSG " +
                                                                     settings_.Channel + " :");
            }
        }
        // A message to the channel. Line breaks cannot smuggle in a command:
        // they become blanks (IrcLine.Compose). The answer is cut to what the
        // channel's line holds and leaves through the pacer, within what the
        // server allows, so that a flood of requests gets every viewer
        // answered (answers that wait are merged) and never gets the engine
        // thrown off; only past the pacer's bound are the oldest dropped, and
        // the log counts them.
        public void Say(string text)
        {
            if (string.IsNullOrEmpty(text)) return;
            int budget = MessageBudget;
            lock (stateLock_)
            {
                pacer_.Budget = budget;
                pacer_.Add(LineFit.Fit(text.Replace('\r', ' ').Replace('\n', ' '), budget));
            }
            Pump(null);
        }

        private static long Now() { return Environment.TickCount & 0x7FFFFFFFL; }

        // Sends what the pacer lets leave now (while in the channel: what
        // waits outside it leaves after the JOIN) and wakes again when more may.
        private void Pump(object state)
        {
            try
            {
                List<string> lines;
                int dropped;
                long wait;
                lock (stateLock_)
                {
                    long now = Now();
                    lines = registered_ && !stopping_ ? pacer_.Due(now) : new List<string>();
                    dropped = pacer_.TakeDropped();
                    long next = registered_ ? pacer_.NextDueMs(now) : -1;
                    wait = next < 0 ? Timeout.Infinite : Math.Max(1, next - now);
                }
                foreach (string line in lines) Send("PRIVMSG " + settings_.Channel + " :" + line);
                if (dropped > 0)
                    sink_.ChatLog(
                        string.Format(CultureInfo.InvariantCulture,
                                      "chat: {0} answers dropped, the oldest first: more " +
                                          "than {1} were waiting to be sent",
                                      dropped, AnswerPacer.MaxWaiting));
                if (!stopping_) pump_.Change(wait, Timeout.Infinite);
            }
            catch (Exception)
            {
                // The pump runs on a timer's thread: nothing may leave it.
            }
        }

        // A Twitch NOTICE with its msg-id: the streamer is told in plain
        // words, and the engine acts on what it can.
        private void Notice(string id, string text)
        {
            string plain = TwitchTags.NoticeText(id);
            if (plain == null) return;  // news, not trouble (host mode, emote-only off ...)
            if (TwitchTags.IsRateLimit(id)) lock (stateLock_) pacer_.HoldOff(Now());
            AnswerRefused(string.Format("{0}{1}", plain, Quoted(text)));
        }

        // An answer the server did not pass on: a warning, at most one a
        // minute, so that a channel that refuses every answer does not flood
        // the streamer's log.
        private void AnswerRefused(string why)
        {
            long now = Now();
            lock (stateLock_)
            {
                if (now - refusalWarned_ < 60000) return;
                refusalWarned_ = now;
            }
            sink_.ChatWarning("chat: " + why);
        }
    }
}
