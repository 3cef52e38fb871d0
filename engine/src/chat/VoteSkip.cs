// Viewers vote the current song away: each identity votes once for the song
// playing; the song goes when the votes reach the count the settings ask
// for, or their share of the viewers who spoke in the last ten minutes.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    internal sealed class VoteSkip
    {
        public const int RecentSeconds = 600;
        private const int MostChatters = 10000;

        private readonly Dictionary<string, DateTime> spoke_ =
            new Dictionary<string, DateTime>(StringComparer.Ordinal);
        private readonly HashSet<string> votes_ = new HashSet<string>(StringComparer.Ordinal);
        private long song_;  // the id of the song the votes are for

        public void Forget()
        {
            spoke_.Clear();
            votes_.Clear();
            song_ = 0;
        }

        // Every line of the chat: who spoke, when.
        public void Spoke(string identity, DateTime now)
        {
            if (identity == null) return;
            if (spoke_.Count >= MostChatters && !spoke_.ContainsKey(identity))
            {
                var old = new List<string>();
                foreach (var e in spoke_)
                    if ((now - e.Value).TotalSeconds > RecentSeconds) old.Add(e.Key);
                foreach (string k in old) spoke_.Remove(k);
                if (spoke_.Count >= MostChatters) spoke_.Clear();  // a flood of names
            }
            spoke_[identity] = now;
        }

        // The votes needed now: voteSkipShare percent of the recent chatters
        // (at least one) when set, else voteSkipVotes.
        public int Needed(DateTime now, EngineSettings s)
        {
            if (s.VoteSkipShare <= 0) return s.VoteSkipVotes;
            int recent = 0;
            foreach (DateTime t in spoke_.Values)
                if ((now - t).TotalSeconds <= RecentSeconds) recent++;
            return Math.Max(1, (int)Math.Ceiling(recent * s.VoteSkipShare / 100.0));
        }

        // A vote for the current song; the votes it has now.
        public int Vote(string identity, Request current)
        {
            if (current.Id != song_)
            {
                votes_.Clear();
                song_ = current.Id;
            }
            votes_.Add(identity);
            return votes_.Count;
        }

        public void Skipped()
        {
            votes_.Clear();
            song_ = 0;
        }
    }
}
