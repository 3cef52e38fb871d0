// The companion window's view of the engine's queue: the rows, the chat's
// state, the day's counts and which buttons apply.
using System;
using System.Drawing;
using System.Globalization;
using System.Windows.Forms;
using Velnor.Queue;

namespace Tolvane
{
    internal sealed partial class QueueWindow
    {

        // Shows a snapshot (null: the engine is not there, `why` says so).
        private void ShowQueue(QueueSnapshot s, string why)
        {
            shown_ = s;
            long selected = SelectedId();
            list_.BeginUpdate();
            list_.Items.Clear();
            if (s == null)
            {
                chat_.Text = "○ " + (why ?? T("Looking for the song-request engine…"));
                chat_.ForeColor = Color.DimGray;
                counts_.Text = "";
                hint_.Text = HintText(0);
            }
            else
            {
                chat_.Text = (s.ChatState == QueueSnapshot.ChatConnected ? "● " : "○ ") +
                             T("Chat: {0}", CompanionTexts.ChatLine(s.ChatState, s.ChatText));
                string state = s.ChatState;
                if (s.RoomState.Length > 0)
                {
                    // The live room on a line of its own; the colour is the better one's.
                    chat_.Text += "\n" +
                                  (s.RoomState == QueueSnapshot.ChatConnected ? "● " : "○ ") +
                                  T("Bilibili: {0}", s.RoomText);
                    if (s.RoomState == QueueSnapshot.ChatConnected ||
                        (s.RoomState == QueueSnapshot.ChatConnecting &&
                         state == QueueSnapshot.ChatOff))
                        state = s.RoomState;
                }
                chat_.ForeColor = state == QueueSnapshot.ChatConnected    ? Color.DarkGreen
                                  : state == QueueSnapshot.ChatConnecting ? Color.DarkOrange
                                                                          : Color.DimGray;
                counts_.Text =
                    T("Waiting: {0}    Taken today: {1}", s.Entries.Count, s.TakenToday) +
                    (s.RequestsOpen ? "" : "    " + T("Requests closed"));
                hint_.Text = HintText(s.Hotkey);
                undo_.ToolTipText = s.UndoText.Length == 0 ? T("Nothing to undo (Ctrl+Z)")
                                                           : T("Undo: {0} (Ctrl+Z)", s.UndoText);
                for (int i = 0; i < s.Entries.Count; i++)
                {
                    QueueEntry e = s.Entries[i];
                    var item =
                        new ListViewItem(new[] { (i == 0 ? "▶ " : "") +
                                                     (i + 1).ToString(CultureInfo.InvariantCulture),
                                                 e.Song, e.Viewer, When(e.TimeMs) }) { Tag = e.Id };
                    if (i == 0)
                    {
                        item.Font = bold_;
                        item.BackColor = Color.LightYellow;
                        item.ToolTipText = T("The current song");
                    }
                    list_.Items.Add(item);
                    if (e.Id == selected) item.Selected = true;
                }
            }
            list_.EndUpdate();
            if (blocklist_ != null) blocklist_.ShowBlocks(s, connected_);
            UpdateButtons();
            Trace();
        }

        private static string HintText(int hotkey)
        {
            string key = hotkey == 0 ? T("No hotkey set (the settings' Overlay tab)")
                                     : T("Hotkey {0}: next song", KeyName(hotkey));
            return key + "  ·  " +
                   T("A scene that starts shows this window again, behind what you work in");
        }

        private static string KeyName(int code)
        {
            if (code >= 0x30 && code <= 0x39) return ((char)code).ToString();
            string name = ((Keys)code).ToString();
            return name == code.ToString(CultureInfo.InvariantCulture) ? "key code " + name : name;
        }

        private static string When(long timeMs)
        {
            DateTime t = Epoch.AddMilliseconds(timeMs).ToLocalTime();
            return t.Date == DateTime.Now.Date
                       ? t.ToString("HH:mm:ss", CultureInfo.InvariantCulture)
                       : t.ToString("yyyy-MM-dd HH:mm", CultureInfo.InvariantCulture);
        }

        private long SelectedId()
        {
            return list_.SelectedItems.Count == 0 ? 0 : (long)list_.SelectedItems[0].Tag;
        }

        private int SelectedPosition()
        {
            return list_.SelectedIndices.Count == 0 ? 0 : list_.SelectedIndices[0] + 1;
        }

        private void UpdateButtons()
        {
            bool have = shown_ != null && connected_;
            int count = have ? shown_.Entries.Count : 0;
            int at = SelectedPosition();
            next_.Enabled = count > 0;
            remove_.Enabled = at > 0;
            up_.Enabled = at > 1;
            down_.Enabled = at > 0 && at < count;
            clear_.Enabled = count > 0;
            undo_.Enabled = have && shown_.UndoText.Length > 0;
            add_.Enabled = have;
            blockSong_.Enabled = have && at > 0;
            blocklistButton_.Enabled = true;  // it says what it can without an engine too
        }
    }
}
