// Songs and words the streamer does not take: the settings' blockedSongs
// and blockedWords, the songs moderators block from the chat, and the songs
// and words the streamer blocks in the companion (kept with the list).
// Compared on the songs' folded form (SongText.Key), so that case, width,
// blanks and invisible characters do not get a song past it.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    internal static class Blocklist
    {
        // Why the song is blocked ("the song X", "the word X"); null when it is not.
        public static string Blocks(string song, RequestList list, EngineSettings s)
        {
            string key = SongText.Key(song);
            if (key.Length == 0) return null;
            foreach (string blocked in Songs(list, s))
                if (SongText.Key(blocked) == key) return "the song \"" + blocked + "\"";
            foreach (string word in Words(list, s))
            {
                string w = SongText.Key(word);
                if (w.Length > 0 && key.IndexOf(w, StringComparison.Ordinal) >= 0)
                    return "the word \"" + word + "\"";
            }
            return null;
        }

        private static IEnumerable<string> Songs(RequestList list, EngineSettings s)
        {
            foreach (string b in s.BlockedSongs) yield return b;
            foreach (string b in list.Blocked) yield return b;
        }

        private static IEnumerable<string> Words(RequestList list, EngineSettings s)
        {
            foreach (string b in s.BlockedWords) yield return b;
            foreach (string b in list.BlockedWords) yield return b;
        }

        // A moderator's block: false when it is blocked already (or the
        // list of blocks is full).
        public static bool Add(string song, RequestList list) { return Add(song, list.Blocked); }

        public static bool Add(string text, List<string> blocked)
        {
            string key = SongText.Key(text);
            foreach (string b in blocked)
                if (SongText.Key(b) == key) return false;
            if (blocked.Count >= RequestList.MostBlocked) return false;
            blocked.Add(text);
            return true;
        }

        // A moderator's unblock of a song blocked from the chat; the
        // settings' own blocks stay (false).
        public static bool Remove(string song, RequestList list)
        {
            return Remove(song, list.Blocked);
        }

        public static bool Remove(string text, List<string> blocked)
        {
            string key = SongText.Key(text);
            return blocked.RemoveAll(b => SongText.Key(b) == key) > 0;
        }

        // Whether the settings block this very song or word (not merely a
        // song that holds a blocked word): only cantorel.ini lifts that.
        public static bool InSettings(string text, bool word, EngineSettings s)
        {
            string key = SongText.Key(text);
            foreach (string b in word ? s.BlockedWords : s.BlockedSongs)
                if (SongText.Key(b) == key) return true;
            return false;
        }
    }
}
