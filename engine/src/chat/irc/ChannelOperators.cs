// The channel's operators (~ & @ in NAMES, +q +a +o in MODE) by nick, as the
// server tells them: a set with its own lock, read by the rules' thread and
// written by the connection's.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    internal sealed class ChannelOperators
    {
        private readonly object lock_ = new object();
        private readonly HashSet<string> set_ =
            new HashSet<string>(StringComparer.OrdinalIgnoreCase);

        public bool Contains(string nick) { lock (lock_) return set_.Contains(nick); }

        public void Add(string nick) { lock (lock_) set_.Add(nick); }

        // False when the nick was none.
        public bool Remove(string nick) { lock (lock_) return set_.Remove(nick); }

        public void Clear() { lock (lock_) set_.Clear(); }

        // A NICK line: an operator stays one under the new nick.
        public void Renamed(string from, string to)
        {
            lock (lock_) if (set_.Remove(from)) set_.Add(to);
        }

        // One NAMES reply: its prefixes say who operates.
        public void Names(string names)
        {
            lock (lock_)
            {
                foreach (string entry in names.Split(new[] { ' ' },
                                                     StringSplitOptions.RemoveEmptyEntries))
                {
                    int i = 0;
                    bool op = false;
                    while (i < entry.Length && "~&@%+".IndexOf(entry[i]) >= 0)
                    {
                        if ("~&@".IndexOf(entry[i]) >= 0) op = true;
                        i++;
                    }
                    string nick = entry.Substring(i);
                    int bang = nick.IndexOf('!');  // userhost-in-names
                    if (bang >= 0) nick = nick.Substring(0, bang);
                    if (op)
                        set_.Add(nick);
                    else
                        set_.Remove(nick);
                }
            }
        }

        public void Modes(IrcMessage m)
        {
            string modes = m.Param(1);
            int arg = 2;
            bool adding = true;
            lock (lock_)
            {
                foreach (char c in modes)
                {
                    if (c == '+')
                    {
                        adding = true;
                        continue;
                    }
                    if (c == '-')
                    {
                        adding = false;
                        continue;
                    }
                    bool takesArg = "ohvaqbeIk".IndexOf(c) >= 0 || (c == 'l' && adding);
                    if (!takesArg) continue;
                    string target = m.Param(arg++);
                    if ("oaq".IndexOf(c) < 0 || target.Length == 0) continue;
                    if (adding)
                        set_.Add(target);
                    else
                        set_.Remove(target);
                }
            }
        }
    }
}
