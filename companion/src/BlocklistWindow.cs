// The companion's blocklist: the songs and words the engine does not take,
// as its snapshot has them, with the streamer's Block song, Block word and
// Remove. Like the queue, every change is the engine's to make: the window
// sends it and shows the blocks as the next snapshot has them. Blocks written
// in cantorel.ini are shown, marked, and not removable here: only the file
// lifts them.
using System;
using System.Drawing;
using System.Text;
using System.Windows.Forms;
using Velnor.Queue;

namespace Tolvane
{
    internal sealed class BlocklistWindow : Form
    {
        private readonly Action<QueueAction, Action<int>> send_;
        private readonly Action changed_;
        private readonly ListView list_;
        private readonly TextBox text_;
        private readonly Button blockSong_, blockWord_, remove_;
        private readonly Label hint_, result_;
        private bool connected_;
        private QueueSnapshot last_;

        // send: an action to the engine, its result on the window's thread;
        // changed: what the window shows has changed (for the trace).
        public BlocklistWindow(Font font, Action<QueueAction, Action<int>> send, Action changed)
        {
            send_ = send;
            changed_ = changed;
            Text = T("Blocklist");
            Font = font;
            Size = new Size(560, 440);
            MinimumSize = new Size(420, 300);
            StartPosition = FormStartPosition.CenterParent;
            ShowInTaskbar = false;
            KeyPreview = true;

            list_ = new ListView { Dock = DockStyle.Fill,
                                   View = View.Details,
                                   FullRowSelect = true,
                                   MultiSelect = false,
                                   HideSelection = false,
                                   GridLines = true,
                                   HeaderStyle = ColumnHeaderStyle.Nonclickable,
                                   TabIndex = 2 };
            list_.Columns.Add(T("Blocked"), 280);
            list_.Columns.Add(T("Kind"), 80);
            list_.Columns.Add(T("Kept in"), 140);
            list_.Resize += (s, e) => list_.Columns[0].Width =
                Math.Max(140, list_.ClientSize.Width - 80 - 140 - 24);
            list_.SelectedIndexChanged += (s, e) =>
            {
                UpdateButtons();
                changed_();
            };
            list_.KeyDown += (s, e) =>
            {
                if (e.KeyCode != Keys.Delete) return;
                e.SuppressKeyPress = true;
                OnRemove(s, e);
            };

            var add = new FlowLayoutPanel { Dock = DockStyle.Top, Height = 40,
                                            Padding = new Padding(6, 6, 6, 0), WrapContents = false,
                                            TabIndex = 0 };
            text_ = new TextBox { Width = 220, TabIndex = 0 };
            text_.TextChanged += (s, e) =>
            {
                UpdateButtons();
                changed_();
            };
            text_.KeyDown += (s, e) =>
            {
                if (e.KeyCode != Keys.Enter) return;
                e.SuppressKeyPress = true;
                Block(false);
            };
            blockSong_ = new Button { Text = T("Add song"), AutoSize = true, TabIndex = 1 };
            blockSong_.Click += (s, e) => Block(false);
            blockWord_ = new Button { Text = T("Add word"), AutoSize = true, TabIndex = 2 };
            blockWord_.Click += (s, e) => Block(true);
            add.Controls.Add(new Label { Text = T("Song or word:"), AutoSize = true,
                                         Margin = new Padding(0, 6, 4, 0) });
            add.Controls.Add(text_);
            add.Controls.Add(blockSong_);
            add.Controls.Add(blockWord_);

            var bottom = new Panel { Dock = DockStyle.Bottom, Height = 124,
                                     Padding = new Padding(8, 4, 8, 4), TabIndex = 3 };
            remove_ = new Button { Text = T("Remove"), AutoSize = true, Dock = DockStyle.Left,
                                   TabIndex = 0 };
            remove_.Click += OnRemove;
            var close = new Button { Text = T("Close"), AutoSize = true, Dock = DockStyle.Right,
                                     TabIndex = 1 };
            close.Click += (s, e) => Hide();
            var buttons = new Panel { Dock = DockStyle.Top, Height = 32 };
            buttons.Controls.Add(remove_);
            buttons.Controls.Add(close);
            result_ = new Label { Dock = DockStyle.Top, Height = 22 };
            hint_ = new Label {
                Dock = DockStyle.Fill,
                ForeColor = Color.DimGray,
                Text = T(
                    "Blocks marked \"in cantorel.ini\" are lifted only there ([requests] blockedSongs, blockedWords). A blocked word keeps out every song that holds it."),
            };
            bottom.Controls.Add(hint_);
            bottom.Controls.Add(result_);
            bottom.Controls.Add(buttons);

            Controls.Add(list_);
            Controls.Add(add);
            Controls.Add(bottom);
            CancelButton = close;

            FormClosing += (s, e) =>
            {
                if (e.CloseReason != CloseReason.UserClosing) return;
                e.Cancel = true;  // hidden, made again by nothing: it keeps its place
                Hide();
            };
            // The trace has where its controls are on the screen.
            LocationChanged += (s, e) => changed_();
            Resize += (s, e) => changed_();
            // Filled again once shown: Mono's list lays out its header and
            // rows only for items added after the window is on the screen.
            Shown += (s, e) =>
            {
                ShowBlocks(last_, connected_);
                changed_();
            };
            VisibleChanged += (s, e) =>
            {
                if (Visible) text_.Focus();
                changed_();
            };
            UpdateButtons();
        }

        // The blocks of a snapshot (null: no engine).
        public void ShowBlocks(QueueSnapshot s, bool connected)
        {
            last_ = s;
            connected_ = connected && s != null;
            string selected = SelectedKey();
            list_.BeginUpdate();
            list_.Items.Clear();
            if (s != null)
            {
                foreach (QueueBlock b in s.Blocks)
                {
                    var item = new ListViewItem(
                        new[] { b.Text, b.Word ? T("word") : T("song"),
                                b.InSettings ? T("in cantorel.ini") : T("the list") }) {
                        Tag = b,
                    };
                    if (b.InSettings)
                    {
                        item.ForeColor = Color.DimGray;
                        item.ToolTipText = T("Lifted only in cantorel.ini");
                    }
                    list_.Items.Add(item);
                    if (Key(b) == selected) item.Selected = true;
                }
                if (s.BlocksTotal > s.Blocks.Count)
                    list_.Items.Add(new ListViewItem(
                        new[] { T("… and {0} more not shown", s.BlocksTotal - s.Blocks.Count), "",
                                "" }) {
                        ForeColor = Color.DimGray,
                    });
            }
            list_.EndUpdate();
            UpdateButtons();
        }

        // Blocks the selected request's song, from the queue window.
        public void BlockSong(string song)
        {
            Send(true, false, song, T("Blocked the song \"{0}\"", song));
        }

        public string ResultText
        {
            get {
                return result_.Text;
            }
        }

        private void Block(bool word)
        {
            string text = text_.Text.Trim();
            if (text.Length == 0 || !connected_) return;
            Send(true, word, text,
                 word ? T("Blocked the word \"{0}\"", text) : T("Blocked the song \"{0}\"", text),
                 () =>
                 {
                     if (text_.Text.Trim() == text) text_.Text = "";
                 });
        }

        private void OnRemove(object sender, EventArgs e)
        {
            QueueBlock b = Selected();
            if (b == null || b.InSettings || !connected_) return;
            Send(false, b.Word, b.Text, T("Unblocked \"{0}\"", b.Text));
        }

        private void Send(bool block, bool word, string text, string done, Action onDone = null)
        {
            result_.Text = "…";
            send_(new QueueAction { Code = block ? QueueProtocol.Block : QueueProtocol.Unblock,
                                    Word = word, Song = text },
                  r =>
                  {
                      if (r == QueueProtocol.Done && onDone != null) onDone();
                      result_.Text = Outcome(r, done);
                      changed_();
                  });
        }

        // What the engine said, in the streamer's words.
        public static string Outcome(int result, string done)
        {
            switch (result)
            {
            case QueueProtocol.Done:
                return done;
            case QueueProtocol.Duplicate:
                return T("That is blocked already");
            case QueueProtocol.Full:
                return T("The blocklist is full");
            case QueueProtocol.Empty:
                return T("Nothing to block: the text is empty");
            case QueueProtocol.NotBlocked:
                return T("That is not blocked (any more)");
            case QueueProtocol.InSettings:
                return T("That is blocked in cantorel.ini: lift it there");
            case 0:
                return T("The song-request engine did not answer");
            default:
                return T("The engine refused it");
            }
        }

        private QueueBlock Selected()
        {
            return list_.SelectedItems.Count == 0 ? null : list_.SelectedItems[0].Tag as QueueBlock;
        }

        private static string Key(QueueBlock b)
        {
            return (b.Word ? "w" : "s") + (b.InSettings ? "i" : "l") + b.Text;
        }

        private string SelectedKey()
        {
            QueueBlock b = Selected();
            return b == null ? null : Key(b);
        }

        private void UpdateButtons()
        {
            bool text = text_.Text.Trim().Length > 0;
            blockSong_.Enabled = connected_ && text;
            blockWord_.Enabled = connected_ && text;
            QueueBlock b = Selected();
            remove_.Enabled = connected_ && b != null && !b.InSettings;
        }

        // The window's rows and controls for the trace (QueueWindow.Trace).
        public void TraceTo(StringBuilder b)
        {
            b.Append("blocklist\t").Append(Visible ? 1 : 0).Append('\n');
            b.Append("blockresult\t").Append(result_.Text).Append('\n');
            if (!Visible) return;
            QueueWindow.TraceRows(b, "blockrow", list_);
            QueueWindow.TraceControls(b, new[] { Tuple.Create("blocktext", (object)text_),
                                                 Tuple.Create("blockaddsong", (object)blockSong_),
                                                 Tuple.Create("blockaddword", (object)blockWord_),
                                                 Tuple.Create("blockremove", (object)remove_) });
        }

        private static string T(string english, params object[] values)
        {
            return CompanionTexts.T(english, values);
        }
    }
}
