// The saved request list's text: one line a request, fields between tabs,
// read back whole or refused with the reason (QueueStore keeps it on the disk).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Cantorel
{
    // What is kept: the requests in order, the day's count, and where reading
    // the request file stands.
    internal sealed class SavedQueue
    {
        public readonly List<Request> Requests = new List<Request>();
        public DateTime TakenDay;  // local date; default when none
        public int TakenCount;
        public string FilePath;  // null when no request file was read
        public FilePosition File;
        public bool Closed;  // the chat's requests are refused
        public readonly List<string> Blocked = new List<string>();  // songs blocked from the chat
        public readonly List<string> BlockedWords = new List<string>();  // from the companion
        // A super chat's price in yuan, by the request's index in Requests.
        public readonly Dictionary<int, int> Paid = new Dictionary<int, int>();
        public int UnreadPaid;  // paid marks left out: out of place or unreadable
        // The newest undo steps (UndoHistory's lines), after the requests.
        public readonly List<string> UndoLines = new List<string>();

        private const string Magic = "cantorel-queue\t1";
        // The line after a paid request: a comment to an engine that keeps no
        // paid marks, which then reads the list as before.
        private const string PaidPrefix = "#paid\t";
        public const int MostPaid = 1000000;  // yuan, beyond any super chat
        public const int MaxRequests = 10000;
        public const int MaxBytes = 4 << 20;
        private static readonly DateTime Epoch =
            new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);

        // One line each, fields between tabs (no viewer or song holds one: a
        // tab is a control character, kept as a blank).
        public string Encode()
        {
            var b = new StringBuilder();
            b.Append(
                "# The song-request engine's list of requests, written again on every change.\n");
            b.Append("# Edit it only while no host runs.\n");
            b.Append(Magic).Append('\n');
            if (TakenDay != default(DateTime))
                b.Append("taken\t")
                    .Append(TakenDay.ToString("yyyy-MM-dd", CultureInfo.InvariantCulture))
                    .Append('\t')
                    .Append(TakenCount.ToString(CultureInfo.InvariantCulture))
                    .Append('\n');
            if (Closed) b.Append("closed\n");
            foreach (string song in Blocked) b.Append("blocked\t").Append(song).Append('\n');
            foreach (string word in BlockedWords)
                b.Append("blockedWord\t").Append(word).Append('\n');
            if (FilePath != null && File.Head != null)
                b.Append("file\t")
                    .Append(File.Offset.ToString(CultureInfo.InvariantCulture))
                    .Append('\t')
                    .Append(Convert.ToBase64String(File.Head))
                    .Append('\t')
                    .Append(FilePath)
                    .Append('\n');
            for (int i = 0; i < Requests.Count; i++)
            {
                Request r = Requests[i];
                b.Append("request\t")
                    .Append(((long)(r.Time.ToUniversalTime() - Epoch).TotalMilliseconds)
                                .ToString(CultureInfo.InvariantCulture))
                    .Append('\t')
                    .Append(r.Viewer)
                    .Append('\t')
                    .Append(r.Song)
                    .Append('\t')
                    .Append(OriginField(r))
                    .Append('\n');
                int price;
                if (Paid.TryGetValue(i, out price))
                    b.Append(PaidPrefix)
                        .Append(price.ToString(CultureInfo.InvariantCulture))
                        .Append('\n');
            }
            foreach (string line in UndoLines) b.Append(line).Append('\n');
            return b.ToString();
        }

        // "chat:" and the identity, "file", or "companion".
        public static string OriginField(Request r)
        {
            switch (r.Origin)
            {
            case RequestOrigin.Chat:
                return "chat:" + (r.Identity ?? "");
            case RequestOrigin.Companion:
                return "companion";
            default:
                return "file";
            }
        }

        public static bool ParseOrigin(string field, out RequestOrigin origin, out string identity)
        {
            identity = null;
            origin = RequestOrigin.File;
            if (field == "file") return true;
            origin = RequestOrigin.Companion;
            if (field == "companion") return true;
            origin = RequestOrigin.Chat;
            if (!field.StartsWith("chat:", StringComparison.Ordinal)) return false;
            identity = field.Substring(5);
            foreach (char c in identity)
                if (char.IsControl(c)) return false;
            if (identity.Length == 0) identity = null;  // a chat request that is nobody's
            return identity == null || identity.Length <= Requester.MaxIdentityLength;
        }

        // The list the text holds; null with the reason when it is not one.
        public static SavedQueue Decode(string text, out string problem)
        {
            problem = null;
            var q = new SavedQueue();
            bool magic = false, taken = false, file = false;
            bool afterRequest = false;  // the line before was a request (a paid mark's place)
            int number = 0;
            foreach (string raw in text.Split('\n'))
            {
                number++;
                string line = raw.EndsWith("\r", StringComparison.Ordinal)
                                  ? raw.Substring(0, raw.Length - 1)
                                  : raw;
                if (magic && line.StartsWith(PaidPrefix, StringComparison.Ordinal))
                {
                    // Like an undo step, a mark that does not read is left
                    // out (counted for the log); the list is not damaged.
                    int price;
                    if (afterRequest &&
                        int.TryParse(line.Substring(PaidPrefix.Length), NumberStyles.None,
                                     CultureInfo.InvariantCulture, out price) &&
                        price < MostPaid)
                        q.Paid[q.Requests.Count - 1] = price;
                    else
                        q.UnreadPaid++;
                    afterRequest = false;
                    continue;
                }
                afterRequest = false;
                if (magic && line.StartsWith(UndoHistory.Prefix, StringComparison.Ordinal))
                {
                    q.UndoLines.Add(line);
                    continue;
                }
                if (line.Length == 0 || line[0] == '#') continue;
                string
                    where = "line " + number.ToString(CultureInfo.InvariantCulture) + ": ";
                if (!magic)
                {
                    if (line != Magic)
                    {
                        problem =
                            where + "it does not start with \"cantorel-queue 1\"";
                        return null;
                    }
                    magic = true;
                    continue;
                }
                string[] f = line.Split('\t');
                switch (f[0])
                {
                case "taken":
                    DateTime day;
                    int count;
                    if (taken || f.Length != 3 ||
                        !DateTime.TryParseExact(f[1], "yyyy-MM-dd", CultureInfo.InvariantCulture,
                                                DateTimeStyles.None, out day) ||
                        !int.TryParse(f[2], NumberStyles.None, CultureInfo.InvariantCulture,
                                      out count))
                    {
                        problem =
                            where + "a day's count that cannot be read";
                        return null;
                    }
                    taken = true;
                    q.TakenDay = day;
                    q.TakenCount = count;
                    break;
                case "blocked":
                case "blockedWord":
                    bool word = f[0] == "blockedWord";
                    List<string> into = word ? q.BlockedWords : q.Blocked;
                    string blocked = f.Length == 2 ? Text.CleanSong(f[1], 200) : "";
                    if (blocked.Length == 0 || into.Count >= RequestList.MostBlocked)
                    {
                        problem =
                            where + (word
  ? "a blocked word that cannot be read" : "a blocked song that cannot be read");
                        return null;
                    }
                    into.Add(blocked);
                    break;
                case "closed":
                    if (f.Length != 1 || q.Closed)
                    {
                        problem =
                            where + "\"closed\" with something after it, or twice";
                        return null;
                    }
                    q.Closed = true;
                    break;
                case "file":
                    long offset;
                    byte[] head = null;
                    if (!file && f.Length >= 4 &&
                        long.TryParse(f[1], NumberStyles.None, CultureInfo.InvariantCulture,
                                      out offset))
                    {
                        try
                        {
                            head = Convert.FromBase64String(f[2]);
                        }
                        catch (FormatException)
                        {
                        }
                        string path = string.Join("\t", f, 3, f.Length - 3);
                        bool plain = path.Length > 0;
                        foreach (char c in path) plain = plain && (c == '\t' || !char.IsControl(c));
                        if (head != null && head.Length <= 256 && head.Length <= offset && plain)
                        {
                            file = true;
                            q.FilePath = path;
                            q.File = new FilePosition { Offset = offset, Head = head };
                            break;
                        }
                    }
                    problem =
                        where + "a position in the request file that cannot be read";
                    return null;
                case "request":
                    long ms;
                    // A list of an earlier engine has no origin: its unnamed
                    // songs were the streamer's, the others are taken as the
                    // request file's (no chat viewer can take them back).
                    RequestOrigin origin = f.Length == 4 && f[2] == QueueEditor.LocalViewer
                                               ? RequestOrigin.Companion
                                               : RequestOrigin.File;
                    string identity = null;
                    // Names and songs are kept as the engine of that list
                    // kept them; what this one drops from a text is dropped.
                    string viewer = f.Length >= 4 ? Text.CleanName(f[2]) : "",
                           song = f.Length >= 4 ? Text.CleanSong(f[3], 200) : "";
                    if ((f.Length != 4 &&
                         (f.Length != 5 || !ParseOrigin(f[4], out origin, out identity))) ||
                        !long.TryParse(f[1], NumberStyles.AllowLeadingSign,
                                       CultureInfo.InvariantCulture, out ms) ||
                        ms < 0 || ms > 253402300799999L || f[2].Length == 0 || song.Length == 0)
                    {
                        problem =
                            where + "a request that cannot be read";
                        return null;
                    }
                    if (q.Requests.Count == MaxRequests)
                    {
                        problem = "more than " +
                                  MaxRequests.ToString(CultureInfo.InvariantCulture) + " requests";
                        return null;
                    }
                    q.Requests.Add(
                        new Request(song, viewer, Epoch.AddMilliseconds(ms), 0, origin, identity));
                    afterRequest = true;
                    break;
                default:
                    problem =
                        where + "\"" + Text.CleanSong(f[0], 40) + "\" is nothing the list has";
                    return null;
                }
            }
            if (!magic)
            {
                problem = "it is empty";
                return null;
            }
            return q;
        }
    }
}
