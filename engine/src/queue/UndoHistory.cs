// The streamer's undo steps as data, and as the saved list keeps them, so
// that the last steps survive a restart. They are lines of the saved list
// that begin with "#undo", after the requests: an engine that does not know
// them reads them as comments, so the list stays readable by it. A step
// holds a request that is gone whole, and names one that it moves or takes
// back by its request time, requester and song, found again among the saved
// requests or those the other steps hold. Only the newest steps are kept, within
// a budget of bytes, so the saved list never grows near its limit for them.
// A step line that does not read is dropped with a log line; it never makes
// the list damaged.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Cantorel
{
    internal enum UndoKind
    {
        BringBack,         // a request gone (next, remove) comes back at its place
        BringBackCleared,  // the cleared requests come back, in their order
        MoveBack,          // a moved request goes back to its place
        TakeBack           // a request added by hand leaves again
    }

    internal sealed class UndoStep
    {
        public UndoKind Kind;
        public string Description;
        public readonly List<Request> Requests = new List<Request>();  // gone from the list
        public readonly List<int> Positions = new List<int>();         // theirs, 1-based
        public Request Target;                                         // in the list
        public int Position;                                           // MoveBack: where from

        public static UndoStep BringBack(string description, Request r, int position)
        {
            var step = new UndoStep { Kind = UndoKind.BringBack, Description = description };
            step.Add(r, position);
            return step;
        }

        public void Add(Request r, int position)
        {
            Requests.Add(r);
            Positions.Add(position);
        }
    }

    internal static class UndoHistory
    {
        public const string Prefix = "#undo\t";
        public const int KeptSteps = 20;
        public const int MaxBytes = 256 << 10;
        private static readonly DateTime Epoch =
            new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);

        // Lines for the newest steps that fit, oldest first.
        public static List<string> Encode(IList<UndoStep> steps)
        {
            var lines = new List<string>();
            int bytes = 0;
            for (int i = steps.Count - 1; i >= 0 && lines.Count < KeptSteps; i--)
            {
                string line = Line(steps[i]);
                bytes += Encoding.UTF8.GetByteCount(line) + 1;
                if (bytes > MaxBytes) break;
                lines.Add(line);
            }
            lines.Reverse();
            return lines;
        }

        private static string Line(UndoStep step)
        {
            var b = new StringBuilder(Prefix);
            string description = Text.CleanLine(step.Description, 400);
            switch (step.Kind)
            {
            case UndoKind.BringBack:
            case UndoKind.BringBackCleared:
                b.Append(step.Kind == UndoKind.BringBack ? "back\t" : "cleared\t")
                    .Append(description);
                for (int i = 0; i < step.Requests.Count; i++)
                {
                    Request r = step.Requests[i];
                    b.Append('\t')
                        .Append(step.Positions[i].ToString(CultureInfo.InvariantCulture))
                        .Append('\t')
                        .Append(Key(r))
                        .Append('\t')
                        .Append(SavedQueue.OriginField(r));
                }
                return b.ToString();
            default:
                b.Append(step.Kind == UndoKind.MoveBack ? "move\t" : "take\t")
                    .Append(description)
                    .Append('\t')
                    .Append(Key(step.Target));
                if (step.Kind == UndoKind.MoveBack)
                    b.Append('\t').Append(step.Position.ToString(CultureInfo.InvariantCulture));
                return b.ToString();
            }
        }

        // Request time (ms), requester and song, between tabs.
        private static string Key(Request r)
        {
            return ((long)(r.Time.ToUniversalTime() - Epoch).TotalMilliseconds)
                       .ToString(CultureInfo.InvariantCulture) +
                   "\t" + r.Viewer + "\t" + r.Song;
        }

        // The steps of the lines, oldest first. `restored` are the saved
        // requests as the list now has them (by their place in the file);
        // the requests that come back get numbers of this run from `list`.
        public static List<UndoStep> Decode(IList<string> lines, IList<Request> restored,
                                            RequestList list, Action<string> log)
        {
            var parsed = new List<UndoStep>();
            var targets = new List<string>();  // the key each move or take names
            int dropped = 0;
            foreach (string line in lines)
            {
                string target;
                UndoStep step = Parse(line, list, out target);
                if (step == null)
                {
                    dropped++;
                    continue;
                }
                parsed.Add(step);
                targets.Add(target);
            }
            // A named request is one of the list's, or one that a step holds.
            var known = new Dictionary<string, Request>();
            foreach (Request r in restored) known[Key(r)] = r;
            foreach (UndoStep step in parsed)
                foreach (Request r in step.Requests) known[Key(r)] = r;
            var steps = new List<UndoStep>();
            for (int i = 0; i < parsed.Count; i++)
            {
                if (targets[i] != null)
                {
                    Request r;
                    if (!known.TryGetValue(targets[i], out r))
                    {
                        dropped++;
                        continue;
                    }
                    parsed[i].Target = r;
                }
                steps.Add(parsed[i]);
            }
            if (dropped > 0)
                log(string.Format(CultureInfo.InvariantCulture,
                                  "saved list: {0} undo step(s) could not be read and are left out",
                                  dropped));
            return steps;
        }

        private static UndoStep Parse(string line, RequestList list, out string target)
        {
            target = null;
            if (!line.StartsWith(Prefix, StringComparison.Ordinal)) return null;
            string[] f = line.Substring(Prefix.Length).Split('\t');
            if (f.Length < 2 || Text.CleanLine(f[1], 400) != f[1] || f[1].Length == 0) return null;
            var step = new UndoStep { Description = f[1] };
            switch (f[0])
            {
            case "back":
            case "cleared":
                step.Kind = f[0] == "back" ? UndoKind.BringBack : UndoKind.BringBackCleared;
                if ((f.Length - 2) % 5 != 0 || f.Length == 2) return null;
                if (step.Kind == UndoKind.BringBack && f.Length != 7) return null;
                for (int i = 2; i < f.Length; i += 5)
                {
                    int position;
                    long ms;
                    RequestOrigin origin;
                    string identity;
                    string viewer = Text.CleanName(f[i + 2]), song = Text.CleanSong(f[i + 3], 200);
                    if (!int.TryParse(f[i], NumberStyles.None, CultureInfo.InvariantCulture,
                                      out position) ||
                        position < 1 || position > SavedQueue.MaxRequests ||
                        !long.TryParse(f[i + 1], NumberStyles.None, CultureInfo.InvariantCulture,
                                       out ms) ||
                        ms > 253402300799999L || f[i + 2].Length == 0 || song.Length == 0 ||
                        !SavedQueue.ParseOrigin(f[i + 4], out origin, out identity))
                        return null;
                    step.Add(list.Renumbered(new Request(song, viewer, Epoch.AddMilliseconds(ms), 0,
                                                         origin, identity)),
                             position);
                }
                return step;
            case "move":
            case "take":
                step.Kind = f[0] == "move" ? UndoKind.MoveBack : UndoKind.TakeBack;
                int from = 0;
                long when;
                if (f.Length != (step.Kind == UndoKind.MoveBack ? 6 : 5) ||
                    !long.TryParse(f[2], NumberStyles.None, CultureInfo.InvariantCulture, out when))
                    return null;
                if (step.Kind == UndoKind.MoveBack &&
                    (!int.TryParse(f[5], NumberStyles.None, CultureInfo.InvariantCulture,
                                   out from) ||
                     from < 1 || from > SavedQueue.MaxRequests))
                    return null;
                target = f[2] + "\t" + Text.CleanName(f[3]) + "\t" + Text.CleanSong(f[4], 200);
                step.Position = from;
                return step;
            }
            return null;
        }
    }
}
