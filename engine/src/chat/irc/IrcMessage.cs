// One IRC line: optional IRCv3 tags, optional prefix, command, parameters.
using System;
using System.Collections.Generic;
using System.Text;

namespace Cantorel
{
    internal sealed class IrcMessage
    {
        public readonly Dictionary<string, string> Tags =
            new Dictionary<string, string>(StringComparer.Ordinal);
        public string Prefix = "";
        public string Command = "";
        public readonly List<string> Params = new List<string>();

        // The nick of the prefix "nick!user@host"; the whole prefix otherwise.
        public string Nick
        {
            get {
                int bang = Prefix.IndexOf('!');
                return bang >= 0 ? Prefix.Substring(0, bang) : Prefix;
            }
        }

        public string Param(int i) { return i < Params.Count ? Params[i] : ""; }

        // Null for a line without a command.
        public static IrcMessage Parse(string line)
        {
            var m = new IrcMessage();
            int i = 0, n = line.Length;
            if (i < n && line[i] == '@')
            {
                int end = line.IndexOf(' ', i);
                if (end < 0) return null;
                foreach (string tag in line.Substring(i + 1, end - i - 1).Split(';'))
                {
                    if (tag.Length == 0) continue;
                    int eq = tag.IndexOf('=');
                    if (eq < 0)
                        m.Tags[tag] = "";
                    else
                        m.Tags[tag.Substring(0, eq)] = UnescapeTag(tag.Substring(eq + 1));
                }
                i = end;
            }
            while (i < n && line[i] == ' ') i++;
            if (i < n && line[i] == ':')
            {
                int end = line.IndexOf(' ', i);
                if (end < 0) return null;
                m.Prefix = line.Substring(i + 1, end - i - 1);
                i = end;
            }
            while (i < n && line[i] == ' ') i++;
            int cmdEnd = line.IndexOf(' ', i);
            if (cmdEnd < 0) cmdEnd = n;
            m.Command = line.Substring(i, cmdEnd - i).ToUpperInvariant();
            if (m.Command.Length == 0) return null;
            i = cmdEnd;
            while (i < n)
            {
                while (i < n && line[i] == ' ') i++;
                if (i >= n) break;
                if (line[i] == ':')
                {
                    m.Params.Add(line.Substring(i + 1));
                    break;
                }
                int end = line.IndexOf(' ', i);
                if (end < 0) end = n;
                m.Params.Add(line.Substring(i, end - i));
                i = end;
            }
            return m;
        }

        private static string UnescapeTag(string v)
        {
            if (v.IndexOf('\\') < 0) return v;
            var b = new StringBuilder(v.Length);
            for (int i = 0; i < v.Length; i++)
            {
                char c = v[i];
                if (c != '\\' || i + 1 >= v.Length)
                {
                    if (c != '\\') b.Append(c);
                    continue;
                }
                char e = v[++i];
                switch (e)
                {
                case ':':
                    b.Append(';');
                    break;
                case 's':
                    b.Append(' ');
                    break;
                case 'r':
                    b.Append('\r');
                    break;
                case 'n':
                    b.Append('\n');
                    break;
                default:
                    b.Append(e);
                    break;
                }
            }
            return b.ToString();
        }
    }
}
