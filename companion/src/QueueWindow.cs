// The companion's desktop window (Mono's Windows Forms): the live request
// queue with the current song marked, the chat's state and the day's counts,
// and the streamer's actions on the queue. Every action is the engine's to
// apply: the window sends it and shows the queue as the engine's next
// snapshot has it, so the overlay, the chat and the window never disagree.
//
// Closing the window hides it; the companion lives as long as its host, and
// the wake message (a scene starting, the source's properties opening)
// brings it back to the front.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Globalization;
using System.IO;
using System.Text;
using System.Threading;
using System.Windows.Forms;
using Velnor.Queue;

namespace Tolvane
{
    internal sealed class QueueWindow : Form
    {
        private static readonly DateTime Epoch =
            new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);
        private const int DragThreshold = 4;

        private readonly ToolStripButton next_, remove_, up_, down_, clear_, undo_;
        private readonly Label chat_, counts_, hint_;
        private readonly ListView list_;
        private readonly TextBox song_, viewer_;
        private readonly Button add_;
        private readonly ToolStripStatusLabel result_;
        private readonly string trace_;
        private readonly Font bold_;
        private EngineLink link_;
        private QueueSnapshot shown_;
        private bool connected_;
        private bool exiting_;
        private ListViewItem dragItem_, dropItem_;
        private Point dragStart_;
        private bool dragging_;

        // The window, or null when there is no desktop to show it on (no
        // display, VELNOR_COMPANION_WINDOW=0, or the toolkit cannot start).
        public static QueueWindow TryCreate()
        {
            if (Environment.GetEnvironmentVariable("VELNOR_COMPANION_WINDOW") == "0") return null;
            if (string.IsNullOrEmpty(Environment.GetEnvironmentVariable("DISPLAY")) &&
                string.IsNullOrEmpty(Environment.GetEnvironmentVariable("WAYLAND_DISPLAY")))
                return null;
            try
            {
                var window = new QueueWindow();
                if (window.Handle == IntPtr.Zero)
                    return null;  // made here: other threads post to it
                return window;
            }
            catch (Exception e)
            {
                Log.Line("no desktop window (" + e.GetType().Name + ": " + e.Message +
                         "); printing the list instead");
                return null;
            }
        }

        private QueueWindow()
        {
            Text = Program.PlatformTitle;
            Size = new Size(760, 560);
            MinimumSize = new Size(520, 360);
            StartPosition = FormStartPosition.CenterScreen;
            Font = UiFont(10f, FontStyle.Regular);
            bold_ = UiFont(10f, FontStyle.Bold);
            trace_ = Environment.GetEnvironmentVariable("VELNOR_COMPANION_TRACE");

            var tools = new ToolStrip { GripStyle = ToolStripGripStyle.Hidden, Font = Font };
            next_ = Tool(tools, "▶ 下一首 Next",
                         "The current song is done: the next one becomes current (Ctrl+N)", OnNext);
            tools.Items.Add(new ToolStripSeparator());
            remove_ = Tool(tools, "删除 Remove", "Remove the selected request (Delete)", OnRemove);
            up_ = Tool(tools, "▲ 上移 Up", "Move the selected request up (Alt+Up)",
                       (s, e) => MoveSelected(-1));
            down_ = Tool(tools, "▼ 下移 Down", "Move the selected request down (Alt+Down)",
                         (s, e) => MoveSelected(1));
            tools.Items.Add(new ToolStripSeparator());
            clear_ = Tool(tools, "清空 Clear…", "Remove every request (asks first)", OnClear);
            undo_ = Tool(tools, "↶ 撤销 Undo", "Nothing to undo (Ctrl+Z)",
                         (s, e) => Send(new QueueAction { Code = QueueProtocol.Undo }, "Undone"));

            var info =
                new Panel { Dock = DockStyle.Top, Height = 74, Padding = new Padding(8, 4, 8, 4) };
            chat_ = new Label { Dock = DockStyle.Top, Height = 22, AutoEllipsis = true };
            counts_ = new Label { Dock = DockStyle.Top, Height = 22, Font = bold_ };
            hint_ = new Label { Dock = DockStyle.Top, Height = 22, AutoEllipsis = true,
                                ForeColor = Color.DimGray };
            info.Controls.Add(hint_);
            info.Controls.Add(counts_);
            info.Controls.Add(chat_);

            list_ = new ListView {
                Dock = DockStyle.Fill, View = View.Details,   FullRowSelect = true,
                MultiSelect = false,   HideSelection = false, GridLines = true,
            };
            list_.Columns.Add("#", 56);
            list_.Columns.Add("歌曲 Song", 330);
            list_.Columns.Add("点歌人 Requester", 170);
            list_.Columns.Add("时间 Requested", 150);
            // The song's column takes what the others leave.
            list_.Resize += (s, e) => list_.Columns[1].Width =
                Math.Max(160, list_.ClientSize.Width - 56 - 170 - 150 - 4);
            list_.SelectedIndexChanged += (s, e) => UpdateButtons();
            list_.MouseDown += OnListMouseDown;
            list_.MouseMove += OnListMouseMove;
            list_.MouseUp += OnListMouseUp;

            var add =
                new FlowLayoutPanel { Dock = DockStyle.Bottom, Height = 40,
                                      Padding = new Padding(6, 6, 6, 0), WrapContents = false };
            add.Controls.Add(new Label { Text = "点歌 Song:", AutoSize = true,
                                         Margin = new Padding(0, 6, 4, 0) });
            song_ = new TextBox { Width = 280 };
            add.Controls.Add(song_);
            add.Controls.Add(new Label { Text = "点歌人 Requester:", AutoSize = true,
                                         Margin = new Padding(10, 6, 4, 0) });
            viewer_ = new TextBox { Width = 120 };
            add.Controls.Add(viewer_);
            add_ = new Button { Text = "添加 Add", AutoSize = true };
            add_.Click += OnAdd;
            add.Controls.Add(add_);
            song_.KeyDown += (s, e) =>
            {
                if (e.KeyCode == Keys.Enter)
                {
                    e.SuppressKeyPress = true;
                    OnAdd(s, e);
                }
            };
            viewer_.KeyDown += (s, e) =>
            {
                if (e.KeyCode == Keys.Enter)
                {
                    e.SuppressKeyPress = true;
                    OnAdd(s, e);
                }
            };

            var status = new StatusStrip { SizingGrip = true };
            result_ =
                new ToolStripStatusLabel { Spring = true, TextAlign = ContentAlignment.MiddleLeft };
            status.Items.Add(result_);

            // Docked controls are laid out from the last added: the list fills what is left.
            Controls.Add(list_);
            Controls.Add(info);
            Controls.Add(tools);
            Controls.Add(add);
            Controls.Add(status);

            FormClosing += OnClosing;
            VisibleChanged += (s, e) => Trace();
            ShowQueue(null, null);
        }

        private static Font UiFont(float size, FontStyle style)
        {
            foreach (string family in new[] { "Noto Sans CJK SC", "WenQuanYi Micro Hei",
                                              "DejaVu Sans" })
            {
                try
                {
                    var f = new Font(family, size, style);
                    if (string.Equals(f.Name, family, StringComparison.OrdinalIgnoreCase)) return f;
                    f.Dispose();
                }
                catch (ArgumentException)
                {
                }
            }
            return new Font(FontFamily.GenericSansSerif, size, style);
        }

        private static ToolStripButton Tool(ToolStrip tools, string text, string tip,
                                            EventHandler click)
        {
            var b = new ToolStripButton(text) { ToolTipText = tip, Enabled = false };
            b.Click += click;
            tools.Items.Add(b);
            return b;
        }

        // ---- running --------------------------------------------------------------

        public int Run(HostWatch host, string running)
        {
            var ready = new ManualResetEvent(false);
            bool made = false;
            var thread = new Thread(() =>
            {
                using (var windows = new CompanionWindows(host))
                {
                    windows.Wake += () => Ui(ShowInFront);
            windows.Hotkey += OnHotkey;
            windows.Snapshot += s => Ui(() => ShowQueue(s, null));
            made = windows.Create();
            if (made)
            {
                link_ = new EngineLink(windows.PlatformWindow, c => Ui(() => Connected(c)));
                link_.Start();
            }
            ready.Set();
            if (made) windows.Loop();
            if (link_ != null) link_.Stop();
        }
        Ui(() =>
           {
               exiting_ = true;
               Close();
           });
    }) { IsBackground = true, Name = "Tolvane windows" };
    thread.Start();
    ready.WaitOne();
    if (!made) return 1;
    Log.Line(running);
    Application.Run(this);
    return 0;
}

// On the desktop's thread, without waiting for it.
private void Ui(Action action)
{
    try
    {
        if (!IsDisposed) BeginInvoke(action);
    }
    catch (InvalidOperationException)
    {
        // The window has gone: the companion is ending.
    }
}

private void ShowInFront()
{
    if (!Visible) Show();
    if (WindowState == FormWindowState.Minimized) WindowState = FormWindowState.Normal;
    // A window that is not the active one is only raised by most
    // window managers when it asks to stay on top for a moment.
    TopMost = true;
    TopMost = false;
    Activate();
    BringToFront();
    Trace();
}

private void OnClosing(object sender, FormClosingEventArgs e)
{
    if (exiting_ || e.CloseReason == CloseReason.WindowsShutDown) return;
    e.Cancel = true;
    Hide();
    Log.Line(
        "the window is hidden; starting a scene or opening the source's properties brings it back");
}

private void OnHotkey()
{
    // The hotkey means "next song", whatever is current when it comes.
    if (link_ != null)
        link_.Send(new QueueAction { Code = QueueProtocol.Next },
                   r => Ui(() => Result(r, "Next song (hotkey)")));
}

// The engine may send its queue before the answer to the subscription
// reaches the link, so the queue can be shown before this runs: the
// buttons follow the link here too.
private void Connected(bool connected)
{
    connected_ = connected;
    if (!connected)
    {
        ShowQueue(null, "Not connected: the song-request engine has stopped");
        return;
    }
    UpdateButtons();
    Trace();
}

// ---- the queue ------------------------------------------------------------

// Shows a snapshot (null: the engine is not there, `why` says so).
private void ShowQueue(QueueSnapshot s, string why)
{
    shown_ = s;
    long selected = SelectedId();
    list_.BeginUpdate();
    list_.Items.Clear();
    if (s == null)
    {
        chat_.Text = "○ " + (why ?? "Looking for the song-request engine…");
        chat_.ForeColor = Color.DimGray;
        counts_.Text = "";
        hint_.Text = HintText(0);
    }
    else
    {
        chat_.Text =
            (s.ChatState == QueueSnapshot.ChatConnected ? "● 聊天 Chat: " : "○ 聊天 Chat: ") +
            s.ChatText;
        chat_.ForeColor = s.ChatState == QueueSnapshot.ChatConnected    ? Color.DarkGreen
                          : s.ChatState == QueueSnapshot.ChatConnecting ? Color.DarkOrange
                                                                        : Color.DimGray;
        counts_.Text = string.Format("等待 Waiting: {0}    今日点歌 Taken today: {1}",
                                     s.Entries.Count, s.TakenToday);
        hint_.Text = HintText(s.Hotkey);
        undo_.ToolTipText = s.UndoText.Length == 0 ? "Nothing to undo (Ctrl+Z)"
                                                   : "Undo: " + s.UndoText + " (Ctrl+Z)";
        for (int i = 0; i < s.Entries.Count; i++)
        {
            QueueEntry e = s.Entries[i];
            var item = new ListViewItem(
                new[] { (i == 0 ? "▶ " : "") + (i + 1).ToString(CultureInfo.InvariantCulture),
                        e.Song, e.Viewer, When(e.TimeMs) }) { Tag = e.Id };
            if (i == 0)
            {
                item.Font = bold_;
                item.BackColor = Color.LightYellow;
                item.ToolTipText = "The current song";
            }
            list_.Items.Add(item);
            if (e.Id == selected) item.Selected = true;
        }
    }
    list_.EndUpdate();
    UpdateButtons();
    Trace();
}

private static string HintText(int hotkey)
{
    string key = hotkey == 0 ? "No hotkey set ([overlay] hotkey)"
                             : "Hotkey " + KeyName(hotkey) + ": next song";
    return key +
           "  ·  Starting a scene or opening the source's properties brings this window to the front";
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
}

// ---- actions --------------------------------------------------------------

private void Send(QueueAction action, string done)
{
    if (link_ == null) return;
    result_.Text = "…";
    link_.Send(action, r => Ui(() => Result(r, done)));
}

private void Result(int result, string done)
{
    switch (result)
    {
    case QueueProtocol.Done:
        result_.Text = done;
        break;
    case QueueProtocol.Gone:
        result_.Text = "The list changed meanwhile: try again";
        break;
    case QueueProtocol.NothingToUndo:
        result_.Text = "Nothing to undo";
        break;
    case QueueProtocol.Duplicate:
        result_.Text = "That song is in the list already";
        break;
    case QueueProtocol.Full:
        result_.Text = "The list is full";
        break;
    case QueueProtocol.Empty:
        result_.Text = "Nothing to do: the song or the list is empty";
        break;
    case QueueProtocol.ViewerLimit:
        result_.Text = "The requester has reached the limit";
        break;
    case 0:
        result_.Text = "The song-request engine did not answer";
        break;
    default:
        result_.Text = "The engine refused it";
        break;
    }
    Trace();
}

private void OnNext(object sender, EventArgs e)
{
    if (shown_ == null || shown_.Entries.Count == 0) return;
    // Only the song this window shows as current is marked done.
    Send(new QueueAction { Code = QueueProtocol.Next, Id = shown_.Entries[0].Id }, "Next song");
}

private void OnRemove(object sender, EventArgs e)
{
    long id = SelectedId();
    if (id != 0) Send(new QueueAction { Code = QueueProtocol.Remove, Id = id }, "Removed");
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
         "Moved to #" + position);
}

private void OnClear(object sender, EventArgs e)
{
    if (shown_ == null || shown_.Entries.Count == 0) return;
    DialogResult answer = MessageBox.Show(
        this,
        string.Format(
            "Remove all {0} requests from the list?\n清空全部 {0} 首点歌？\n\nUndo brings them back.",
            shown_.Entries.Count),
        "清空点歌 Clear the list", MessageBoxButtons.YesNo, MessageBoxIcon.Question,
        MessageBoxDefaultButton.Button2);
    if (answer == DialogResult.Yes) Send(new QueueAction { Code = QueueProtocol.Clear }, "Cleared");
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
                           Result(r, "Added \"" + song + "\"");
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
    if (!dragging_ && Math.Abs(e.X - dragStart_.X) + Math.Abs(e.Y - dragStart_.Y) < DragThreshold)
        return;
    dragging_ = true;
    list_.Cursor = Cursors.Hand;
    ListViewItem over = list_.GetItemAt(5, e.Y);
    if (over == dropItem_) return;
    if (dropItem_ != null)
        dropItem_.BackColor = dropItem_.Index == 0 ? Color.LightYellow : list_.BackColor;
    dropItem_ = over;
    if (dropItem_ != null && dropItem_ != dragItem_) dropItem_.BackColor = Color.LightSkyBlue;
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

// ---- what the window shows, for a look from outside ------------------------

// With VELNOR_COMPANION_TRACE set, the file of that name holds what the
// window shows (written whole after every change): its texts, the
// rows, and where on the screen its rows and controls are.
private void Trace()
{
    if (string.IsNullOrEmpty(trace_) || !IsHandleCreated) return;
    try
    {
        var b = new StringBuilder();
        b.Append("pid\t").Append(System.Diagnostics.Process.GetCurrentProcess().Id).Append('\n');
        b.Append("visible\t").Append(Visible ? 1 : 0).Append('\n');
        b.Append("chat\t").Append(chat_.Text).Append('\n');
        b.Append("counts\t").Append(counts_.Text).Append('\n');
        b.Append("hint\t").Append(hint_.Text).Append('\n');
        b.Append("result\t").Append(result_.Text).Append('\n');
        b.Append("undo\t").Append(undo_.Enabled ? undo_.ToolTipText : "").Append('\n');
        foreach (ListViewItem item in list_.Items)
        {
            b.Append("row");
            foreach (ListViewItem.ListViewSubItem sub in item.SubItems)
                b.Append('\t').Append(sub.Text);
            b.Append('\t').Append(Place(list_.RectangleToScreen(item.Bounds))).Append('\n');
        }
        foreach (var named in new[] {
                     Tuple.Create("next", (object)next_), Tuple.Create("remove", (object)remove_),
                     Tuple.Create("up", (object)up_), Tuple.Create("down", (object)down_),
                     Tuple.Create("clear", (object)clear_), Tuple.Create("undo", (object)undo_),
                     Tuple.Create("song", (object)song_), Tuple.Create("viewer", (object)viewer_),
                     Tuple.Create("add", (object)add_)
                 })
        {
            var tool = named.Item2 as ToolStripItem;
            Rectangle r = tool != null
                              ? tool.Owner.RectangleToScreen(tool.Bounds)
                              : ((Control)named.Item2)
                                    .RectangleToScreen(((Control)named.Item2).ClientRectangle);
            bool enabled = tool != null ? tool.Enabled : ((Control)named.Item2).Enabled;
            b.Append("control\t")
                .Append(named.Item1)
                .Append('\t')
                .Append(enabled ? 1 : 0)
                .Append('\t')
                .Append(Place(r))
                .Append('\n');
        }
        string temporary = trace_ + ".tmp";
        File.WriteAllText(temporary, b.ToString());
        if (File.Exists(trace_))
            File.Replace(temporary, trace_, null);
        else
            File.Move(temporary, trace_);
    }
    catch (Exception)
    {
        // A trace that cannot be written changes nothing.
    }
}

private static string Place(Rectangle r)
{
    return string.Format(CultureInfo.InvariantCulture, "{0}\t{1}\t{2}\t{3}", r.X, r.Y, r.Width,
                         r.Height);
}
}
}
