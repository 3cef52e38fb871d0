// The settings table: what each kind of key takes and refuses, and how a
// file with mistakes is read (each costs only its own key).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class SettingsSchemaTest
    {
        // A value for a key: null when it is taken (and `shown` is the value
        // it gives), else the reason it is refused.
        [TestCase("chat", "enabled", "ON", null, "True")]
        [TestCase("chat", "enabled", "no", null, "False")]
        [TestCase("chat", "enabled", "2", "expected 0 or 1", null)]
        [TestCase("chat", "port", "6697", null, "6697")]
        [TestCase("chat", "port", "0", "expected a whole number from 1 to 65535", null)]
        [TestCase("chat", "port", "65536", "expected a whole number from 1 to 65535", null)]
        [TestCase("chat", "port", "99999999999999999999", "expected a whole number from 1 to 65535",
                  null)]
        [TestCase("chat", "port", "6 667", "expected a whole number from 1 to 65535", null)]
        [TestCase("chat", "channel", "#music", null, "#music")]
        [TestCase("chat", "channel", "music", "a channel starts with # and has no blanks or commas",
                  null)]
        [TestCase("chat", "nick", "song bot", "a nick has no blanks or commas", null)]
        [TestCase("chat", "passwordEnv", "1TOKEN",
                  "an environment variable's name has letters, digits and _ only", null)]
        [TestCase("chat", "passwordEnv", "MY_TOKEN2", null, "MY_TOKEN2")]
        [TestCase("requests", "commands", " 点歌 ,, !sr ", null, "点歌|!sr")]
        [TestCase("requests", "commands", " , ", "name at least one command", null)]
        [TestCase("requests", "moderators", "a, b\tc  d", null, "a|b|c|d")]
        [TestCase("overlay", "lineFormat", "{position} {viewer}", "must contain {song}", null)]
        [TestCase("overlay", "moreLine", "more", "must contain {more}", null)]
        [TestCase("overlay", "color", "#FF9000", null, "-28672")]
        [TestCase("overlay", "color", "0x80FF9000", null, "-2130735104")]
        [TestCase("overlay", "color", "4294938624", null, "-28672")]
        [TestCase("overlay", "color", "-28672", null, "-28672")]
        [TestCase("overlay", "color", "#FF90",
                  "expected a colour such as 0xFFFF9000, #FF9000 or -28672", null)]
        [TestCase("overlay", "color", "4294967296",
                  "expected a colour such as 0xFFFF9000, #FF9000 or -28672", null)]
        [TestCase("overlay", "color", "", null, "")]
        [TestCase("overlay", "font", "a|b", "a font name has no \"|\"", null)]
        [TestCase("answers", "taken", "two\nlines", "must be one line", null)]
        public void AKeyTakesOrRefusesAValue(string section, string name, string text,
                                             string reason, string shown)
        {
            SettingKey key = SettingsSchema.Find(section, name.ToUpperInvariant());
            Assert.IsNotNull(key, "keys are found in any case");
            object value;
            Assert.AreEqual(reason, key.Parse(text, out value));
            if (reason != null)
            {
                Assert.IsNull(value);
                return;
            }
            Assert.AreEqual(shown, Show(value));
        }

        private static string Show(object v)
        {
            if (v == null) return "";
            var items = v as string[];
            return items != null ? string.Join("|", items) : v.ToString();
        }

        [Test]
        public void EveryKeysDefaultIsTakenAndNamesAreUnique()
        {
            var names = new HashSet<string>(StringComparer.OrdinalIgnoreCase);
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                object value;
                Assert.IsNull(key.Parse(key.Default, out value), key.FullName);
                Assert.IsTrue(names.Add(key.FullName), key.FullName + " twice");
                Assert.Contains(key.Section, SettingsSchema.Sections);
                Assert.AreSame(key, SettingsSchema.Keys[key.Index]);
            }
        }

        [Test]
        public void AFileWithMistakesCostsOnlyTheirKeys()
        {
            var lastGood = new EngineSettings();
            Assert.IsTrue(lastGood.Take(SettingsSchema.Find("chat", "port"), "7000"));
            IniFile ini = IniFile.Parse(
                "orphan = 1\n" + "[chat]\n" + "port = x\n" + "nick = songbot\n" +
                "chanel = #music\n" + "password = hunter2x\n" + "reconnectMinSeconds = 30\n" +
                "reconnectMaxSeconds = 10\n" + "[colours]\n" + "[requests]\n" + "perViewer = 3\n");
            var problems = new List<SettingsProblem>();
            EngineSettings s = EngineSettings.FromIni(ini, lastGood, problems);
            Assert.AreEqual(7000, s.Port, "the last good value");
            Assert.AreEqual("songbot", s.Nick);
            Assert.AreEqual(3, s.PerViewer);
            Assert.AreEqual(30, s.ReconnectMinSeconds, "meets the rule with the last good maximum");
            Assert.AreEqual(60, s.ReconnectMaxSeconds);
            string[] expected = {
                "1: \"orphan\" is not inside a section such as [chat]",
                "3: [chat] port: expected a whole number from 1 to 65535, not \"x\"; \"7000\" stays in effect",
                "5: unknown key \"chanel\" in [chat] (did you mean channel?)",
                "8: [chat] reconnectMaxSeconds: must not be below reconnectMinSeconds (30); \"60\" stays in effect",
                "9: unknown section [colours] (the sections are [chat], [requests], [overlay], [answers], [bilibili])",
            };
            Assert.AreEqual(expected, problems.Select(p => p.Line + ": " + p.Reason).ToArray());
            Assert.IsFalse(problems.Any(p => p.Reason.Contains("hunter2x")));
        }

        [Test]
        public void ASecretsMistakeNeverShowsItsValue()
        {
            SettingKey password = SettingsSchema.Find("chat", "password");
            Assert.IsTrue(password.Secret);
            string said = EngineSettings.Mistake(password, "bad\nsecret", "kept-secret");
            Assert.AreEqual(
                "[chat] password: must be one line; the last good value stays in effect", said);
        }

        // The form in a Chinese locale: every key it shows has its Chinese
        // label and help, the help with every {placeholder} of the English
        // and in plain words, naming no key of the file (perViewer, [chat]).
        [Test]
        public void EveryKeyTheFormShowsHasItsChineseLabelAndHelp()
        {
            var cjk = new Regex("[\u4e00-\u9fff]");
            var fileNames = new HashSet<string>(
                SettingsSchema.Keys.Select(k => k.Name).Where(n => n.Any(char.IsUpper)));
            var wrong = new List<string>();
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                string zh = SettingsTexts.ChineseHelp(key);
                if (string.IsNullOrEmpty(key.LabelZh) || !cjk.IsMatch(key.LabelZh))
                    wrong.Add(key.FullName + ": no Chinese label");
                if (zh == null || !cjk.IsMatch(zh))
                {
                    wrong.Add(key.FullName + ": no Chinese help");
                    continue;
                }
                foreach (Match m in Regex.Matches(SettingsFields.EnglishHelp(key), "{[a-z]+}"))
                    if (!zh.Contains(m.Value))
                        wrong.Add(key.FullName + ": the Chinese help lacks " + m.Value);
                string words = Regex.Replace(zh, "{[a-z]+}", "");
                foreach (Match m in Regex.Matches(words, "[A-Za-z]+"))
                    if (fileNames.Contains(m.Value))
                        wrong.Add(key.FullName + ": the Chinese help names the key " + m.Value);
                if (Regex.IsMatch(words, "\\[[a-z]+\\]|\\w+ = "))
                    wrong.Add(key.FullName + ": the Chinese help quotes the file");
            }
            Assert.IsEmpty(wrong, string.Join("\n", wrong));
        }

        // A refused value's reason beside its field, in Chinese: every reason
        // a key can give has its Chinese, with the numbers of the English.
        [Test]
        public void EveryReasonAValueIsRefusedForHasItsChinese()
        {
            string[] wrong = { "x",     "-5",         "99999999999",
                               "a b,c", "two\nlines", new string('a', 9000),
                               "#",     "a|b",        "http://x/?y",
                               "music", " , ",        "1TOKEN" };
            var reasons = new HashSet<string>();
            foreach (SettingKey key in SettingsSchema.Keys)
                foreach (string text in wrong)
                {
                    object value;
                    string reason = key.Parse(text, out value);
                    if (reason != null) reasons.Add(reason);
                }
            var s = new EngineSettings { ReconnectMinSeconds = 30, ReconnectMaxSeconds = 10 };
            foreach (SettingRule rule in SettingsSchema.Rules) reasons.Add(rule.Check(s));
            var missing = new List<string>();
            foreach (string reason in reasons)
            {
                string zh = SettingsTexts.ReasonZh(reason);
                if (zh == null || !Regex.IsMatch(zh, "[\\u4e00-\\u9fff]"))
                    missing.Add(reason);
                else
                    foreach (Match n in Regex.Matches(reason, "[0-9]+|{[a-z]+}"))
                        if (!zh.Contains(n.Value)) missing.Add(reason + " (lacks " + n.Value + ")");
            }
            Assert.IsEmpty(missing, string.Join("\n", missing));
            Assert.AreEqual("应为 1 到 65535 之间的整数",
                            SettingsTexts.ReasonZh("expected a whole number from 1 to 65535"));
        }

        [Test]
        public void AMisspeltKeyGetsTheNearestOfItsSection()
        {
            Assert.AreEqual("perViewer", SettingsSchema.Nearest("requests", "perviewr").Name);
            Assert.IsNull(SettingsSchema.Nearest("requests", "zzzzzzzz"));
            Assert.IsNull(SettingsSchema.Nearest("chat", "perViewer"), "other sections' keys");
        }
    }
}
