// The streamer's actions in the companion window: the buttons, the keys, the
// drag of a row, the song added by hand; each is sent to the engine, and its
// answer shown in the status line.
using System;
using System.Drawing;
using System.Windows.Forms;
using Velnor.Queue;

namespace Tolvane
{
    internal sealed partial class QueueWindow
    {

        private void Send(QueueAction action, string done)
        {
            if (link_ == null) return;
            result_.Text = "…";
            link_.Send(action, r => Ui(() => Result(r, done)));
        }

        // Sends the action; its result reaches `then` on the window's thread.
        private void Send(QueueAction action, Action<int> then)
        {
            if (link_ == null) return;
            link_.Send(action, r => Ui(() => then(r)));
        }

        private BlocklistWindow Blocklist()
        {
            if (blocklist_ == null)
            {
                blocklist_ = new BlocklistWindow(Font, Send, Trace) { Owner = this };
                blocklist_.ShowBlocks(shown_, connected_);
            }
            return blocklist_;
        }

        private void ShowBlocklist()
        {
            BlocklistWindow b = Blocklist();
            if (!b.Visible) b.Show(this);
            b.Activate();
        }

        // The selected request's song is blocked; the request stays where it
        // is (the streamer removes it or plays it).
        private void OnBlockSong(object sender, EventArgs e)
        {
            int at = SelectedPosition();
            if (at == 0 || shown_ == null || at > shown_.Entries.Count) return;
            string song = shown_.Entries[at - 1].Song;
            result_.Text = "…";
            Send(new QueueAction { Code = QueueProtocol.Block, Song = song },
                 r =>
                 {
                     result_.Text = BlocklistWindow.Outcome(r, T("Blocked the song \"{0}\"", song));
                     result_.ToolTipText = result_.Text;
                     Trace();
                 });
        }

        private void Result(int result, string done)
        {
            switch (result)
            {
            case QueueProtocol.Done:
                result_.Text = done;
                break;
            case QueueProtocol.Gone:
                result_.Text = T("The list changed meanwhile: try again");
                break;
            case QueueProtocol.NothingToUndo:
                result_.Text = T("Nothing to undo");
                break;
            case QueueProtocol.Duplicate:
                result_.Text = T("That song is in the list already");
                break;
            case QueueProtocol.Full:
                result_.Text = T("The list is full");
                break;
            case QueueProtocol.Empty:
                result_.Text = T("Nothing to do: the song or the list is empty");
                break;
            case QueueProtocol.ViewerLimit:
                result_.Text = T("The requester has reached the limit");
                break;
            case 0:
                result_.Text = T("The song-request engine did not answer");
                break;
            default:
                result_.Text = T("The engine refused it");
                break;
            }
            result_.ToolTipText = result_.Text;
            Trace();
        }

        private void OnNext(object sender, EventArgs e)
        {
            if (shown_ == null || shown_.Entries.Count == 0) return;
            // Only the song this window shows as current is marked done.
            Send(new QueueAction { Code = QueueProtocol.Next, Id = shown_.Entries[0].Id },
                 T("Next song"));
        }

        private void OnRemove(object sender, EventArgs e)
        {
            long id = SelectedId();
            if (id != 0)
                Send(new QueueAction { Code = QueueProtocol.Remove, Id = id }, T("Removed"));
        }

        private void MoveSelected(int by)
        {
            int at = SelectedPosition();
            if (at == 0 || at + by < 1 || shown_ == null || at + by > shown_.Entries.Count) return;
            MoveTo(SelectedId(), at + by);
        }

        private void MoveTo(long id, int position)
        {
            Send(new QueueAction { Code = QueueProtocol.Move, Id = id, Position = position },
                 T("Moved to #{0}", position));
        }

        private void OnClear(object sender, EventArgs e)
        {
            if (shown_ == null || shown_.Entries.Count == 0) return;
            DialogResult answer = MessageBox.Show(
                this,
                T("Remove all {0} requests from the list?\n\nUndo brings them back.",
                  shown_.Entries.Count),
                T("Clear the list"), MessageBoxButtons.YesNo, MessageBoxIcon.Question,
                MessageBoxDefaultButton.Button2);
            if (answer == DialogResult.Yes)
                Send(new QueueAction { Code = QueueProtocol.Clear }, T("Cleared"));
        }

        private void OnAdd(object sender, EventArgs e)
        {
            string song = song_.Text.Trim();
            if (song.Length == 0 || !add_.Enabled) return;
            string viewer = viewer_.Text.Trim();
            if (link_ == null) return;
            result_.Text = "…";
            link_.Send(new QueueAction { Code = QueueProtocol.Add, Viewer = viewer, Song = song },
                       r => Ui(() =>
                               {
                                   if (r == QueueProtocol.Done && song_.Text.Trim() == song)
                                       song_.Text = "";
                                   Result(r, T("Added \"{0}\"", song));
                               }));
        }

        // The window's keys, before any control takes them.
        protected override bool ProcessCmdKey(ref Message msg, Keys keyData)
        {
            bool inBox = song_.Focused || viewer_.Focused;
            ToolStripButton button = null;
            if (keyData == (Keys.Control | Keys.Z) && !inBox)
                button = undo_;
            else if (keyData == (Keys.Control | Keys.N))
                button = next_;
            else if (keyData == (Keys.Alt | Keys.Up))
                button = up_;
            else if (keyData == (Keys.Alt | Keys.Down))
                button = down_;
            else if (keyData == Keys.Delete && !inBox)
                button = remove_;
            else if (keyData == (Keys.Control | Keys.B))
                button = blockSong_;
            else if (keyData == (Keys.Control | Keys.L))
                button = blocklistButton_;
            if (button == null) return base.ProcessCmdKey(ref msg, keyData);
            if (button.Enabled) button.PerformClick();
            return true;
        }

        // Dragging a request onto another moves it to that one's place.
        private void OnListMouseDown(object sender, MouseEventArgs e)
        {
            dragItem_ = e.Button == MouseButtons.Left ? list_.GetItemAt(e.X, e.Y) : null;
            dragStart_ = e.Location;
            dragging_ = false;
        }

        private void OnListMouseMove(object sender, MouseEventArgs e)
        {
            if (dragItem_ == null || (e.Button & MouseButtons.Left) == 0) return;
            if (!dragging_ &&
                Math.Abs(e.X - dragStart_.X) + Math.Abs(e.Y - dragStart_.Y) < DragThreshold)
                return;
            dragging_ = true;
            list_.Cursor = Cursors.Hand;
            ListViewItem over = list_.GetItemAt(5, e.Y);
            if (over == dropItem_) return;
            if (dropItem_ != null)
                dropItem_.BackColor = dropItem_.Index == 0 ? Color.LightYellow : list_.BackColor;
            dropItem_ = over;
            if (dropItem_ != null && dropItem_ != dragItem_)
                dropItem_.BackColor = Color.LightSkyBlue;
        }

        private void OnListMouseUp(object sender, MouseEventArgs e)
        {
            ListViewItem from = dragItem_, to = dropItem_;
            bool dragged = dragging_;
            if (dropItem_ != null)
                dropItem_.BackColor = dropItem_.Index == 0 ? Color.LightYellow : list_.BackColor;
            dragItem_ = dropItem_ = null;
            dragging_ = false;
            list_.Cursor = Cursors.Default;
            if (!dragged || from == null) return;
            if (to == null && list_.Items.Count > 0 &&
                e.Y > list_.Items[list_.Items.Count - 1].Bounds.Bottom)
                to = list_.Items[list_.Items.Count - 1];
            if (to != null && to != from) MoveTo((long)from.Tag, to.Index + 1);
        }
    }
}
