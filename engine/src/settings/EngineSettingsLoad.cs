// Reading the engine settings file: what is right applies, each mistake is
// told with its line and its key keeps its last good value.
using System;
using System.Collections.Generic;
using System.IO;

namespace Cantorel
{
    // One mistake in the settings file: its line (0 when it has none) and why.
    internal struct SettingsProblem
    {
        public int Line;
        public string Reason;

        public SettingsProblem(int line, string reason)
        {
            Line = line;
            Reason = reason;
        }
    }

    internal sealed partial class EngineSettings
    {
        // The file named by $VELNOR_ENGINE_SETTINGS when it does not exist (a
        // typo there would otherwise silently mean the defaults), else null.
        public static string MissingNamedFile(string path)
        {
            if (string.IsNullOrEmpty(Environment.GetEnvironmentVariable("VELNOR_ENGINE_SETTINGS")))
                return null;
            try
            {
                return File.Exists(path) ? null : path;
            }
            catch (Exception)
            {
                return null;
            }
        }

        // Reads the file key by key: what is right applies, each mistake is
        // added to `problems` and its key keeps the value it has in
        // `lastGood` (the defaults when there is none). A file that does not
        // exist means the defaults; one that cannot be read keeps `lastGood`
        // whole.
        public static EngineSettings Load(string path, EngineSettings lastGood,
                                          List<SettingsProblem> problems)
        {
            if (lastGood == null)
                lastGood = new EngineSettings();  // also for a file that cannot be read
            IniFile ini;
            try
            {
                if (!File.Exists(path)) return new EngineSettings();
                ini = IniFile.Load(path);
            }
            catch (Exception e)
            {
                problems.Add(new SettingsProblem(0, "cannot read the file (" + Describe(e) +
                                                        "); nothing was changed"));
                return lastGood;
            }
            return FromIni(ini, lastGood, problems);
        }

        public static EngineSettings FromIni(IniFile ini, EngineSettings lastGood,
                                             List<SettingsProblem> problems)
        {
            if (lastGood == null) lastGood = new EngineSettings();
            var found = new List<SettingsProblem>();
            foreach (IniFile.Problem p in ini.Problems)
                found.Add(new SettingsProblem(p.Line, p.Reason));
            foreach (IniFile.Entry h in ini.Headers)
            {
                if (!SettingsSchema.IsSection(h.Section))
                    found.Add(new SettingsProblem(
                        h.Line, "unknown section [" + Shown(h.Section) + "] (the sections are [" +
                                    string.Join("], [", SettingsSchema.Sections) + "])"));
            }
            var s = new EngineSettings();
            var lines = new int[SettingsSchema.Keys.Length];
            foreach (IniFile.Entry e in ini.Entries)
            {
                if (e.Section.Length == 0)
                {
                    found.Add(new SettingsProblem(
                        e.Line, "\"" + Shown(e.Key) + "\" is not inside a section such as [chat]"));
                    continue;
                }
                if (!SettingsSchema.IsSection(e.Section)) continue;  // told once, at its header
                SettingKey key = SettingsSchema.Find(e.Section, e.Key);
                if (key == null)
                {
                    SettingKey near = SettingsSchema.Nearest(e.Section, e.Key);
                    found.Add(new SettingsProblem(
                        e.Line,
                        string.Format("unknown key \"{0}\" in [{1}]{2}", Shown(e.Key), e.Section,
                                      near == null ? "" : " (did you mean " + near.Name + "?)")));
                    continue;
                }
                lines[key.Index] = e.Line;
                if (!s.Take(key, e.Value))
                {
                    found.Add(
                        new SettingsProblem(e.Line, Mistake(key, e.Value, lastGood.TextOf(key))));
                    s.Take(key, lastGood.TextOf(key));
                }
            }
            foreach (SettingRule rule in SettingsSchema.Rules)
            {
                string reason = rule.Check(s);
                if (reason == null) continue;
                SettingKey key = SettingsSchema.Find(rule.Section, rule.Name);
                found.Add(new SettingsProblem(lines[key.Index], key.FullName + ": " + reason +
                                                                    "; " + Kept(key, lastGood)));
                s.Take(key, lastGood.TextOf(key));
                // The last good values met the rule together.
                if (rule.Check(s) != null)
                    foreach (string other in rule.Others)
                    {
                        SettingKey o = SettingsSchema.Find(rule.Section, other);
                        s.Take(o, lastGood.TextOf(o));
                    }
            }
            found.Sort((a, b) => a.Line.CompareTo(b.Line));
            problems.AddRange(found);
            // From the moment the name is known, chat on or off: the companion
            // may start before the chat ever connects.
            if (s.PasswordEnv.Length > 0) KeepFromChildProcesses(s.PasswordEnv);
            s.ApplyPlatform();
            return s;
        }

        // "[chat] port: expected a whole number from 1 to 65535, not "x"; 6667 stays in effect"
        public static string Mistake(SettingKey key, string value, string kept)
        {
            object ignored;
            string reason = key.Parse(value, out ignored);
            string shown = key.Secret ? "" : ", not \"" + Shown(value) + "\"";
            return key.FullName + ": " + reason + shown + "; " + KeptText(key, kept);
        }

        // Text of the file as a log line quotes it: one line, at most 60
        // characters, and "…" where it was cut.
        private static string Shown(string text)
        {
            string clean = Text.CleanLine(text, 60);
            return text.Length > 60 ? clean + "…" : clean;
        }

        private static string Kept(SettingKey key, EngineSettings lastGood)
        {
            return KeptText(key, lastGood.TextOf(key));
        }

        private static string KeptText(SettingKey key, string kept)
        {
            if (key.Secret) return "the last good value stays in effect";
            if (key.Optional && kept.Length == 0) return "it stays unset";
            return (kept.Length == 0 ? "the empty value" : "\"" + Shown(kept) + "\"") +
                   " stays in effect";
        }

        private static string Describe(Exception e)
        {
            if (e is UnauthorizedAccessException) return "permission denied";
            if (e is DirectoryNotFoundException || e is FileNotFoundException) return "not found";
            return e.GetType().Name;
        }
    }
}
