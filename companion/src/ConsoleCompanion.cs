// The companion without a desktop: it prints the song list of the shared
// record when it starts, when the plugin wakes it (1129) and when the hotkey
// pokes it (1230), and ends with its host.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using Velnor.Platform;

namespace Tolvane
{
    internal sealed class ConsoleCompanion
    {
        private readonly HostWatch host_;
        private readonly string running_;

        public ConsoleCompanion(HostWatch host, string running)
        {
            host_ = host;
            running_ = running;
        }

        public int Run()
        {
            using (var windows = new CompanionWindows(host_))
            {
                windows.Wake += asked => Print("woken");
                windows.Hotkey += () => Print("hotkey");
                if (!windows.Create()) return 1;
                Log.Line(running_);
                Print("started");
                windows.Loop();
            }
            return 0;
        }

        private static void Print(string why)
        {
            RecordText view = RecordText.Parse(RecordText.Read());
            var b = new StringBuilder("Tolvane (" + why + "): ");
            if (view.Songs.Count == 0) { b.Append("the song list is empty\n"); }
            else
            {
                b.Append(view.Songs.Count).Append(view.Songs.Count == 1 ? " song" : " songs");
                if (view.HasSettings)
                {
                    b.Append(" (font ").Append(view.Font).Append(", size ").Append(view.FontSize);
                    if (view.Hotkey != 0) b.Append(", hotkey ").Append(view.Hotkey);
                    b.Append(')');
                }
                b.Append('\n');
                foreach (string song in view.Songs) b.Append("  ").Append(song).Append('\n');
            }
            Console.Out.Write(b.ToString());
            Console.Out.Flush();
        }
    }

    // The song list of the shared record's text, read the way the overlay
    // reads it: a plain list ("#N#" header, one song a line), or "Set|" with
    // the style and hotkey fields before the list.
    internal sealed class RecordText
    {
        private const string RecordName = "ForCantorelCSWrite";
        private const int RecordBytes = 2048;
        private const int MaxFields = 20;
        private const int MaxLines = 64;

        public bool HasSettings;
        public string Font = "";
        public int FontSize;
        public int Hotkey;
        public readonly List<string> Songs = new List<string>();

        // The record's text up to its NUL, at most 1024 units; empty when no
        // one holds the record.
        public static string Read()
        {
            IntPtr mapping =
                NativeMethods.OpenFileMappingW(NativeMethods.FILE_MAP_READ, false, RecordName);
            if (mapping == IntPtr.Zero) return "";
            try
            {
                // From the file, not a view: a shortened file reads as zeros.
                var bytes = new byte[RecordBytes];
                UIntPtr held;
                if (!NativeMethods.ReadMappingBytes(mapping, bytes, new UIntPtr((uint)RecordBytes),
                                                    out held))
                    return "";
                var units = new char[RecordBytes / 2];
                Buffer.BlockCopy(bytes, 0, units, 0, bytes.Length);
                int n = Array.IndexOf(units, '\0');
                return new string(units, 0, n < 0 ? units.Length : n);
            }
            finally
            {
                NativeMethods.CloseHandle(mapping);
            }
        }

        public static RecordText Parse(string text)
        {
            var view = new RecordText();
            string list = text;
            if (text.Length > 4 && text.StartsWith("Set|", StringComparison.Ordinal))
            {
                List<string> fields = Split(text, c => c == '|', MaxFields);
                if (fields.Count < 14) return view;  // not a usable settings record: no list
                view.HasSettings = true;
                view.Font = fields[1];
                view.FontSize = Number(fields[2]);
                if (fields.Count > 14) view.Hotkey = Number(fields[14]);
                list = fields.Count > 15 ? string.Join("|", fields.GetRange(15, fields.Count - 15))
                                         : "";
            }
            List<string> lines = Split(list, c => c == '\r' || c == '\n', MaxLines);
            for (int i = 1; i < lines.Count; i++) view.Songs.Add(lines[i]);  // line 0: the header
            return view;
        }

        // Pieces between separators; a run of separators is one, and
        // separators at either end make no piece.
        private static List<string> Split(string text, Func<char, bool> separator, int max)
        {
            var pieces = new List<string>();
            int i = 0;
            while (i < text.Length && pieces.Count < max)
            {
                while (i < text.Length && separator(text[i])) i++;
                int start = i;
                while (i < text.Length && !separator(text[i])) i++;
                if (i > start) pieces.Add(text.Substring(start, i - start));
            }
            return pieces;
        }

        // As the C runtime's _wtoi reads it: blanks, a sign, digits; 0 for none.
        private static int Number(string field)
        {
            int i = 0;
            while (i < field.Length && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
                i++;
            bool negative = false;
            if (i < field.Length && (field[i] == '+' || field[i] == '-'))
                negative = field[i++] == '-';
            long n = 0;
            for (; i < field.Length && field[i] >= '0' && field[i] <= '9'; i++)
                n = Math.Min(n * 10 + (field[i] - '0'), 1L << 32);
            if (negative) n = -n;
            return (int)Math.Max(int.MinValue, Math.Min(int.MaxValue, n));
        }
    }
}
