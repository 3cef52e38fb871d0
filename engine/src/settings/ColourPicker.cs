// A colour and its opacity chosen in one window: a palette, the colour as
// #RRGGBB, Mono's colour dialog for any other colour (it has no alpha), the
// opacity as a slider and a percent field, and a preview over a checkerboard.
// The fields it fills keep their own texts unless they were changed here, so
// the file keeps its format and values.
using System;
using System.Drawing;
using System.Drawing.Drawing2D;
using System.Globalization;
using System.Windows.Forms;

namespace Cantorel
{
    internal static class ColourChoice
    {
        // "#RRGGBB" of a colour; "" for none.
        public static string Hex(Color? colour)
        {
            return colour == null
                       ? ""
                       : string.Format(CultureInfo.InvariantCulture, "#{0:X2}{1:X2}{2:X2}",
                                       colour.Value.R, colour.Value.G, colour.Value.B);
        }

        // "#RRGGBB" or "RRGGBB", opaque; null when it is neither.
        public static Color? ParseHex(string text)
        {
            string t = (text ?? "").Trim().TrimStart('#');
            uint rgb;
            if (t.Length != 6 || !uint.TryParse(t, NumberStyles.AllowHexSpecifier,
                                                CultureInfo.InvariantCulture, out rgb))
                return null;
            return Color.FromArgb(unchecked((int)(rgb | 0xFF000000u)));
        }

        // The colour field's text after the picker: as it was when the colour
        // was not changed there, empty (unset) when the colour was cleared,
        // else the colour picked with the alpha the text had (ColourText).
        public static string ColourAfter(SettingKey key, string before, string hexAfter)
        {
            Color? was = SettingsFields.ColourOf(key, before);
            Color? picked = ParseHex(hexAfter);
            if (string.Equals(Hex(was), Hex(picked), StringComparison.Ordinal)) return before;
            if (picked == null) return "";
            return SettingsFields.ColourText(picked.Value, was, before);
        }

        // A percent field's value: 0-100, or null when it is not one.
        public static int? Percent(string text)
        {
            int p;
            return int.TryParse((text ?? "").Trim(), NumberStyles.None,
                                CultureInfo.InvariantCulture, out p) &&
                           p <= 100
                       ? (int?)p
                       : null;
        }
    }

    internal sealed class ColourPicker : Form
    {
        private static readonly int[] Palette = {
            0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0xFF0000, 0xFF9000, 0xFFFF00,
            0x00FF00, 0x00FFFF, 0x0080FF, 0x0000FF, 0x8000FF, 0xFF00FF, 0xFF80C0, 0x800000,
            0x804000, 0x808000, 0x008000, 0x008080, 0x004080, 0x000080, 0x400080, 0x800040,
        };
        private const int Cell = 26, Columns = 12;

        private readonly TextBox hex_, percent_;
        private readonly TrackBar slider_;
        private readonly Panel preview_;
        private readonly int alpha_;  // the alpha the colour's own text carries
        private bool syncing_;

        // The texts for the two fields; set when OK closes the window.
        public string HexText { get; private set; }
        public string PercentText { get; private set; }

        public ColourPicker(string title, Color? colour, string percent)
        {
            Text = title;
            FormBorderStyle = FormBorderStyle.FixedDialog;
            StartPosition = FormStartPosition.CenterParent;
            MinimizeBox = MaximizeBox = false;
            ShowInTaskbar = false;
            Font = new Font(FontFamily.GenericSansSerif, 9f);
            ClientSize = new Size(2 * 12 + Columns * Cell, 268);
            alpha_ = colour == null ? 255 : colour.Value.A;

            var palette = new Panel { Location = new Point(12, 12),
                                      Size = new Size(Columns * Cell, 2 * Cell) };
            palette.Paint += (o, e) => PaintPalette(e.Graphics);
            palette.MouseClick += (o, e) =>
            {
                int i = e.Y / Cell * Columns + e.X / Cell;
                if (i >= 0 && i < Palette.Length && e.X < Columns * Cell)
                    hex_.Text =
                        ColourChoice.Hex(Color.FromArgb(unchecked((int)0xFF000000) | Palette[i]));
            };

            int y = 12 + 2 * Cell + 14;
            int labelWidth = 110;
            Controls.Add(new Label { Text = SettingsTexts.T("Colour", "颜色"),
                                     Location = new Point(12, y + 3),
                                     Size = new Size(labelWidth, 20) });
            hex_ = new TextBox { Text = ColourChoice.Hex(colour),
                                 Location = new Point(12 + labelWidth, y), Size = new Size(90, 22),
                                 TabIndex = 0, AccessibleName = "colour" };
            var more = new Button { Text = SettingsTexts.T("More colours…", "更多颜色…"),
                                    Location = new Point(hex_.Right + 8, y - 1),
                                    Size = new Size(ClientSize.Width - hex_.Right - 20, 26),
                                    TabIndex = 3 };
            more.Click += (o, e) => MoreColours();

            y += 34;
            Controls.Add(new Label { Text = SettingsTexts.T("Opacity (%)", "不透明度（%）"),
                                     Location = new Point(12, y + 3),
                                     Size = new Size(labelWidth, 20) });
            percent_ =
                new TextBox { Text = percent ?? "", Location = new Point(12 + labelWidth, y),
                              Size = new Size(50, 22), TabIndex = 1, AccessibleName = "opacity" };
            slider_ = new TrackBar { Minimum = 0,
                                     Maximum = 100,
                                     TickFrequency = 10,
                                     SmallChange = 1,
                                     LargeChange = 10,
                                     Location = new Point(percent_.Right + 8, y - 4),
                                     Size = new Size(ClientSize.Width - percent_.Right - 20, 30),
                                     TabIndex = 2 };
            slider_.Value = ColourChoice.Percent(percent) ?? 100;

            y += 46;
            Controls.Add(new Label { Text = SettingsTexts.T("Preview", "预览"),
                                     Location = new Point(12, y + 10),
                                     Size = new Size(labelWidth, 20) });
            preview_ = new Panel { Location = new Point(12 + labelWidth, y),
                                   Size = new Size(ClientSize.Width - labelWidth - 24, 40),
                                   BorderStyle = BorderStyle.FixedSingle };
            preview_.Paint += (o, e) => PaintPreview(e.Graphics, preview_.ClientRectangle);

            var ok = new Button { Text = SettingsTexts.T("OK", "确定"), Size = new Size(96, 28),
                                  TabIndex = 4 };
            var cancel =
                new Button { Text = SettingsTexts.T("Cancel", "取消"), Size = new Size(96, 28),
                             TabIndex = 5, DialogResult = DialogResult.Cancel };
            cancel.Location = new Point(ClientSize.Width - 12 - cancel.Width,
                                        ClientSize.Height - 12 - cancel.Height);
            ok.Location = new Point(cancel.Left - 8 - ok.Width, cancel.Top);
            ok.Click += (o, e) => Accept();
            AcceptButton = ok;
            CancelButton = cancel;

            hex_.TextChanged += (o, e) => Changed();
            percent_.TextChanged += (o, e) =>
            {
                int? p = ColourChoice.Percent(percent_.Text);
                if (p != null && !syncing_)
                {
                    syncing_ = true;
                    slider_.Value = p.Value;
                    syncing_ = false;
                }
                Changed();
            };
            slider_.ValueChanged += (o, e) =>
            {
                if (syncing_) return;
                syncing_ = true;
                percent_.Text = slider_.Value.ToString(CultureInfo.InvariantCulture);
                syncing_ = false;
                Changed();
            };
            Controls.AddRange(
                new Control[] { palette, hex_, more, percent_, slider_, preview_, ok, cancel });
            ActiveControl = hex_;
            Changed();
        }

        private void PaintPalette(Graphics g)
        {
            for (int i = 0; i < Palette.Length; i++)
            {
                var r = new Rectangle(i % Columns * Cell + 2, i / Columns * Cell + 2, Cell - 4,
                                      Cell - 4);
                using (var b =
                           new SolidBrush(Color.FromArgb(unchecked((int)0xFF000000) | Palette[i])))
                    g.FillRectangle(b, r);
                g.DrawRectangle(Pens.Gray, r);
            }
        }

        // The colour at its opacity over a checkerboard, as the overlay shows it.
        private void PaintPreview(Graphics g, Rectangle r)
        {
            using (var checker = new HatchBrush(HatchStyle.LargeCheckerBoard, Color.Silver,
                                                Color.White)) g.FillRectangle(checker, r);
            Color? c = ColourChoice.ParseHex(hex_.Text);
            if (c == null) return;
            int percent = ColourChoice.Percent(percent_.Text) ?? 100;
            using (var fill = new SolidBrush(Color.FromArgb(alpha_ * percent / 100, c.Value)))
                g.FillRectangle(fill, r);
        }

        private void Changed()
        {
            bool hexOk = hex_.Text.Trim().Length == 0 || ColourChoice.ParseHex(hex_.Text) != null;
            bool percentOk =
                percent_.Text.Trim().Length == 0 || ColourChoice.Percent(percent_.Text) != null;
            hex_.BackColor = hexOk ? SystemColors.Window : Color.MistyRose;
            percent_.BackColor = percentOk ? SystemColors.Window : Color.MistyRose;
            preview_.Invalidate();
        }

        private void MoreColours()
        {
            using (var dialog = new ColorDialog { FullOpen = true, AnyColor = true })
            {
                Color? c = ColourChoice.ParseHex(hex_.Text);
                if (c != null) dialog.Color = c.Value;
                if (dialog.ShowDialog(this) == DialogResult.OK)
                    hex_.Text = ColourChoice.Hex(Color.FromArgb(255, dialog.Color));
            }
        }

        // A wrong colour or percent keeps the window open, its field marked.
        private void Accept()
        {
            string hex = hex_.Text.Trim(), percent = percent_.Text.Trim();
            if (hex.Length > 0 && ColourChoice.ParseHex(hex) == null)
            {
                hex_.Focus();
                return;
            }
            if (percent.Length > 0 && ColourChoice.Percent(percent) == null)
            {
                percent_.Focus();
                return;
            }
            HexText = hex;
            PercentText = percent;
            DialogResult = DialogResult.OK;
            Close();
        }
    }
}
