// The colour picker's round trip through the form's fields: a colour left as
// it was keeps its text (its format too), a new one keeps the alpha the text
// carried, and what the field then holds is the colour the file reads.
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class ColourChoiceTest
    {
        [TestCase("-28672", "#FF9000", "-28672", "FFFF9000")]
        [TestCase("#ff9000", "#FF9000", "#ff9000", "FFFF9000")]
        [TestCase("#FF9000", "#336699", "#336699", "FF336699")]
        [TestCase("#FF9000", "336699", "#336699", "FF336699")]
        [TestCase("0x80FF9000", "#336699", "#80336699", "80336699")]
        [TestCase("#40FF9000", "#336699", "#40336699", "40336699")]
        [TestCase("-2130735104", "#336699", "#80336699", "80336699")]  // decimal 0x80FF9000
        [TestCase("", "", "", null)]
        [TestCase("", "#336699", "#336699", "FF336699")]
        [TestCase("#FF9000", "", "", null)]  // cleared: unset
        public void AColourPickedReachesTheFieldAsTheFileReadsIt(string before, string picked,
                                                                 string after, string argb)
        {
            SettingKey key = SettingsSchema.Find("overlay", "backgroundColor");
            string text = ColourChoice.ColourAfter(key, before, picked);
            Assert.AreEqual(after, text);
            object value;
            Assert.IsNull(key.Parse(text, out value));
            Assert.AreEqual(argb, value == null ? null : ((int)value).ToString("X8"));
            // The picker opens on the colour the field holds.
            if (argb != null)
                Assert.AreEqual("#" + argb.Substring(2),
                                ColourChoice.Hex(SettingsFields.ColourOf(key, text)));
        }

        [TestCase("50", 50)]
        [TestCase(" 100 ", 100)]
        [TestCase("0", 0)]
        [TestCase("101", null)]
        [TestCase("-1", null)]
        [TestCase("5%", null)]
        [TestCase("", null)]
        public void TheOpacityTakesAPercent(string text, int? percent)
        {
            Assert.AreEqual(percent, ColourChoice.Percent(text));
            // What it takes, the opacity key takes too.
            if (percent != null)
            {
                object value;
                Assert.IsNull(
                    SettingsSchema.Find("overlay", "textOpacity").Parse(text.Trim(), out value));
            }
        }

        [TestCase("#33669", null)]
        [TestCase("#33669Z", null)]
        [TestCase("#80336699", null)]
        [TestCase("#336699", "#336699")]
        [TestCase(" abcdef ", "#ABCDEF")]
        public void TheHexFieldTakesOnlyAnRgbColour(string text, string hex)
        {
            Assert.AreEqual(hex, ColourChoice.ParseHex(text) == null
                                     ? null
                                     : ColourChoice.Hex(ColourChoice.ParseHex(text)));
        }
    }
}
