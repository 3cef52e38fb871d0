// Answers that are made of the list, within what one chat line holds.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Cantorel
{
    internal static class ChatAnswers
    {
        // The template with {songs} as "2. B, 3. C, +5 more": the songs from
        // position `first` on, as many as fit `budget` bytes of UTF-8, and a
        // last part that says how many more wait (`more`, with {more}). A single
        // song too long for the line is cut to it.
        public static string Queue(string template, Request[] list, int first, string more,
                                   int budget)
        {
            int waiting = Math.Max(0, list.Length - first + 1);
            var entries = new List<string>();
            for (int i = first - 1; i < list.Length; i++)
                entries.Add((i + 1).ToString(CultureInfo.InvariantCulture) + ". " + list[i].Song);
            string best = null;
            for (int shown = 1; shown <= waiting; shown++)
            {
                string text = Songs(template, entries, shown, waiting, more);
                if (Encoding.UTF8.GetByteCount(text) > budget) break;
                best = text;
            }
            return best ??
                   CutBytes(Songs(template, entries, Math.Min(1, waiting), waiting, more), budget);
        }

        private static string Songs(string template, List<string> entries, int shown, int waiting,
                                    string more)
        {
            var b = new StringBuilder();
            for (int i = 0; i < shown; i++)
            {
                if (i > 0) b.Append(", ");
                b.Append(entries[i]);
            }
            if (shown < waiting)
            {
                if (shown > 0) b.Append(", ");
                b.Append(more.Replace("{more}",
                                      (waiting - shown).ToString(CultureInfo.InvariantCulture)));
            }
            return template.Replace("{songs}", b.ToString());
        }

        // The longest start of the text within `budget` bytes of UTF-8,
        // without splitting a character or a surrogate pair.
        public static string CutBytes(string text, int budget)
        {
            int bytes = 0;
            for (int i = 0; i < text.Length; i++)
            {
                char c = text[i];
                bool pair = char.IsHighSurrogate(c) && i + 1 < text.Length &&
                            char.IsLowSurrogate(text[i + 1]);
                int size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
                if (bytes + size > budget) return text.Substring(0, i);
                bytes += size;
                if (pair) i++;
            }
            return text;
        }
    }
}
