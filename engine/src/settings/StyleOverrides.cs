// The [overlay] style keys that override a source's own style.

namespace Cantorel
{
    internal sealed class StyleOverrides
    {
        // Null: not set in the file, the source keeps its own value.
        public string Font;
        public int? FontSize, Color, TextOpacity, BackgroundColor, BackgroundOpacity, Bold, Italic,
            Underline, Outline, OutlineSize, OutlineColor, OutlineOpacity;

        public bool Any
        {
            get {
                return Font != null || FontSize.HasValue || Color.HasValue ||
                       TextOpacity.HasValue || BackgroundColor.HasValue ||
                       BackgroundOpacity.HasValue || Bold.HasValue || Italic.HasValue ||
                       Underline.HasValue || Outline.HasValue || OutlineSize.HasValue ||
                       OutlineColor.HasValue || OutlineOpacity.HasValue;
            }
        }
    }
}
