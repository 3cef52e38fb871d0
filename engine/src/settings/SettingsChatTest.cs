// The settings form's chat tab: "Test connection" (ChatProbe) and the word
// on Save when the chat is filled in but not switched on.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Windows.Forms;

namespace Cantorel
{
    internal sealed partial class SettingsForm
    {
        // The chat tab's "Test connection": the values as typed, tried on a
        // thread of their own; the outcome in the server's words below it.
        private int AddTestConnection(TabPage page, int y)
        {
            test_ =
                new Button { Text = SettingsTexts.T("&Test connection", "测试连接(&T)"),
                             Location = new Point(8, y + 4), Size = new Size(LabelWidth - 20, 28) };
            testResult_ = new Label { Location = new Point(LabelWidth, y + 4),
                                      Size = new Size(EditorWidth + MarkWidth, 60),
                                      ForeColor = Color.DimGray };
            test_.Click += (o, e) => TestConnection();
            page.Controls.Add(test_);
            page.Controls.Add(testResult_);
            return y + 72;
        }

        private void TestConnection()
        {
            string[] texts = Texts();
            string[] reasons = RefreshMarks();
            var missing = new List<string>();
            var missingZh = new List<string>();
            foreach (string name in new[] { "server", "port", "nick", "channel" })
            {
                SettingKey key = SettingsSchema.Find("chat", name);
                if (reasons[key.Index] != null || texts[key.Index].Length == 0)
                {
                    missing.Add(key.Label);
                    missingZh.Add(key.LabelZh);
                }
            }
            if (missing.Count > 0)
            {
                ShowTestResult(false,
                               new ProbeText("Fill in these first: " + string.Join(", ", missing),
                                             "请先填写：" + string.Join("、", missingZh)));
                return;
            }
            var s = new EngineSettings();
            foreach (SettingKey key in SettingsSchema.Keys) s.Take(key, texts[key.Index]);
            test_.Enabled = false;
            int seconds = ChatProbe.DeadlineMs / 1000;
            ShowTestResult(null, new ProbeText("Testing… (at most " + seconds + " s)",
                                               "正在测试…（最多 " + seconds + " 秒）"));
            var thread = new System.Threading.Thread(() =>
            {
                ChatProbeOutcome outcome = ChatProbe.Try(s, ChatProbe.DeadlineMs);
            try
            {
                BeginInvoke((Action)(() =>
                                     {
                                         test_.Enabled = true;
                                         ShowTestResult(outcome.Joined, outcome.Text);
                                     }));
            }
            catch (InvalidOperationException)
            {
                // The form closed meanwhile.
            }
        }) { IsBackground = true, Name = "Cantorel connection test" };
        thread.Start();
    }

    // ok: true joined, false failed, null under way.
    private void ShowTestResult(bool? ok, ProbeText text)
    {
        string said = SettingsTexts.Chinese ? text.Chinese : text.English;
        string shown = ok == true ? SettingsTexts.T("✓ Works: ", "✓ 连接成功：") + said
                       : ok == false ? SettingsTexts.T("✗ Does not work: ", "✗ 连接失败：") + said
                                     : said;
        testResult_.Text = shown;
        testResult_.ForeColor = ok == true    ? Color.DarkGreen
                                : ok == false ? Color.Firebrick
                                              : Color.DimGray;
        tips_.SetToolTip(testResult_, shown);
        // The log stays in English, whatever the window speaks.
        if (ok != null)
            log_("settings form: test connection: " +
                 (ok == true ? "✓ Works: " : "✗ Does not work: ") + text.English);
    }

    private bool ChatFilledButOff()
    {
        var box = editors_[SettingsSchema.Find("chat", "enabled").Index] as CheckBox;
        if (box == null || box.Checked) return false;
        foreach (string name in new[] { "server", "nick", "channel" })
            if (editors_[SettingsSchema.Find("chat", name).Index].Text.Trim().Length == 0)
                return false;
        return true;
    }

}
}
