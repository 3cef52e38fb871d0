// The request list: the songs in the order they are played, with the rules a
// streamer sets (length, per-viewer limit, duplicates).
using System;
using System.Collections.Generic;
using System.Text;

namespace Cantorel
{
    internal sealed class Request
    {
        public readonly string Song;
        public readonly string Viewer;
        public Request(string song, string viewer) { Song = song; Viewer = viewer; }
    }

    internal enum Verdict { Taken, Duplicate, ViewerLimit, Full, Empty }

    internal sealed class RequestList
    {
        private readonly List<Request> items_ = new List<Request>();

        public int Count { get { return items_.Count; } }

        public Request[] Snapshot() { return items_.ToArray(); }

        // Adds the request when the rules allow it; position is 1-based.
        public Verdict Add(string viewer, string song, EngineSettings s, out Request taken, out int position)
        {
            taken = null;
            position = 0;
            song = Text.CleanSong(song, s.MaxSongLength);
            viewer = Text.CleanName(viewer);
            if (song.Length == 0) return Verdict.Empty;
            string key = Text.SongKey(song);
            int byViewer = 0;
            foreach (Request r in items_)
            {
                if (s.RefuseDuplicates && Text.SongKey(r.Song) == key) return Verdict.Duplicate;
                if (string.Equals(r.Viewer, viewer, StringComparison.OrdinalIgnoreCase)) byViewer++;
            }
            if (s.PerViewer > 0 && byViewer >= s.PerViewer) return Verdict.ViewerLimit;
            if (items_.Count >= s.MaxLength) return Verdict.Full;
            taken = new Request(song, viewer);
            items_.Add(taken);
            position = items_.Count;
            return Verdict.Taken;
        }

        // The current song (the first) leaves the list; null when empty.
        public Request Skip() { return RemoveAt(1); }

        public Request RemoveAt(int position)
        {
            if (position < 1 || position > items_.Count) return null;
            Request r = items_[position - 1];
            items_.RemoveAt(position - 1);
            return r;
        }

        public int Clear()
        {
            int n = items_.Count;
            items_.Clear();
            return n;
        }
    }

    internal static class Text
    {
        // A song as it is kept: control characters (CR and LF among them) are
        // blanks, runs of blanks are one, at most maxLength UTF-16 units, never
        // ending in half a surrogate pair.
        public static string CleanSong(string song, int maxLength)
        {
            return Cut(Collapse(song ?? ""), maxLength);
        }

        public static string CleanName(string name)
        {
            string n = Collapse(name ?? "");
            return n.Length == 0 ? "?" : Cut(n, 40);
        }

        public static string SongKey(string song) { return Collapse(song).ToLowerInvariant(); }

        private static string Collapse(string s)
        {
            var b = new StringBuilder(s.Length);
            bool blank = false;
            foreach (char c in s)
            {
                bool isBlank = char.IsWhiteSpace(c) || char.IsControl(c) || c == '\u2028' || c == '\u2029';
                if (isBlank)
                {
                    blank = b.Length > 0;
                    continue;
                }
                if (blank) b.Append(' ');
                blank = false;
                b.Append(c);
            }
            return b.ToString();
        }

        // The first max units of s, one fewer when the cut would split a pair.
        public static string Cut(string s, int max)
        {
            if (s.Length <= max) return s;
            if (max <= 0) return "";
            int n = max;
            if (char.IsHighSurrogate(s[n - 1])) n--;
            return s.Substring(0, n);
        }

        public static string Fill(string template, string viewer, string song, int position, int limit)
        {
            return template.Replace("{viewer}", viewer).Replace("{song}", song)
                .Replace("{position}", position.ToString(System.Globalization.CultureInfo.InvariantCulture))
                .Replace("{limit}", limit.ToString(System.Globalization.CultureInfo.InvariantCulture));
        }
    }
}
