// The settings form (Windows Forms on Mono): one tab per section of the
// settings file, one row per key with its current value, its default and, for
// a value that is wrong, the reason beside it. Save stays refused while a
// value is wrong; it writes the file and closes the form.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Windows.Forms;

namespace Cantorel
{
    internal sealed partial class SettingsForm : Form
    {
        private const int LabelWidth = 280, EditorWidth = 330, MarkWidth = 430, RowHeight = 52,
                          HintLine = 18, Margin_ = 12;

        private readonly SettingsEditor editor_;
        private readonly Control[] editors_ = new Control[SettingsSchema.Keys.Length];
        private readonly Label[] marks_ = new Label[SettingsSchema.Keys.Length];
        private readonly Label[] hints_ = new Label[SettingsSchema.Keys.Length];
        private readonly TabControl tabs_ = new TabControl();
        private readonly Label status_ = new Label();
        private readonly ToolTip tips_ = new ToolTip();
        private readonly Action<string> log_;
        private readonly List<Button> swatches_ = new List<Button>();
        private string[] fontFamilies_;
        private Button test_;
        private Label testResult_;
        private bool warnedChatOff_;

        // The settings the file holds after a Save; null until then.
        public EngineSettings Saved { get; private set; }

        public SettingsForm(SettingsEditor editor, Action<string> log)
        {
            editor_ = editor;
            log_ = log;
            Text = "点歌设置 Song-request settings";
            StartPosition = FormStartPosition.CenterScreen;
            FormBorderStyle = FormBorderStyle.Sizable;
            MinimizeBox = false;
            MaximizeBox = false;
            ShowInTaskbar = true;
            // The streamer opened it: it takes the focus once it is on the
            // screen, even when a window raised for it (the companion's)
            // reached the window manager late.
            Shown += (s, e) => Activate();
            ClientSize = new Size(2 * Margin_ + LabelWidth + EditorWidth + MarkWidth + 40, 700);
            Font = new Font(FontFamily.GenericSansSerif, 9f);

            var file = new Label {
                Text = "File 文件: " + editor.Path,
                AutoSize = false,
                AutoEllipsis = true,
                Location = new Point(Margin_, 8),
                Size = new Size(ClientSize.Width - 2 * Margin_, 18),
                Anchor = AnchorStyles.Top | AnchorStyles.Left | AnchorStyles.Right,
            };
            Controls.Add(file);
            int top = 30;
            string notice = Notice();
            if (notice != null)
            {
                var strays = new Label {
                    Text = notice,
                    AutoSize = false,
                    ForeColor = Color.DarkGoldenrod,
                    Location = new Point(Margin_, top),
                    Size = new Size(ClientSize.Width - 2 * Margin_, 48),
                    Anchor = AnchorStyles.Top | AnchorStyles.Left | AnchorStyles.Right,
                };
                Controls.Add(strays);
                top += 52;
            }

            tabs_.Location = new Point(Margin_, top);
            tabs_.Size = new Size(ClientSize.Width - 2 * Margin_, ClientSize.Height - top - 56);
            tabs_.Anchor =
                AnchorStyles.Top | AnchorStyles.Bottom | AnchorStyles.Left | AnchorStyles.Right;
            foreach (string section in SettingsSchema.Sections) tabs_.TabPages.Add(Page(section));
            Controls.Add(tabs_);

            var save =
                new Button { Text = SettingsTexts.T("Save", "保存"), Size = new Size(110, 30),
                             Anchor = AnchorStyles.Bottom | AnchorStyles.Right };
            var cancel =
                new Button { Text = SettingsTexts.T("Cancel", "取消"), Size = new Size(110, 30),
                             Anchor = AnchorStyles.Bottom | AnchorStyles.Right };
            cancel.Location =
                new Point(ClientSize.Width - Margin_ - cancel.Width, ClientSize.Height - 44);
            save.Location = new Point(cancel.Left - 10 - save.Width, cancel.Top);
            save.Click += (o, e) => TrySave();
            cancel.DialogResult = DialogResult.Cancel;
            AcceptButton = save;
            CancelButton = cancel;
            status_.AutoSize = false;
            status_.Location = new Point(Margin_, cancel.Top + 6);
            status_.Size = new Size(save.Left - 2 * Margin_, 20);
            status_.Anchor = AnchorStyles.Bottom | AnchorStyles.Left | AnchorStyles.Right;
            status_.ForeColor = Color.Firebrick;
            status_.AutoEllipsis = true;
            Controls.Add(status_);
            Controls.Add(save);
            Controls.Add(cancel);

            ShowAnswerDefaults();
            RefreshMarks();
            if (editor.Unsaveable != null) status_.Text = editor.Unsaveable;
            // The first field of the first tab has the focus; Tab goes down the rows.
            ActiveControl = editors_[0];
        }

        private string Notice()
        {
            if (editor_.Strays.Count == 0) return null;
            List<string> lines = SettingsReport.Bounded(
                editor_.Strays, p => "line " + p.Line + ": " + p.Reason, more => more);
            return "Saving keeps these lines of the file as comments 保存时以下行将变为注释: " +
                   string.Join("; ", lines);
        }

        private static string SectionTitle(string section)
        {
            switch (section)
            {
            case "chat":
                return SettingsTexts.T("Chat", "聊天");
            case "requests":
                return SettingsTexts.T("Requests", "点歌");
            case "overlay":
                return SettingsTexts.T("Overlay", "显示");
            case "answers":
                return SettingsTexts.T("Answers", "回复");
            case "bilibili":
                return "B站直播 Bilibili";
            }
            return section;
        }

        private TabPage Page(string section)
        {
            var page = new TabPage(SectionTitle(section)) { AutoScroll = true };
            int y = 10;
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                if (key.Section != section) continue;
                y += AddRow(page, key, y);
            }
            if (section == "chat") y = AddTestConnection(page, y);
            // Room below the last row, so that scrolling shows it whole.
            page.Controls.Add(new Label { Location = new Point(0, y), Size = new Size(1, 8) });
            return page;
        }

        // Adds the key's row at y; its height, with room for a hint on two
        // lines where one line cannot hold it (Chinese help is often long).
        private int AddRow(TabPage page, SettingKey key, int y)
        {
            var label = new Label {
                Text = SettingsFields.Label(key),
                Location = new Point(8, y + 4),
                Size = new Size(LabelWidth - 12, 20),
                AutoEllipsis = true,
            };
            string original = editor_.Original(key);
            Control field;
            if (key.Kind == SettingKind.Bool)
            {
                object value;
                bool on = key.Parse(original, out value) == null && (bool)value;
                var box =
                    new CheckBox { Checked = on, Text = "", Location = new Point(LabelWidth, y + 2),
                                   Size = new Size(24, 22) };
                box.CheckedChanged += (o, e) => RefreshMarks();
                field = box;
            }
            else if (key.Section == "overlay" && key.Name == "hotkey")
            {
                var keys = new KeyField(original) { Location = new Point(LabelWidth, y + 1),
                                                    Size = new Size(EditorWidth, 22) };
                keys.CodeChanged += (o, e) => RefreshMarks();
                field = keys;
            }
            else if (key.Section == "answers" && key.Name == "language")
            {
                var languages = new ComboBox { DropDownStyle = ComboBoxStyle.DropDown,
                                               Location = new Point(LabelWidth, y + 1),
                                               Size = new Size(EditorWidth, 22) };
                languages.Items.AddRange(AnswerTexts.Languages);
                languages.Text = original;
                languages.TextChanged += (o, e) =>
                {
                    ShowAnswerDefaults();
                    RefreshMarks();
                };
                field = languages;
            }
            else if (AnswerRow.Follows(key))
                field = AnswerField(key, original, y);
            else if (key.Section == "overlay" && key.Name == "font")
            {
                var fonts = new ComboBox { DropDownStyle = ComboBoxStyle.DropDown,
                                           Location = new Point(LabelWidth, y + 1),
                                           Size = new Size(EditorWidth, 22) };
                fonts.Items.AddRange(FontFamilies());
                fonts.Text = original;
                fonts.TextChanged += (o, e) => RefreshMarks();
                field = fonts;
            }
            else
            {
                bool colour = key.Kind == SettingKind.Colour;
                var text = new TextBox { Text = original, Location = new Point(LabelWidth, y + 1),
                                         Size = new Size(EditorWidth - (colour ? 40 : 0), 22) };
                if (key.Secret) text.UseSystemPasswordChar = true;
                text.TextChanged += (o, e) => RefreshMarks();
                field = text;
                if (colour)
                {
                    Button swatch =
                        SettingsFields.Swatch(text, key, TextOf, SetTextOf, tips_, log_);
                    swatch.Location = new Point(LabelWidth + EditorWidth - 34, y + 1);
                    page.Controls.Add(swatch);
                    swatches_.Add(swatch);
                }
            }
            field.Name = key.Section + "." + key.Name;
            field.AccessibleName = key.FullName;
            editors_[key.Index] = field;

            var mark = new Label {
                Location = new Point(LabelWidth + EditorWidth + 10, y + 4),
                Size = new Size(MarkWidth, 20),
                ForeColor = Color.Firebrick,
                AutoEllipsis = true,
            };
            marks_[key.Index] = mark;
            string hintText = Hint(key);
            int hintWidth = EditorWidth + MarkWidth;
            // An answer's hint names the default of either language.
            bool twoLines =
                TextRenderer.MeasureText(hintText, Font).Width > hintWidth ||
                (answers_[key.Index] != null &&
                 TextRenderer.MeasureText(AnswerHint(key, AnswerTexts.Chinese), Font).Width >
                     hintWidth);
            var hint = new Label {
                Text = hintText,
                Location = new Point(LabelWidth, y + 25),
                Size = new Size(hintWidth, twoLines ? 2 * HintLine : HintLine),
                ForeColor = Color.DimGray,
                AutoEllipsis = true,
            };
            hints_[key.Index] = hint;
            tips_.SetToolTip(label, key.FullName + ": " + SettingsFields.Help(key));
            tips_.SetToolTip(field, SettingsFields.Help(key));
            tips_.SetToolTip(hint, SettingsFields.Help(key));
            page.Controls.Add(label);
            page.Controls.Add(field);
            if (resets_[key.Index] != null) page.Controls.Add(resets_[key.Index]);
            page.Controls.Add(mark);
            page.Controls.Add(hint);
            return twoLines ? RowHeight + HintLine : RowHeight;
        }

        private string Hint(SettingKey key)
        {
            if (AnswerRow.Follows(key)) return AnswerHint(key, LanguageSetting());
            string def = key.Default.Length > 0 ? key.Default
                         : key.Optional         ? SettingsTexts.T("(unset)", "（不设置）")
                                                : SettingsTexts.T("(empty)", "（空）");
            string extra = key.Kind != SettingKind.Int ? ""
                           : key.Min == 0 && key.Max == 1
                               ? SettingsTexts.T(" · 0 or 1", " · 0 或 1")
                               : " · " + key.Min + "–" + key.Max;
            if (key.Secret)
            {
                string variable = new EngineSettings().PasswordEnv;
                if (!string.IsNullOrEmpty(Environment.GetEnvironmentVariable(variable)))
                    extra = " · " + variable +
                            SettingsTexts.T(" is set and wins over this field",
                                            " 已设置，优先于这一栏");
            }
            if (key.Section == "overlay" && key.Name == "hotkey")
                return SettingsTexts.T("default: ", "默认：") + KeyField.KeyName(0) + " · " +
                       SettingsFields.Help(key);
            return SettingsTexts.T("default: ", "默认：") + def + extra + " · " +
                   SettingsFields.Help(key);
        }

        // The families, listed once for the form.
        private string[] FontFamilies()
        {
            return fontFamilies_ ?? (fontFamilies_ = SettingsFields.FontFamilies());
        }

        // The field's text for one key, as the file would write it.
        private string TextOf(SettingKey key) { return Texts()[key.Index]; }

        // Sets a text field's value, as if typed.
        private void SetTextOf(SettingKey key, string text) { editors_[key.Index].Text = text; }

        // The text of each field, as the file would write it.
        private string[] Texts()
        {
            var texts = new string[SettingsSchema.Keys.Length];
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                Control field = editors_[key.Index];
                var box = field as CheckBox;
                if (box == null)
                {
                    var keys = field as KeyField;
                    AnswerRow answer = answers_[key.Index];
                    texts[key.Index] = keys != null     ? keys.CodeText
                                       : answer != null ? answer.FileText(field.Text.Trim())
                                                        : field.Text.Trim();
                    continue;
                }
                // A switch left as it was keeps the file's spelling ("true", "on").
                string original = editor_.Original(key);
                object value;
                bool same = key.Parse(original, out value) == null && (bool)value == box.Checked;
                texts[key.Index] = same ? original : box.Checked ? "1" : "0";
            }
            return texts;
        }

        private string[] RefreshMarks()
        {
            string[] reasons = editor_.Check(Texts());
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                string reason = reasons[key.Index];
                Label mark = marks_[key.Index];
                if (mark == null) continue;
                string shown = reason == null ? "" : SettingsTexts.Reason(reason);
                mark.Text = reason == null ? "" : "✗ " + shown;
                mark.ForeColor = Color.Firebrick;
                AnswerRow answer = answers_[key.Index];
                if (reason == null && answer != null && answer.AtDefault)
                {
                    mark.Text = SettingsTexts.T("(default, follows the language)",
                                                "（默认，随回复语言变化）");
                    mark.ForeColor = Color.DimGray;
                }
                tips_.SetToolTip(mark, shown);
                if (editors_[key.Index] is TextBox)
                    editors_[key.Index].BackColor =
                        reason == null ? SystemColors.Window : Color.MistyRose;
            }
            // A tab with a wrong value says so, so that one out of sight is found.
            int wrong = 0;
            for (int i = 0; i < SettingsSchema.Sections.Length; i++)
            {
                bool any = false;
                foreach (SettingKey key in SettingsSchema.Keys)
                    if (key.Section == SettingsSchema.Sections[i] && reasons[key.Index] != null)
                        any = true;
                string title = SectionTitle(SettingsSchema.Sections[i]) + (any ? " ✗" : "");
                if (tabs_.TabPages[i].Text != title) tabs_.TabPages[i].Text = title;
                if (any) wrong++;
            }
            if (wrong == 0 && editor_.Unsaveable == null) status_.Text = "";
            foreach (Button swatch in swatches_)
                swatch.Invalidate();  // an opacity may have changed
            return reasons;
        }

        private void TrySave()
        {
            string[] reasons = RefreshMarks();
            var wrong = new List<string>();
            var names = new List<string>();
            SettingKey first = null;
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                if (reasons[key.Index] == null) continue;
                wrong.Add(key.FullName + ": " + reasons[key.Index]);
                names.Add(SettingsTexts.Chinese ? SettingsFields.Label(key) : key.FullName);
                if (first == null) first = key;
            }
            if (first != null)
            {
                status_.Text = SettingsTexts.T("Not saved — mend the values marked ✗: ",
                                               "未保存：请改正标有 ✗ 的值：") +
                               string.Join(SettingsTexts.T(", ", "、"), names);
                log_("settings form: not saved, " + string.Join("; ", wrong));
                ShowField(first);
                return;
            }
            if (!warnedChatOff_ && ChatFilledButOff())
            {
                // Said once: a second Save keeps the chat off as asked.
                warnedChatOff_ = true;
                status_.Text = SettingsTexts.T(
                    "Not saved yet: server, nick and channel are filled but \"Connect to the " +
                        "chat\" is not ticked. Tick it to connect, or Save again to keep the chat off.",
                    "尚未保存：服务器、昵称和频道都已填写，但没有勾选“连接聊天”。勾选它就会连接；" +
                        "再按一次保存则不连接聊天。");
                tips_.SetToolTip(status_, status_.Text);
                log_("settings form: not saved yet, the chat is filled in but not switched on");
                ShowField(SettingsSchema.Find("chat", "enabled"));
                return;
            }
            try
            {
                Saved = editor_.Save(Texts());
            }
            catch (Exception e)
            {
                string why = e is System.IO.IOException || e is UnauthorizedAccessException
                                 ? e.Message
                                 : e.GetType().Name;
                status_.Text = SettingsTexts.T("Not saved: ", "未保存：") + why;
                log_("settings form: cannot save " + editor_.Path + ": " + why);
                return;
            }
            DialogResult = DialogResult.OK;
            Close();
        }

        // Ctrl+Tab and Ctrl+PageDown go to the next tab, with Shift or
        // PageUp to the one before, and the tab's first field takes the focus.
        protected override bool ProcessCmdKey(ref Message msg, Keys keyData)
        {
            int step = 0;
            if (keyData == (Keys.Control | Keys.Tab) || keyData == (Keys.Control | Keys.PageDown))
                step = 1;
            if (keyData == (Keys.Control | Keys.Shift | Keys.Tab) ||
                keyData == (Keys.Control | Keys.PageUp))
                step = -1;
            if (step == 0) return base.ProcessCmdKey(ref msg, keyData);
            int count = SettingsSchema.Sections.Length;
            tabs_.SelectedIndex = (tabs_.SelectedIndex + step + count) % count;
            string section = SettingsSchema.Sections[tabs_.SelectedIndex];
            foreach (SettingKey key in SettingsSchema.Keys)
            {
                if (key.Section != section) continue;
                editors_[key.Index].Focus();
                break;
            }
            return true;
        }

        private void ShowField(SettingKey key)
        {
            for (int i = 0; i < SettingsSchema.Sections.Length; i++)
                if (SettingsSchema.Sections[i] == key.Section) tabs_.SelectedIndex = i;
            editors_[key.Index].Focus();
        }
    }
}
