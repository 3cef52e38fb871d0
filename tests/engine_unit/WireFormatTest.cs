// The C# side of the wire agrees with platform/include/platform/WireFormat.h,
// the C++ side's one home for it: the record's name, size and limits, the
// style keys with the settings command's defaults and their order in the
// record, the copy-data codes, and the companion's record reader and
// messages. The header is read as text ($VELNOR_WIRE_FORMAT_HEADER), the
// companion's constants by reflection ($VELNOR_TOLVANE_EXE).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class WireFormatTest
    {
        private sealed class StyleRow
        {
            public string Key;
            public bool Text;
            public string CommandText;
            public int CommandDefault;
        }

        private static Dictionary<string, string> constants_;
        private static List<StyleRow> styleKeys_;

        private static string FileNamed(string variable)
        {
            string path = Environment.GetEnvironmentVariable(variable);
            if (string.IsNullOrEmpty(path) || !File.Exists(path))
                Assert.Fail("$" + variable +
                            " must name an existing file (set by the build), is \"" + path + "\"");
            return path;
        }

        private static void Load()
        {
            if (constants_ != null) return;
            string header = File.ReadAllText(FileNamed("VELNOR_WIRE_FORMAT_HEADER"));
            constants_ = new Dictionary<string, string>();
            foreach (Match m in Regex.Matches(header,
                                              @"^inline constexpr [\w:]+ (\w+)(?:\[\])? = ([^;]+);",
                                              RegexOptions.Multiline))
                constants_[m.Groups[1].Value] = m.Groups[2].Value.Trim();
            styleKeys_ = new List<StyleRow>();
            foreach (Match m in Regex.Matches(
                         header,
                         @"^\s*\{u""(\w+)"", (true|false), (nullptr|u""[^""]*""), " +
                             @"(?:nullptr|u""[^""]*""), (0x[0-9A-Fa-f]+|-?\d+), " +
                             @"(?:0x[0-9A-Fa-f]+|-?\d+)\},",
                         RegexOptions.Multiline))
                styleKeys_.Add(
                    new StyleRow { Key = m.Groups[1].Value, Text = m.Groups[2].Value == "true",
                                   CommandText = m.Groups[3].Value == "nullptr"
                                                     ? null
                                                     : m.Groups[3].Value.Substring(2).TrimEnd('"'),
                                   CommandDefault = (int)(uint)ParseNumber(m.Groups[4].Value) });
        }

        private static long ParseNumber(string text)
        {
            return text.StartsWith("0x") ? long.Parse(text.Substring(2), NumberStyles.HexNumber)
                                         : long.Parse(text, CultureInfo.InvariantCulture);
        }

        private static long Number(string name)
        {
            Load();
            Assert.IsTrue(constants_.ContainsKey(name), "the header defines no " + name);
            return ParseNumber(constants_[name]);
        }

        private static string Text(string name)
        {
            Load();
            Assert.IsTrue(constants_.ContainsKey(name), "the header defines no " + name);
            string value = constants_[name];
            StringAssert.StartsWith("u\"", value, name);
            return value.Substring(2).TrimEnd('"');
        }

        [Test]
        public void TheRecordsNameSizeAndLimits()
        {
            Assert.AreEqual(Text("kRecordName"), SharedRecord.Name);
            Assert.AreEqual(Number("kRecordBytes"), SharedRecord.Size);
            Assert.AreEqual(Number("kRecordUnits"), SharedRecord.Size / 2);
            Assert.AreEqual(Number("kRecordTextUnits"), RecordFormat.MaxUnits);
            Assert.AreEqual(Number("kRecordSongLines"), RecordFormat.MaxSongLines);
            Assert.AreEqual(Number("kRecordLines"), RecordFormat.MaxSongLines + 1);
        }

        [Test]
        public void TheCopyDataCodes()
        {
            Assert.AreEqual(Number("kCodeSetInt"), Codes.SetInt);
            Assert.AreEqual(Number("kCodeSetString"), Codes.SetString);
            Assert.AreEqual(Number("kCodeSetColour"), Codes.SetColour);
            Assert.AreEqual(Number("kCodeLog"), Codes.Log);
            Assert.AreEqual(Number("kCodeRandomColour"), Codes.RandomColour);
        }

        // The engine's picture of a source before its first settings command
        // holds the command's defaults, key by key.
        [Test]
        public void TheStyleKeysAndTheSettingsCommandsDefaults()
        {
            Load();
            Assert.AreEqual(Number("kRecordStyleFields") - 1, styleKeys_.Count,
                            "style rows read from the header");
            var reported = new SourceStyle();
            foreach (StyleRow row in styleKeys_)
            {
                FieldInfo field = FieldOf(row.Key);
                if (row.Text)
                    Assert.AreEqual(row.CommandText, field.GetValue(reported), row.Key);
                else
                    Assert.AreEqual(row.CommandDefault, field.GetValue(reported), row.Key);
            }
        }

        // Each key's value lands in the record field the header gives it.
        [Test]
        public void TheRecordCarriesTheStyleKeysInTheHeadersOrder()
        {
            Load();
            var reported = new SourceStyle();
            for (int i = 0; i < styleKeys_.Count; i++)
            {
                FieldInfo field = FieldOf(styleKeys_[i].Key);
                field.SetValue(reported, styleKeys_[i].Text ? (object) "Face" : 1000 + i);
            }
            var s = new EngineSettings { Hotkey = 99 };
            string[] fields = RecordFormat.Build(new Request[0], s, reported).Split('|');
            Assert.AreEqual("Set", fields[0]);
            for (int i = 0; i < styleKeys_.Count; i++)
                Assert.AreEqual(styleKeys_[i].Text ? "Face" : (1000 + i).ToString(), fields[i + 1],
                                styleKeys_[i].Key);
            Assert.AreEqual("99", fields[Number("kRecordHotkeyField")]);
            StringAssert.StartsWith("#0#", fields[Number("kRecordFirstListField")]);
        }

        [Test]
        public void TheCompanionsRecordReaderAndMessages()
        {
            Assembly tolvane = Assembly.LoadFrom(FileNamed("VELNOR_TOLVANE_EXE"));
            Func<string, string, object> constant = (type, name) =>
            {
                Type t = tolvane.GetType(type, true);
                FieldInfo f = t.GetField(name, BindingFlags.Public | BindingFlags.NonPublic |
                                                   BindingFlags.Static);
                Assert.IsNotNull(f, type + "." + name);
                return f.GetValue(null);
            };
            Assert.AreEqual(Text("kRecordName"), constant("Tolvane.RecordText", "RecordName"));
            Assert.AreEqual(Number("kRecordBytes"), constant("Tolvane.RecordText", "RecordBytes"));
            Assert.AreEqual(Number("kRecordFields"), constant("Tolvane.RecordText", "MaxFields"));
            Assert.AreEqual(Number("kRecordLines"), constant("Tolvane.RecordText", "MaxLines"));
            Assert.AreEqual(Number("kMsgWakeCompanion"),
                            constant("Tolvane.Program", "WakeMessage"));
            Assert.AreEqual(Number("kMsgCompanionHotkey"),
                            constant("Tolvane.Program", "HotkeyMessage"));
        }

        // The queue's codes and results, as the engine has them and as the
        // companion (which compiles its own copy of the protocol) has them.
        [Test]
        public void TheQueueActionsCodesAndResults()
        {
            Type companion = Assembly.LoadFrom(FileNamed("VELNOR_TOLVANE_EXE"))
                                 .GetType("Velnor.Queue.QueueProtocol", true);
            var names = new[] { "Subscribe", "Next", "Remove",    "Move",        "Clear",
                                "Undo",      "Add",  "Renew",     "Block",       "Unblock",
                                "Snapshot",  "Done", "Malformed", "Gone",        "NothingToUndo",
                                "Duplicate", "Full", "Empty",     "ViewerLimit", "NotBlocked",
                                "InSettings" };
            foreach (Type side in new[] { typeof(Velnor.Queue.QueueProtocol), companion })
                foreach (string name in names)
                {
                    FieldInfo f = side.GetField(name, BindingFlags.Public | BindingFlags.NonPublic |
                                                          BindingFlags.Static);
                    Assert.IsNotNull(f, side.Assembly.GetName().Name + ": " + name);
                    Assert.AreEqual(Number("kQueue" + name), (long)(int)f.GetValue(null),
                                    side.Assembly.GetName().Name + ": " + name);
                }
        }

        private static FieldInfo FieldOf(string key)
        {
            string name = char.ToUpperInvariant(key[0]) + key.Substring(1);
            FieldInfo field = typeof(SourceStyle).GetField(name);
            Assert.IsNotNull(field, "SourceStyle has no field for the style key " + key);
            return field;
        }
    }
}
