// Staying in the channel: joining again after a kick or a refused JOIN, a
// PING on a quiet connection and leaving a dead one, taking the engine's
// own nick back when it is free again.
using System;
using System.Globalization;
using System.Threading;

namespace Cantorel
{
    internal sealed partial class IrcClient
    {
        // A connection quiet for four deadlines (a minute by default) gets a
        // PING; one quiet for six (90 s) is dead and left, with a warning.
        private readonly int idlePingMs_ = (int)Math.Min(4L * ChatTimeoutMs(), int.MaxValue / 8);
        private readonly int deadMs_ = (int)Math.Min(6L * ChatTimeoutMs(), int.MaxValue / 8);
        // Out of the channel while connected (kicked, or a JOIN refused), the
        // engine joins again after a pause that starts short, so that a kick
        // by mistake costs few requests, and doubles up to five minutes, so
        // that a channel keeping it out is not flooded with JOINs.
        private const int RejoinFirstSeconds = 5;
        private const int RejoinMaxSeconds = 300;
        private Timer rejoin_;                          // of this session, under stateLock_
        private int rejoinDelay_ = RejoinFirstSeconds;  // the next pause, under stateLock_

        private void Rejoin(object state)
        {
            try
            {
                if (registered_ && !joined_ && !stopping_) Send("JOIN " + settings_.Channel);
            }
            catch (Exception)
            {
            }
        }

        // Out of the channel while still connected: no message of the channel
        // comes any more, so the streamer is told why (the chat's state
        // shows it too), and the JOIN is tried again after the pause.
        private void OutOfChannel(string why)
        {
            joined_ = false;
            int delay;
            lock (stateLock_)
            {
                operators_.Clear();  // the NAMES after the next JOIN tell them again
                delay = rejoinDelay_;
                rejoinDelay_ = Math.Min(delay * 2, RejoinMaxSeconds);
                if (rejoin_ != null) rejoin_.Change(delay * 1000L, Timeout.Infinite);
            }
            sink_.ChatWarning(string.Format(CultureInfo.InvariantCulture,
                                            "chat: {0}; joining again in {1} s", why, delay));
        }

        // Chat text of others (a kick's reason, a server's refusal) as a
        // warning may show it: one line, bounded, and never the password,
        // whoever typed it.
        private string Quoted(string text)
        {
            string clean = Text.CleanLine(ServerText.Masked(text, settings_), 200);
            return clean.Length == 0 ? "" : ": \"" + clean + "\"";
        }

        // Often enough that a dead link is noticed within a second of deadMs_.
        private int WatchdogPeriod() { return Math.Max(50, Math.Min(1000, idlePingMs_ / 12)); }

        // After the server made it take "songbot_", the engine asks now and
        // then (and whenever its nick's holder leaves) whether its own nick
        // is free again, and takes it.
        private long nickAsked_ = long.MinValue / 2;
        private void TakeNickBack(bool now)
        {
            if (!registered_ || nick_ == null || Same(nick_, settings_.Nick)) return;
            long t = Now();
            if (now)
            {
                Send("NICK " + settings_.Nick);
                return;
            }
            if (t - Interlocked.Read(ref nickAsked_) < idlePingMs_) return;
            Interlocked.Exchange(ref nickAsked_, t);
            Send("ISON " + settings_.Nick);
        }

        // A quiet connection gets a PING; one that stays quiet is dropped, and
        // the reader's thread then connects again.
        private void Watchdog(object state)
        {
            try
            {
                int idle =
                    unchecked(Environment.TickCount - (int)Interlocked.Read(ref lastReceived_));
                // Noticed by deadMs_ at the latest: the watchdog looks every period.
                if (idle + WatchdogPeriod() > deadMs_)
                    DropConnection(string.Format(
                        CultureInfo.InvariantCulture,
                        "the server sent nothing for {0} s, not even an answer to PING",
                        deadMs_ / 1000));
                else if (idle > idlePingMs_)
                    Send("PING :cantorel");
                TakeNickBack(false);
            }
            catch (Exception)
            {
            }
        }
    }
}
