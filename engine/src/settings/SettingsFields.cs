// The settings form's editors beyond a text box: a colour with a swatch
// that opens the colour picker (and shows the colour at its opacity), the
// font as a list of the system's families (fontconfig, through libgdiplus)
// that still takes any name, the hotkey as a field that records the key
// pressed and shows its name ("F2", "Ctrl+Shift+S") while the file keeps the
// code. Each editor's Text (or KeyField.CodeText) is the file's text, so the
// file keeps its format and values.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Drawing.Drawing2D;
using System.Globalization;
using System.Windows.Forms;

namespace Cantorel
{
    internal static class SettingsFields
    {
        // The key's label in the streamer's language, with the unit the value
        // is in where the key's own label has none.
        public static string Label(SettingKey key)
        {
            switch (key.Section + "." + key.Name)
            {
            case "overlay.fontSize":
                return SettingsTexts.T("Font size (px)", "字号（像素）");
            case "overlay.outlineSize":
                return SettingsTexts.T("Outline width (px)", "描边宽度（像素）");
            case "overlay.hotkey":
                return SettingsTexts.T("Hotkey (press the key)", "热键（按下按键）");
            }
            return SettingsTexts.Chinese ? key.LabelZh : key.Label;
        }

        // The help under a field, in the streamer's language, where the
        // editor changes what to give.
        public static string Help(SettingKey key)
        {
            return SettingsTexts.HelpOf(key) ?? EnglishHelp(key);
        }

        // The English help the form shows: the schema's, or the editor's own.
        public static string EnglishHelp(SettingKey key)
        {
            switch (key.Section + "." + key.Name)
            {
            case "overlay.fontSize":
                return "the height of one line of the list, in pixels";
            case "overlay.hotkey":
                return "click the field and press the key (F2, Ctrl+Shift+S, …); Backspace: no hotkey";
            case "overlay.font":
                return "a family of the list, or any name fonts.conf knows (宋体, Arial, …)";
            }
            return key.Help;
        }

        // The opacity key that goes with a colour key, or null.
        public static SettingKey OpacityOf(SettingKey colour)
        {
            string name = colour.Name == "color"             ? "textOpacity"
                          : colour.Name == "backgroundColor" ? "backgroundOpacity"
                          : colour.Name == "outlineColor"    ? "outlineOpacity"
                                                             : null;
            return name == null ? null : SettingsSchema.Find(colour.Section, name);
        }

        // The colour of a text as the key reads it (ARGB); null when unset or wrong.
        public static Color? ColourOf(SettingKey key, string text)
        {
            object value;
            if (key.Parse(text, out value) != null || !(value is int)) return null;
            return Color.FromArgb((int)value);
        }

        // The text for a colour picked: the alpha the text had is kept
        // (#AARRGGBB) when it wrote one, a decimal's too, else #RRGGBB.
        public static string ColourText(Color picked, Color? before, string beforeText)
        {
            bool withAlpha =
                before.HasValue &&
                (before.Value.A != 255 || beforeText.Trim().Length == 9 ||
                 beforeText.Trim().StartsWith("0x", StringComparison.OrdinalIgnoreCase));
            return withAlpha
                       ? string.Format(CultureInfo.InvariantCulture, "#{0:X2}{1:X2}{2:X2}{3:X2}",
                                       before.Value.A, picked.R, picked.G, picked.B)
                       : string.Format(CultureInfo.InvariantCulture, "#{0:X2}{1:X2}{2:X2}",
                                       picked.R, picked.G, picked.B);
        }

        // The families fontconfig knows, sorted; empty when none can be listed.
        public static string[] FontFamilies()
        {
            var names = new SortedSet<string>(StringComparer.CurrentCultureIgnoreCase);
            try
            {
                using (var fonts =
                           new System.Drawing.Text
                               .InstalledFontCollection()) foreach (FontFamily f in fonts.Families)
                    names.Add(f.Name);
            }
            catch (Exception)
            {
                // No font list: the field still takes a typed name.
            }
            return new List<string>(names).ToArray();
        }

        // The swatch beside a colour's text box: the colour at its opacity
        // over a checkerboard; a click opens the picker for both.
        public static Button Swatch(TextBox text, SettingKey key, Func<SettingKey, string> textOf,
                                    Action<SettingKey, string> setText, ToolTip tips,
                                    Action<string> log)
        {
            var swatch = new Button { Size = new Size(34, 22), FlatStyle = FlatStyle.Flat,
                                      TabStop = true, Text = "" };
            swatch.AccessibleName = key.FullName + " picker";
            tips.SetToolTip(
                swatch, SettingsTexts.T("Pick the colour and its opacity", "选择颜色和不透明度"));
            swatch.Paint += (o, e) =>
            {
                Rectangle r = swatch.ClientRectangle;
                r.Inflate(-3, -3);
                using (var checker =
                           new HatchBrush(HatchStyle.LargeCheckerBoard, Color.Silver, Color.White))
                    e.Graphics.FillRectangle(checker, r);
                Color? c = ColourOf(key, text.Text);
                if (c == null) return;
                SettingKey opacity = OpacityOf(key);
                int percent = 100;
                object value;
                if (opacity != null && opacity.Parse(textOf(opacity), out value) == null &&
                    value is int)
                    percent = (int)value;
                int alpha = c.Value.A * Math.Max(0, Math.Min(100, percent)) / 100;
                using (var fill = new SolidBrush(Color.FromArgb(alpha, c.Value)))
                    e.Graphics.FillRectangle(fill, r);
            };
            text.TextChanged += (o, e) => swatch.Invalidate();
            swatch.Click += (o, e) =>
            {
                // The colour and its opacity in one window (ColourPicker).
                SettingKey opacity = OpacityOf(key);
                string percent = opacity == null ? null : textOf(opacity);
                using (var picker = new ColourPicker(
                           SettingsTexts.T("Pick a colour: ", "选择颜色：") + Label(key),
                           ColourOf(key, text.Text), percent))
                {
                    DialogResult result = picker.ShowDialog(swatch.FindForm());
                    // The keyboard comes back to the swatch, with or without a
                    // window manager to give it.
                    swatch.FindForm().Activate();
                    swatch.Focus();
                    if (result != DialogResult.OK) return;
                    text.Text = ColourChoice.ColourAfter(key, text.Text, picker.HexText);
                    if (opacity != null && picker.PercentText != percent)
                        setText(opacity, picker.PercentText);
                    log("settings form: picked " + key.FullName + " = " + text.Text +
                        (opacity == null ? "" : ", " + opacity.Name + " = " + textOf(opacity)));
                }
            };
            return swatch;
        }
    }

    // Records the key pressed (with Ctrl, Shift, Alt) and shows its name;
    // CodeText is what the file keeps: the Windows virtual-key code plus 256
    // for Shift, 512 for Ctrl, 1024 for Alt, 0 for none. Backspace or Delete
    // clear it; Tab, Enter and Esc keep their meaning in the form.
    internal sealed class KeyField : TextBox
    {
        private const int ShiftBit = 256, CtrlBit = 512, AltBit = 1024;

        public string CodeText { get; private set; }

        public KeyField(string original)
        {
            ReadOnly = true;
            BackColor = SystemColors.Window;
            CodeText = original;
            int code;
            Text = int.TryParse(original, NumberStyles.None, CultureInfo.InvariantCulture, out code)
                       ? KeyName(code)
                       : original;
        }

        public event EventHandler CodeChanged;

        protected override bool ProcessCmdKey(ref Message msg, Keys keyData)
        {
            Keys key = keyData & Keys.KeyCode;
            bool plain = (keyData & Keys.Modifiers) == 0;
            if (plain && (key == Keys.Tab || key == Keys.Enter || key == Keys.Escape))
                return base.ProcessCmdKey(ref msg, keyData);
            if ((keyData & Keys.Modifiers) == Keys.Shift && key == Keys.Tab)
                return base.ProcessCmdKey(ref msg, keyData);
            if (key == Keys.ShiftKey || key == Keys.ControlKey || key == Keys.Menu)
                return true;  // a modifier alone: the key comes next
            int code = 0;
            if (!(plain && (key == Keys.Back || key == Keys.Delete)))
            {
                code = (int)key & 0xFF;
                if ((keyData & Keys.Shift) != 0) code += ShiftBit;
                if ((keyData & Keys.Control) != 0) code += CtrlBit;
                if ((keyData & Keys.Alt) != 0) code += AltBit;
            }
            CodeText = code.ToString(CultureInfo.InvariantCulture);
            Text = KeyName(code);
            EventHandler changed = CodeChanged;
            if (changed != null) changed(this, EventArgs.Empty);
            return true;
        }

        // "F2", "Ctrl+Shift+S", "(none)".
        public static string KeyName(int code)
        {
            if (code == 0) return SettingsTexts.T("(none)", "（无）");
            int vk = code & 0xFF;
            string name;
            if (vk >= 0x70 && vk <= 0x87)
                name = "F" + (vk - 0x6F).ToString(CultureInfo.InvariantCulture);
            else if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A))
                name = ((char)vk).ToString();
            else if (vk >= 0x60 && vk <= 0x69)
                name = "Num " + (vk - 0x60).ToString(CultureInfo.InvariantCulture);
            else
                name = ((Keys)vk).ToString();
            return ((code & CtrlBit) != 0 ? "Ctrl+" : "") +
                   ((code & ShiftBit) != 0 ? "Shift+" : "") + ((code & AltBit) != 0 ? "Alt+" : "") +
                   name;
        }
    }
}
