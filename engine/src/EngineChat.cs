// The engine's side of the chat and the request file: a line goes through
// the chat rules under the engine's lock, the outcome is kept, published and
// logged, and the answer goes to the chat once its change is on the disk.
using System;
using System.Globalization;

namespace Cantorel
{
    internal sealed partial class Engine : IChatSink
    {
        private readonly ChatRules chatRules_ = new ChatRules();
        private readonly Random random_ = new Random();

        // A request file's line: the list's rules, no cooldowns and no answer.
        private void FileRequest(RequestFile from, string viewer, string song)
        {
            try
            {
                lock (lock_)
                {
                    if (!Current(from)) return;
                    Apply(ChatRules.Take(viewer, song, list_, Settings()));
                }
            }
            catch (Exception)
            {
            }
        }

        void IChatSink.ChatLog(string line)
        {
            Log(line);
            ChatLine(line);
        }

        void IChatSink.ChatWarning(string line)
        {
            Warn(line);
            ChatLine(line);
        }

        void IChatSink.Said(IrcClient client, ChatMessage message)
        {
            try
            {
                HandleChat(client, message);
            }
            catch (Exception)
            {
                // One bad line must not end the connection or the host.
            }
        }

        // A viewer's line in the channel (internal for the fuzz targets): the
        // rules' outcome applied, then the answer, once the change it tells of
        // is on the disk.
        internal void HandleChat(IrcClient client, ChatMessage message)
        {
            ChatOutcome outcome;
            long change;
            lock (lock_)
            {
                if (!Current(client)) return;
                message.Time = Clock();
                int budget = client == null ? ChatRules.DefaultAnswerBytes : client.MessageBudget;
                outcome = chatRules_.Apply(message, list_, Settings(), budget);
                if (outcome == null) return;
                change = Apply(outcome);
            }
            Answer(client, outcome.Answer, change);
        }

        // Under the lock: what an outcome asks of the engine. The number of
        // the change handed to the store, 0 when nothing changed.
        private long Apply(ChatOutcome outcome)
        {
            if (outcome == null) return 0;
            long change = 0;
            if (outcome.Changed)
            {
                change = Keep();
                Publish();
            }
            if (outcome.Log != null) sources_.Log(null, outcome.Log);
            if (outcome.Taken != null && Settings().RandomColor)
            {
                // A bright colour for the new request's line.
                string colour = RandomColour().ToString(CultureInfo.InvariantCulture);
                sources_.SendToAll(Codes.RandomColour, colour);
            }
            return change;
        }

        // Whether the service is still the engine's: one that was stopped may
        // still deliver a line it was handling.
        private bool Current(object service)
        {
            return service == null || service == chat_ || service == file_;
        }

        // An answer in the channel, when answers are on; a change it tells of
        // is on the disk first (a bounded wait, never on the host's thread).
        private void Answer(IrcClient chat, string answer, long change)
        {
            if (chat == null || string.IsNullOrEmpty(answer)) return;
            EngineSettings s;
            QueueStore store;
            lock (lock_)
            {
                if (!Current(chat)) return;
                s = Settings();
                store = store_;
            }
            if (!s.Answer) return;
            if (change > 0 && store != null) store.WaitWritten(change, WrittenWaitMs);
            chat.Say(answer);
        }

        // A bright colour for a new request's line.
        private int RandomColour()
        {
            double h = random_.NextDouble() * 6, s = 0.6 + 0.4 * random_.NextDouble(),
                   v = 0.85 + 0.15 * random_.NextDouble();
            int sector = (int)h % 6;
            double f = h - Math.Floor(h), p = v * (1 - s), q = v * (1 - s * f),
                   t = v * (1 - s * (1 - f));
            double[][] rgb = { new[] { v, t, p }, new[] { q, v, p }, new[] { p, v, t },
                               new[] { p, q, v }, new[] { t, p, v }, new[] { v, p, q } };
            double[] c = rgb[sector];
            return ((int)(c[0] * 255) << 16) | ((int)(c[1] * 255) << 8) | (int)(c[2] * 255);
        }
    }
}
