// The request list: the songs in the order they are played, with the rules a
// streamer sets (length, per-viewer limit, duplicates). It keeps nothing
// itself: whoever changes it tells the engine, which keeps and shows it.
using System;
using System.Collections.Generic;
using System.Text;

namespace Cantorel
{
    // Where a request came from: a chat (with the identity of the viewer
    // there), the request file, or the companion (the streamer). A chat's
    // viewer is held to, and may take back, only the chat's requests of the
    // same identity: a viewer who calls himself "local" owns nothing of the
    // streamer's.
    internal enum RequestOrigin
    {
        Chat,
        File,
        Companion
    }

    // Who asks: the name shown, where from, and for a chat the identity that
    // tells viewers apart there (an account the server vouches for, else
    // what the platform gives; never only the shown name where more is known).
    internal struct Requester
    {
        public const int MaxIdentityLength = 200;

        public string Viewer;
        public RequestOrigin Origin;
        public string Identity;  // chat only; null otherwise

        public Requester(string viewer, RequestOrigin origin, string identity)
        {
            Viewer = viewer;
            Origin = origin;
            Identity =
                origin == RequestOrigin.Chat && identity != null
                    ? Text.Cut(Text.CleanLine(identity, MaxIdentityLength), MaxIdentityLength)
                    : null;
        }

        public static Requester Chat(string viewer, string identity)
        {
            return new Requester(viewer, RequestOrigin.Chat, identity);
        }

        // Requests of the same owner: a chat's by identity (a request without
        // one is nobody's), the others by the name they carry.
        public bool Owns(Request r)
        {
            if (r.Origin != Origin) return false;
            if (Origin == RequestOrigin.Chat) return Identity != null && r.Identity == Identity;
            return string.Equals(r.Viewer, Text.CleanName(Viewer),
                                 StringComparison.OrdinalIgnoreCase);
        }
    }

    // One request: the song, who asked, when (UTC), and a number that names it
    // while the engine runs (the companion's actions refer to it).
    internal sealed class Request
    {
        public readonly string Song;
        public readonly string Viewer;
        public readonly DateTime Time;
        public readonly long Id;
        public readonly RequestOrigin Origin;
        public readonly string Identity;  // a chat's requests: the viewer's identity there

        public Request(string song, string viewer, DateTime time, long id,
                       RequestOrigin origin = RequestOrigin.File, string identity = null)
        {
            Song = song;
            Viewer = viewer;
            Time = time;
            Id = id;
            Origin = origin;
            Identity = origin == RequestOrigin.Chat ? identity : null;
        }

        public Request WithId(long id)
        {
            return new Request(Song, Viewer, Time, id, Origin, Identity);
        }
    }

    internal enum Verdict
    {
        Taken,
        Duplicate,
        ViewerLimit,
        Full,
        Empty
    }

    internal sealed class RequestList
    {
        private readonly List<Request> items_ = new List<Request>();
        private long nextId_ = 1;
        private DateTime takenDay_;  // the local day TakenToday counts
        private int takenToday_;

        public int Count
        {
            get {
                return items_.Count;
            }
        }

        // The clock of request times and of the day's count.
        public Func<DateTime> Clock = () => DateTime.UtcNow;

        // Whether the chat's requests are taken (moderators open and close
        // them); kept with the list.
        private bool open_ = true;
        public bool Open
        {
            get {
                return open_;
            }
            set {
                open_ = value;
            }
        }

        // Songs moderators blocked from the chat or the streamer from the
        // companion, and words the streamer blocked there, as written (the
        // settings' blocked songs and words come on top); kept with the list.
        public const int MostBlocked = 1000;
        public readonly List<string> Blocked = new List<string>();
        public readonly List<string> BlockedWords = new List<string>();

        // The day the count is of, and the count.
        public DateTime TakenDay
        {
            get {
                return takenDay_;
            }
        }
        public int TakenCount
        {
            get {
                return takenToday_;
            }
        }

        // Puts back what was kept: the requests before those there are now
        // (they came first), the day's count, and requests closed.
        public void Restore(IList<Request> kept, DateTime takenDay, int takenCount,
                            bool open = true)
        {
            open_ = open_ && open;
            var restored = new List<Request>();
            foreach (Request r in kept) restored.Add(r.WithId(nextId_++));
            items_.InsertRange(0, restored);
            if (takenDay > takenDay_)
            {
                takenDay_ = takenDay;
                takenToday_ = takenCount;
            }
            else if (takenDay == takenDay_) { takenToday_ += takenCount; }
        }

        // Empties the list without announcing it: the engine's own end, not a
        // change that is kept.
        public void Forget()
        {
            items_.Clear();
            takenToday_ = 0;
            takenDay_ = default(DateTime);
            open_ = true;
            Blocked.Clear();
            BlockedWords.Clear();
        }

        // Requests taken since local midnight that were not taken back.
        public int TakenToday
        {
            get {
                return takenDay_ == Clock().ToLocalTime().Date ? takenToday_ : 0;
            }
        }

        public Request[] Snapshot() { return items_.ToArray(); }

        // The request with a number of this list, for one that comes back
        // from what an earlier run kept.
        public Request Renumbered(Request r) { return r.WithId(nextId_++); }

        // Adds the request when the rules allow it; position is 1-based.
        public Verdict Add(string viewer, string song, EngineSettings s, out Request taken,
                           out int position)
        {
            return Add(new Requester(viewer, RequestOrigin.File, null), song, s, true, out taken,
                       out position);
        }

        public Verdict Add(Requester who, string song, EngineSettings s, bool viewerLimit,
                           out Request taken, out int position)
        {
            return Add(who, song, s, viewerLimit ? s.PerViewer : 0, out taken, out position);
        }

        // perViewer: the most requests of the requester's own in the list, 0 none.
        public Verdict Add(Requester who, string song, EngineSettings s, int perViewer,
                           out Request taken, out int position)
        {
            taken = null;
            position = 0;
            song = Text.CleanSong(song, s.MaxSongLength);
            string viewer = Text.CleanName(who.Viewer);
            if (song.Length == 0) return Verdict.Empty;
            string key = Text.SongKey(song);
            int byViewer = 0;
            foreach (Request r in items_)
            {
                if (s.RefuseDuplicates && Text.SongKey(r.Song) == key) return Verdict.Duplicate;
                if (who.Owns(r)) byViewer++;
            }
            if (perViewer > 0 && byViewer >= perViewer) return Verdict.ViewerLimit;
            if (items_.Count >= s.MaxLength) return Verdict.Full;
            taken = new Request(song, viewer, Clock(), nextId_++, who.Origin, who.Identity);
            items_.Add(taken);
            position = items_.Count;
            CountTaken(1);
            return Verdict.Taken;
        }

        // The 1-based positions of the requester's own requests, in list order.
        public List<int> PositionsOf(Requester who)
        {
            var found = new List<int>();
            for (int i = 0; i < items_.Count; i++)
                if (who.Owns(items_[i])) found.Add(i + 1);
            return found;
        }

        // A request taken back (by its viewer with the wrong-song command, or
        // undone) leaves the day's count, which counts what stays taken; one
        // taken on an earlier day was never in today's count.
        public void Uncount(Request r)
        {
            if (r.Time.ToLocalTime().Date == Clock().ToLocalTime().Date) CountTaken(-1);
        }

        public void CountTaken(int n)
        {
            DateTime today = Clock().ToLocalTime().Date;
            if (takenDay_ != today)
            {
                takenDay_ = today;
                takenToday_ = 0;
            }
            takenToday_ = Math.Max(0, takenToday_ + n);
        }

        // The 1-based position of the request with the id; 0 when it is gone.
        public int PositionOf(long id)
        {
            for (int i = 0; i < items_.Count; i++)
                if (items_[i].Id == id) return i + 1;
            return 0;
        }

        public Request At(int position)
        {
            return position >= 1 && position <= items_.Count ? items_[position - 1] : null;
        }

        // Puts a request (back) at the position, clamped to the list.
        public int Insert(int position, Request r)
        {
            int index = Math.Max(0, Math.Min(position - 1, items_.Count));
            items_.Insert(index, r);
            return index + 1;
        }

        // Moves the request to the position, clamped to the list; the position
        // it ends at, 0 when there is no such request.
        public int Move(long id, int position)
        {
            int from = PositionOf(id);
            if (from == 0) return 0;
            Request r = items_[from - 1];
            items_.RemoveAt(from - 1);
            return Insert(position, r);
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
        // A song as it is kept: normalised (SongText), control characters (CR
        // and LF among them) are blanks, runs of blanks are one, at most
        // maxLength UTF-16 units, never ending in half a surrogate pair.
        public static string CleanSong(string song, int maxLength)
        {
            return CleanLine(SongText.Normalise(song), maxLength);
        }

        // Any text of others shown on one line (a reason in a warning), alike.
        public static string CleanLine(string text, int maxLength)
        {
            return Cut(Collapse(text ?? ""), maxLength).TrimEnd(' ');  // a cut may end at a blank
        }

        public static string CleanName(string name)
        {
            string n = Collapse(SongText.Normalise(name));
            return n.Length == 0 ? "?" : Cut(n, 40).TrimEnd(' ');
        }

        public static string SongKey(string song) { return SongText.Key(song); }

        private static string Collapse(string s)
        {
            var b = new StringBuilder(s.Length);
            bool blank = false;
            foreach (char c in s)
            {
                bool isBlank =
                    char.IsWhiteSpace(c) || char.IsControl(c) || c == '\u2028' || c == '\u2029';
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

        public static string Fill(string template, string viewer, string song, int position,
                                  int limit)
        {
            return template.Replace("{viewer}", viewer)
                .Replace("{song}", song)
                .Replace("{position}",
                         position.ToString(System.Globalization.CultureInfo.InvariantCulture))
                .Replace("{limit}",
                         limit.ToString(System.Globalization.CultureInfo.InvariantCulture));
        }
    }
}
