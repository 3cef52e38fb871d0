// A small INI reader: "[section]" lines, "key = value" lines, ";" or "#"
// comment lines. Keys and sections compare without regard to case. Problems
// are collected with their line numbers instead of thrown.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;

namespace Cantorel
{
    internal sealed class IniFile
    {
        private readonly Dictionary<string, Dictionary<string, string>> sections_ =
            new Dictionary<string, Dictionary<string, string>>(StringComparer.OrdinalIgnoreCase);
        private readonly Dictionary<string, int> lineOf_ = new Dictionary<string, int>(StringComparer.OrdinalIgnoreCase);
        public readonly List<string> Errors = new List<string>();

        public static IniFile Parse(string text)
        {
            var ini = new IniFile();
            string section = "";
            var lines = text.Replace("\r\n", "\n").Replace('\r', '\n').Split('\n');
            for (int i = 0; i < lines.Length; i++)
            {
                string line = lines[i].Trim();
                if (i == 0 && line.Length > 0 && line[0] == '\uFEFF') line = line.Substring(1).Trim();
                if (line.Length == 0 || line[0] == ';' || line[0] == '#') continue;
                if (line[0] == '[')
                {
                    if (line[line.Length - 1] != ']')
                    {
                        ini.Errors.Add(string.Format("line {0}: a section header must end with \"]\"", i + 1));
                        continue;
                    }
                    section = line.Substring(1, line.Length - 2).Trim();
                    if (!ini.sections_.ContainsKey(section))
                        ini.sections_[section] = new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
                    continue;
                }
                int eq = line.IndexOf('=');
                if (eq <= 0)
                {
                    ini.Errors.Add(string.Format("line {0}: expected \"key = value\"", i + 1));
                    continue;
                }
                string key = line.Substring(0, eq).Trim();
                string value = line.Substring(eq + 1).Trim();
                Dictionary<string, string> keys;
                if (!ini.sections_.TryGetValue(section, out keys))
                {
                    keys = new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
                    ini.sections_[section] = keys;
                }
                keys[key] = value;
                ini.lineOf_[section + "\n" + key] = i + 1;
            }
            return ini;
        }

        public static IniFile Load(string path)
        {
            return Parse(File.ReadAllText(path, new UTF8Encoding(false)));
        }

        public IEnumerable<string> Sections { get { return sections_.Keys; } }

        public IEnumerable<string> Keys(string section)
        {
            Dictionary<string, string> keys;
            return sections_.TryGetValue(section, out keys) ? (IEnumerable<string>)keys.Keys : new string[0];
        }

        public string Get(string section, string key)
        {
            Dictionary<string, string> keys;
            string value;
            if (sections_.TryGetValue(section, out keys) && keys.TryGetValue(key, out value)) return value;
            return null;
        }

        public int LineOf(string section, string key)
        {
            int line;
            return lineOf_.TryGetValue(section + "\n" + key, out line) ? line : 0;
        }
    }
}
