// One answer's row in the settings form. An answer the file leaves at its
// default shows the default of the language in effect (what the viewers
// really get) and is marked so; Save keeps it a default, so that it still
// follows the language. A text the streamer types is saved as typed.
namespace Cantorel
{
    internal sealed class AnswerRow
    {
        public readonly SettingKey Key;
        private readonly string original_;  // the file's text (the key's default when unset)

        // Whether the answer follows the language: left at its default, or
        // reset to it.
        public bool AtDefault { get; private set; }

        public AnswerRow(SettingKey key, string original)
        {
            Key = key;
            original_ = original;
            AtDefault = AnswerTexts.IsDefault(key.Name, original);
        }

        // An answer of the [answers] section that has a default per language.
        public static bool Follows(SettingKey key)
        {
            return key.Section == "answers" && AnswerTexts.ChineseOf(key.Name) != null;
        }

        // The default the viewers get in `languageSetting` (auto, zh-CN,
        // en-US; anything else reads as auto, as the engine takes it).
        public string DefaultText(string languageSetting)
        {
            return AnswerTexts.Resolve(Key.Name, null, AnswerTexts.LanguageOf(languageSetting));
        }

        // The field's text: the language's default, or the streamer's own.
        public string Shown(string languageSetting)
        {
            return AtDefault ? DefaultText(languageSetting) : original_;
        }

        // The streamer typed into the field.
        public void Edited() { AtDefault = false; }

        // "Reset to default": the answer follows the language again.
        public void Reset() { AtDefault = true; }

        // The text Save writes for the field's text: a default stays as the
        // file had it (unset, or an older default) so that older engines read
        // the same; one reset from the streamer's own text becomes the
        // schema's default, which every engine reads as the default.
        public string FileText(string fieldText)
        {
            if (!AtDefault) return fieldText;
            return AnswerTexts.IsDefault(Key.Name, original_) ? original_ : Key.Default;
        }
    }
}
