// Prints the engine's settings tables from the key table inside Cantorel.dll,
// or checks that engine/README.md and the staged cantorel.ini follow it.
//   mono SettingsDoc.exe Cantorel.dll markdown
//   mono SettingsDoc.exe Cantorel.dll ini
//   mono SettingsDoc.exe Cantorel.dll check README.md cantorel.ini
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Text;
using System.Text.RegularExpressions;

internal static class SettingsDoc
{
    private sealed class Key
    {
        public string Section, Name, Default, Kind, Help;
        public int Min, Max;
        public bool Optional, Secret;
    }

    private static int Main(string[] args)
    {
        if (args.Length < 2) return Usage();
        List<Key> keys = ReadKeys(args[0]);
        string[] sections = (string[])SchemaType(args[0]).GetField("Sections").GetValue(null);
        switch (args[1])
        {
        case "markdown":
            foreach (string s in sections)
            {
                Console.WriteLine("### `[" + s + "]`\n");
                Console.WriteLine(string.Join("\n", Table(keys, s)) + "\n");
            }
            return 0;
        case "ini":
            foreach (string s in sections)
            {
                Console.WriteLine("[" + s + "]");
                foreach (Key k in keys)
                    if (k.Section == s) Console.WriteLine(IniLine(k));
                Console.WriteLine();
            }
            return 0;
        case "check":
            if (args.Length != 4) return Usage();
            int wrong = CheckReadme(keys, sections, args[2]) + CheckIni(keys, sections, args[3]);
            return wrong == 0 ? 0 : 1;
        }
        return Usage();
    }

    private static int Usage()
    {
        Console.Error.WriteLine(
            "usage: SettingsDoc.exe Cantorel.dll markdown | ini | check README.md cantorel.ini");
        return 2;
    }

    private static Type SchemaType(string assembly)
    {
        return Assembly.LoadFrom(assembly).GetType("Cantorel.SettingsSchema", true);
    }

    private static List<Key> ReadKeys(string assembly)
    {
        var keys = new List<Key>();
        foreach (object row in (Array)SchemaType(assembly).GetField("Keys").GetValue(null))
        {
            Type t = row.GetType();
            Func<string, object> f = name => t.GetField(name).GetValue(row);
            keys.Add(new Key {
                Section = (string)f("Section"),
                Name = (string)f("Name"),
                Default = (string)f("Default"),
                Kind = f("Kind").ToString(),
                Help = (string)f("Help"),
                Min = (int)f("Min"),
                Max = (int)f("Max"),
                Optional = (bool)f("Optional"),
                Secret = (bool)f("Secret"),
            });
        }
        return keys;
    }

    private static List<string> Table(List<Key> keys, string section)
    {
        var lines =
            new List<string> { "| key | default | values | meaning |", "|---|---|---|---|" };
        foreach (Key k in keys)
        {
            if (k.Section != section) continue;
            string def = k.Default.Length > 0 ? "`" + k.Default + "`"
                         : k.Optional         ? "(unset)"
                                              : "(empty)";
            lines.Add("| `" + k.Name + "` | " + def + " | " + Values(k) + " | " + k.Help + " |");
        }
        return lines;
    }

    private static string Values(Key k)
    {
        switch (k.Kind)
        {
        case "Bool":
            return "0 or 1";
        case "Int":
            return k.Min == 0 && k.Max == 1 ? "0 or 1" : k.Min + "–" + k.Max;
        case "Colour":
            return "colour";
        case "List":
            return "list";
        default:
            return k.Secret ? "text, secret" : "text";
        }
    }

    private static string IniLine(Key k)
    {
        return k.Default.Length > 0 ? "; " + k.Name + " = " + k.Default : "; " + k.Name + " =";
    }

    // Each section's table follows its heading (and any words about it), exactly as generated.
    private static int CheckReadme(List<Key> keys, string[] sections, string path)
    {
        string[] lines = File.ReadAllLines(path, Encoding.UTF8);
        int wrong = 0;
        foreach (string s in sections)
        {
            List<string> want = Table(keys, s);
            int at = Array.IndexOf(lines, "### `[" + s + "]`");
            var have = new List<string>();
            if (at >= 0)
            {
                int i = at + 1;
                while (i < lines.Length && !lines[i].StartsWith("|") && !lines[i].StartsWith("#"))
                    i++;
                for (; i < lines.Length && lines[i].StartsWith("|"); i++) have.Add(lines[i]);
            }
            if (string.Join("\n", have) == string.Join("\n", want)) continue;
            wrong++;
            Console.Error.WriteLine(path + ": the table of [" + s +
                                    "] does not follow the settings schema; it should read:\n\n" +
                                    "### `[" + s + "]`\n\n" + string.Join("\n", want) + "\n");
        }
        return wrong;
    }

    // Every key, in order, in its section, commented out at its default.
    private static int CheckIni(List<Key> keys, string[] sections, string path)
    {
        var found = new List<string>();
        string section = "";
        var keyLine = new Regex(@"^;\s*([A-Za-z]+)\s*=");
        foreach (string raw in File.ReadAllLines(path, Encoding.UTF8))
        {
            string line = raw.Trim();
            if (line.StartsWith("[") && line.EndsWith("]"))
            {
                section = line.Substring(1, line.Length - 2);
                found.Add("[" + section + "]");
            }
            else if (keyLine.IsMatch(line)) { found.Add(line); }
        }
        var want = new List<string>();
        foreach (string s in sections)
        {
            want.Add("[" + s + "]");
            foreach (Key k in keys)
                if (k.Section == s) want.Add(IniLine(k));
        }
        if (string.Join("\n", found) == string.Join("\n", want)) return 0;
        Console.Error.WriteLine(
            path +
            ": the commented-out keys do not follow the settings schema; in order they should be:\n" +
            string.Join("\n", want));
        return 1;
    }
}
