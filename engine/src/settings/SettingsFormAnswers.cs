// The settings form's answers: an answer at its default shows, greyed and
// marked, the default of the language chosen in the form (auto resolved by
// the locale, as the engine does), so that the streamer reads what the
// viewers will get; each has a button that resets it to the default.
using System.Drawing;
using System.Windows.Forms;

namespace Cantorel
{
    internal sealed partial class SettingsForm
    {
        private const int ResetWidth = 64;
        private readonly AnswerRow[] answers_ = new AnswerRow[SettingsSchema.Keys.Length];
        private readonly Button[] resets_ = new Button[SettingsSchema.Keys.Length];
        private bool showingDefault_;  // the form, not the streamer, sets an answer's text

        // An answer's text box, with its "reset to default" button: at its
        // default the box shows, greyed, the default of the language chosen
        // above.
        private Control AnswerField(SettingKey key, string original, int y)
        {
            var row = new AnswerRow(key, original);
            answers_[key.Index] = row;
            var text = new TextBox { Text = row.Shown(LanguageSetting()),
                                     Location = new Point(LabelWidth, y + 1),
                                     Size = new Size(EditorWidth - ResetWidth - 6, 22) };
            var reset = new Button {
                Text = SettingsTexts.T("Default", "默认"),
                Location = new Point(LabelWidth + EditorWidth - ResetWidth, y),
                Size = new Size(ResetWidth, 24),
                AccessibleName = key.FullName + " reset",
            };
            tips_.SetToolTip(
                reset, SettingsTexts.T("Reset to the default answer, which follows the language",
                                       "恢复默认回复（随回复语言变化）"));
            text.TextChanged += (o, e) =>
            {
                if (!showingDefault_) row.Edited();
                ShowAnswerState(key);
                RefreshMarks();
            };
            reset.Click += (o, e) =>
            {
                row.Reset();
                ShowAnswerDefaults();
                RefreshMarks();
                text.Focus();
            };
            resets_[key.Index] = reset;  // AddRow adds it after the field, for Tab's order
            return text;
        }

        // The language setting as the form holds it now.
        private string LanguageSetting()
        {
            SettingKey language = SettingsSchema.Find("answers", "language");
            Control field = editors_[language.Index];
            return field != null ? field.Text.Trim() : editor_.Original(language);
        }

        // Every answer at its default shows the default of the language now
        // chosen, and its hint names it.
        private void ShowAnswerDefaults()
        {
            string language = LanguageSetting();
            foreach (AnswerRow row in answers_)
            {
                if (row == null) continue;
                Control field = editors_[row.Key.Index];
                if (field == null) continue;  // rows still being made
                if (row.AtDefault && field.Text != row.DefaultText(language))
                {
                    showingDefault_ = true;
                    try
                    {
                        field.Text = row.DefaultText(language);
                    }
                    finally
                    {
                        showingDefault_ = false;
                    }
                }
                if (hints_[row.Key.Index] != null)
                    hints_[row.Key.Index].Text = AnswerHint(row.Key, language);
                ShowAnswerState(row.Key);
            }
        }

        // A default is grey, with its button off; the streamer's own text is black.
        private void ShowAnswerState(SettingKey key)
        {
            AnswerRow row = answers_[key.Index];
            Control field = editors_[key.Index];
            if (row == null || field == null) return;
            field.ForeColor = row.AtDefault ? SystemColors.GrayText : SystemColors.WindowText;
            resets_[key.Index].Enabled = !row.AtDefault;
        }

        // "default: " and the answer's default in the language setting given.
        private static string AnswerHint(SettingKey key, string languageSetting)
        {
            string def =
                AnswerTexts.Resolve(key.Name, null, AnswerTexts.LanguageOf(languageSetting));
            return SettingsTexts.T("default: ", "默认：") + def + " · " + SettingsFields.Help(key);
        }
    }
}
