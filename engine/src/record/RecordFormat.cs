// The text of the shared record "ForCantorelCSWrite": either a song list
// ("#N#" header, one line per request) or, when a style or a hotkey is
// published, "Set|" with the fourteen style and hotkey fields before the list.
// Every text fits the record: at most 1023 UTF-16 units before the NUL.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Cantorel
{
    // The style a source reports with "Set:" (the fields it renders with).
    internal sealed class SourceStyle
    {
        public string Font = "宋体";
        public int Color = unchecked((int)0xFFFF9000);
        public int FontSize = 42;
        public int TextOpacity = 100;
        public int BackgroundColor = unchecked((int)0xFF000000);
        public int BackgroundOpacity = 0;
        public int Bold, Italic, Underline, Outline;
        public int OutlineOpacity = 100;
        public int OutlineColor = unchecked((int)0xFF808080);
        public int OutlineSize = 2;
        public string FreeList = "";

        public SourceStyle Clone() { return (SourceStyle)MemberwiseClone(); }
    }

    internal static class RecordFormat
    {
        public const int MaxUnits = 1023;    // the record's 2048 bytes hold 1023 units and the NUL
        public const int MaxSongLines = 63;  // the reader shows at most 63 songs

        public static bool PublishesSettings(EngineSettings s)
        {
            return s.PublishStyle || s.Hotkey != 0;
        }

        public static string Build(Request[] list, EngineSettings s, SourceStyle reported)
        {
            bool settingsForm = PublishesSettings(s);
            var text = new StringBuilder(MaxUnits);
            if (settingsForm) AppendSettings(text, s, reported ?? new SourceStyle());
            text.Append('#').Append(list.Length.ToString(CultureInfo.InvariantCulture)).Append('#');
            int most = s.MaxLines > 0 ? Math.Min(s.MaxLines, MaxSongLines) : MaxSongLines;
            var lines = new List<string>();
            for (int i = 0; i < list.Length && i < most; i++)
                lines.Add(Clean(Line(i == 0 && s.CurrentLineFormat.Length > 0 ? s.CurrentLineFormat
                                                                              : s.LineFormat,
                                     list[i], i + 1),
                                settingsForm));
            // Whole lines only. When not every song is shown (the cap, or the
            // record's room), the last line says how many more wait; with a
            // cap of one line that one line is the current song.
            int shown = lines.Count;
            if (shown < list.Length || Length(text.Length, lines, shown, null) > MaxUnits)
            {
                if (most > 1) shown = Math.Min(shown, most - 1);
                while (shown > 1 && Length(text.Length, lines, shown,
                                           More(list.Length - shown, s, settingsForm)) > MaxUnits)
                    shown--;
            }
            for (int i = 0; i < shown; i++) text.Append("\r\n").Append(lines[i]);
            if (shown < list.Length && most > 1)
                text.Append("\r\n").Append(More(list.Length - shown, s, settingsForm));
            return text.ToString();
        }

        // The song and the requester cannot reorder the number or each other.
        private static string Line(string format, Request r, int position)
        {
            bool isolated = SongText.HasRightToLeft(r.Viewer) || SongText.HasRightToLeft(r.Song);
            return SongText.Line(format,
                                 Text.Fill(format, SongText.Isolated(r.Viewer),
                                           SongText.Isolated(r.Song), position, 0),
                                 isolated);
        }

        private static int Length(int start, List<string> lines, int shown, string more)
        {
            int n = start;
            for (int i = 0; i < shown; i++) n += 2 + lines[i].Length;
            return more == null ? n : n + 2 + more.Length;
        }

        private static string More(int more, EngineSettings s, bool settingsForm)
        {
            return Clean(s.MoreLine.Replace("{more}", more.ToString(CultureInfo.InvariantCulture)),
                         settingsForm);
        }

        private static string Clean(string line, bool settingsForm)
        {
            var b = new StringBuilder(line.Length);
            foreach (char c in line)
            {
                if (c == '\r' || c == '\n')
                    b.Append(' ');
                else if (c == '|' && settingsForm)
                    b.Append('\uFF5C');  // the bar separates fields there
                else
                    b.Append(c);
            }
            return Text.Cut(b.ToString(), 300);
        }

        private static void AppendSettings(StringBuilder text, EngineSettings s, SourceStyle r)
        {
            StyleOverrides o = s.Style;
            string font = o.Font ?? r.Font;
            // An empty field or a bar would shift every field behind it.
            if (string.IsNullOrEmpty(font) || font.IndexOfAny(new[] { '|', '\r', '\n' }) >= 0)
                font = "宋体";
            text.Append("Set|").Append(Text.Cut(font, 100));
            int[] fields = { o.FontSize ?? r.FontSize,
                             o.Color ?? r.Color,
                             o.TextOpacity ?? r.TextOpacity,
                             o.BackgroundColor ?? r.BackgroundColor,
                             o.BackgroundOpacity ?? r.BackgroundOpacity,
                             o.Bold ?? r.Bold,
                             o.Italic ?? r.Italic,
                             o.Underline ?? r.Underline,
                             o.Outline ?? r.Outline,
                             o.OutlineSize ?? r.OutlineSize,
                             o.OutlineColor ?? r.OutlineColor,
                             o.OutlineOpacity ?? r.OutlineOpacity,
                             s.Hotkey };
            foreach (int f in fields)
                text.Append('|').Append(f.ToString(CultureInfo.InvariantCulture));
            text.Append('|');
        }
    }
}
