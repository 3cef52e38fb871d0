// What the settings form edits: the settings file as it is on the disk, one
// text per key of the schema. Checking follows the reader's own rules, and
// saving rewrites only the lines of keys that changed, so the file keeps the
// user's comments and the keys' order.
using System;
using System.Collections.Generic;
using System.IO;
using System.Text;

namespace Cantorel
{
    internal sealed class SettingsEditor
    {
        public readonly string Path;
        private readonly IniFile ini_;
        private readonly string[] original_;  // each key's text when the form opened
        private readonly string unreadable_;  // why the file cannot be saved over, or null
        private readonly List<SettingsProblem> strays_ = new List<SettingsProblem>();

        public SettingsEditor(string path)
        {
            Path = path;
            original_ = new string[SettingsSchema.Keys.Length];
            string text = "";
            try
            {
                if (File.Exists(path)) text = File.ReadAllText(path, new UTF8Encoding(false, true));
            }
            catch (DecoderFallbackException)
            {
                // Saving would replace the bytes that are not UTF-8: the file
                // is shown as far as it reads, and kept as it is.
                unreadable_ = SettingsTexts.T(path + " is not UTF-8 text; mend it in a text editor",
                                              path + " 不是 UTF-8 文本，请用文本编辑器改好");
                text = File.ReadAllText(path, new UTF8Encoding(false, false));
            }
            catch (Exception e)
            {
                unreadable_ = SettingsTexts.T("cannot read ", "无法读取 ") + path + " (" +
                              e.GetType().Name + ")";
            }
            ini_ = IniFile.Parse(text);
            foreach (SettingKey key in SettingsSchema.Keys)
                original_[key.Index] = ini_.Get(key.Section, key.Name) ?? key.Default;
            FindStrays();
        }

        // Lines that no field of the form stands for: not "key = value",
        // unknown sections with their keys, unknown keys, keys outside a
        // section. Saving keeps their words as comments, so that the saved
        // file reads without a mistake and nothing the user wrote is lost.
        private void FindStrays()
        {
            var all = new List<SettingsProblem>();
            EngineSettings.FromIni(ini_, null, all);
            var lines = new HashSet<int>();
            foreach (IniFile.Problem p in ini_.Problems) lines.Add(p.Line);
            foreach (IniFile.Entry h in ini_.Headers)
                if (!SettingsSchema.IsSection(h.Section)) lines.Add(h.Line);
            foreach (IniFile.Entry e in ini_.Entries)
                if (!SettingsSchema.IsSection(e.Section) ||
                    SettingsSchema.Find(e.Section, e.Key) == null)
                    lines.Add(e.Line);
            foreach (SettingsProblem p in all)
                if (lines.Remove(p.Line)) strays_.Add(p);
            foreach (int line in lines)  // the keys of an unknown section, told at its header
                strays_.Add(new SettingsProblem(line, "in an unknown section"));
            strays_.Sort((a, b) => a.Line.CompareTo(b.Line));
        }

        // The lines that saving turns into comments, with the reason each.
        public List<SettingsProblem> Strays
        {
            get {
                return strays_;
            }
        }

        // Why Save cannot write the file at all, or null.
        public string Unsaveable
        {
            get {
                return unreadable_;
            }
        }

        public string Original(SettingKey key) { return original_[key.Index]; }

        // The reason each key's text is wrong (by key index; null when right),
        // with the rules over several keys.
        public string[] Check(string[] texts)
        {
            var reasons = new string[SettingsSchema.Keys.Length];
            var s = new EngineSettings();
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                object ignored;
                reasons[key.Index] = key.Parse(texts[key.Index], out ignored);
                if (reasons[key.Index] == null) s.Take(key, texts[key.Index]);
            }
            foreach (SettingRule rule in SettingsSchema.Rules)
            {
                SettingKey key = SettingsSchema.Find(rule.Section, rule.Name);
                if (reasons[key.Index] != null) continue;
                bool othersRight = true;
                foreach (string other in rule.Others)
                    othersRight &= reasons[SettingsSchema.Find(rule.Section, other).Index] == null;
                if (othersRight) reasons[key.Index] = rule.Check(s);
            }
            return reasons;
        }

        // Writes the texts into the file (only the keys that changed) and
        // returns the settings they make. Throws IOException when the file
        // cannot be written; the caller checks the texts first.
        public EngineSettings Save(string[] texts)
        {
            if (unreadable_ != null) throw new IOException(unreadable_);
            foreach (SettingsProblem stray in strays_) ini_.CommentOut(stray.Line);
            strays_.Clear();
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                string text = texts[key.Index];
                if (text == original_[key.Index]) continue;
                ini_.Set(key.Section, key.Name, text);
            }
            var problems = new List<SettingsProblem>();
            EngineSettings saved = EngineSettings.FromIni(ini_, null, problems);
            bool secret = saved.Password.Length > 0;
            SettingsFile.Write(Path, ini_.Text(), secret);
            for (int i = 0; i < texts.Length; i++) original_[i] = texts[i];
            return saved;
        }
    }
}
