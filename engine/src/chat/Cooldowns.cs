// The chat's cooldowns, kept by the chat rules.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    // How long a viewer still waits before the chat takes their next
    // request: their own cooldown since their last request taken, and the
    // cooldown of everyone since the last request taken from anyone.
    // Moderators are not held to either (the rules do not ask for them).
    internal sealed class Cooldowns
    {
        private const int MostViewers = 10000;
        private readonly Dictionary<string, DateTime> last_ =
            new Dictionary<string, DateTime>(StringComparer.OrdinalIgnoreCase);
        private DateTime lastAny_;
        private bool any_;

        // Whole seconds left, rounded up; 0 when the viewer may request.
        public int Left(string viewer, DateTime now, EngineSettings s)
        {
            double left = 0;
            DateTime last;
            if (s.CooldownSeconds > 0 && last_.TryGetValue(viewer, out last))
                left = Math.Max(left, Remaining(last, now, s.CooldownSeconds));
            if (s.GlobalCooldownSeconds > 0 && any_)
                left = Math.Max(left, Remaining(lastAny_, now, s.GlobalCooldownSeconds));
            return (int)Math.Ceiling(left);
        }

        // A clock set back counts as no time gone, never as more than the cooldown.
        private static double Remaining(DateTime last, DateTime now, int seconds)
        {
            double gone = Math.Max(0, (now - last).TotalSeconds);
            return Math.Max(0, seconds - gone);
        }

        public void Taken(string viewer, DateTime now)
        {
            if (last_.Count >= MostViewers && !last_.ContainsKey(viewer))
                last_.Clear();  // a flood of names: start afresh
            last_[viewer] = now;
            lastAny_ = now;
            any_ = true;
        }

        public void Forget()
        {
            last_.Clear();
            any_ = false;
        }
    }
}
