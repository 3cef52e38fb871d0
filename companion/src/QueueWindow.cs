// The companion's desktop window (Mono's Windows Forms): the live request
// queue with the current song marked, the chat's state and the day's counts,
// and the streamer's actions on the queue. Every action is the engine's to
// apply: the window sends it and shows the queue as the engine's next
// snapshot has it, so the overlay, the chat and the window never disagree.
//
// Closing the window hides it; the companion lives as long as its host. It
// opens where it was (WindowPlace), without taking the focus from what the
// streamer works in; a scene that starts shows it again there if it was
// hidden, without raising it over OBS Studio's own windows. What the
// streamer asks for brings it to the front: the source's Song-request
// settings button (the wake with 2, raised without the focus, which the
// settings form opened next takes), and starting the companion by hand (a
// second start wakes this one with 1, and it takes the focus).
using System;
using System.Drawing;
using System.Windows.Forms;
using Velnor.Queue;

namespace Tolvane
{
    internal sealed partial class QueueWindow : Form
    {
        private static readonly DateTime Epoch =
            new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc);
        private const int DragThreshold = 4;
        // Within the plugin's three seconds for a message.
        private const int RaiseDeadlineMs = 2000;

        private readonly ToolStripButton next_, remove_, up_, down_, clear_, undo_, blockSong_,
            blocklistButton_;
        private BlocklistWindow blocklist_;
        private readonly Label chat_, counts_, hint_;
        private readonly ListView list_;
        private readonly TextBox song_, viewer_;
        private readonly Button add_;
        private readonly ToolStripStatusLabel result_;
        private readonly string trace_;
        private readonly Font bold_;
        private readonly Panel info_;
        private readonly ToolTip tips_ = new ToolTip();
        private const int LineHeight = 22;
        private bool fitting_;
        private EngineLink link_;
        private QueueSnapshot shown_;
        private bool connected_;
        private bool exiting_;
        private ListViewItem dragItem_, dropItem_;
        private Point dragStart_;
        private bool dragging_;
        private readonly string placeFile_ = WindowPlace.FilePath();
        private readonly string display_ = WindowPlace.DisplayName();
        private Rectangle normalBounds_;
        private bool quiet_ = true;  // shown without taking the focus
        private readonly System.Windows.Forms.Timer placeTimer_ =
            new System.Windows.Forms.Timer { Interval = 700 };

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
            ComeBackWhereItWas();
            Font = UiFont(10f, FontStyle.Regular);
            bold_ = UiFont(10f, FontStyle.Bold);
            trace_ = Environment.GetEnvironmentVariable("VELNOR_COMPANION_TRACE");

            var tools = new ToolStrip { GripStyle = ToolStripGripStyle.Hidden, Font = Font };
            next_ =
                Tool(tools, T("▶ Next"),
                     T("The current song is done: the next one becomes current (Ctrl+N)"), OnNext);
            tools.Items.Add(new ToolStripSeparator());
            remove_ = Tool(tools, T("Remove"), T("Remove the selected request (Delete)"), OnRemove);
            up_ = Tool(tools, T("▲ Up"), T("Move the selected request up (Alt+Up)"),
                       (s, e) => MoveSelected(-1));
            down_ = Tool(tools, T("▼ Down"), T("Move the selected request down (Alt+Down)"),
                         (s, e) => MoveSelected(1));
            tools.Items.Add(new ToolStripSeparator());
            clear_ = Tool(tools, T("Clear…"), T("Remove every request (asks first)"), OnClear);
            undo_ =
                Tool(tools, T("↶ Undo"), T("Nothing to undo (Ctrl+Z)"),
                     (s, e) => Send(new QueueAction { Code = QueueProtocol.Undo }, T("Undone")));
            tools.Items.Add(new ToolStripSeparator());
            blockSong_ = Tool(
                tools, T("⊘ Block this song"),
                T("Block the selected request's song: it is not taken again; the request stays (Ctrl+B)"),
                OnBlockSong);
            blocklistButton_ =
                Tool(tools, T("Blocklist…"), T("The songs and words that are not taken (Ctrl+L)"),
                     (s, e) => ShowBlocklist());

            info_ =
                new Panel { Dock = DockStyle.Top, Height = 74, Padding = new Padding(8, 4, 8, 4) };
            var info = info_;
            // The chat's line says why the chat is not there: it wraps rather
            // than being cut, and its tooltip holds the whole text too.
            chat_ = new Label { Dock = DockStyle.Top, Height = LineHeight };
            chat_.TextChanged += (s, e) => FitLines();
            info.Resize += (s, e) => FitLines();
            counts_ = new Label { Dock = DockStyle.Top, Height = 22, Font = bold_ };
            hint_ =
                new Label { Dock = DockStyle.Top, Height = LineHeight, ForeColor = Color.DimGray };
            hint_.TextChanged += (s, e) => FitLines();
            info.Controls.Add(hint_);
            info.Controls.Add(counts_);
            info.Controls.Add(chat_);

            list_ = new ListView {
                Dock = DockStyle.Fill, View = View.Details,   FullRowSelect = true,
                MultiSelect = false,   HideSelection = false, GridLines = true,
            };
            list_.Columns.Add("#", 56);
            list_.Columns.Add(T("Song"), 330);
            list_.Columns.Add(T("Requester"), 170);
            list_.Columns.Add(T("Requested"), 150);
            // The song's column takes what the others leave.
            list_.Resize += (s, e) => list_.Columns[1].Width =
                Math.Max(160, list_.ClientSize.Width - 56 - 170 - 150 - 4);
            list_.SelectedIndexChanged += (s, e) =>
            {
                UpdateButtons();
                Trace();
            };
            list_.MouseDown += OnListMouseDown;
            list_.MouseMove += OnListMouseMove;
            list_.MouseUp += OnListMouseUp;

            var add =
                new FlowLayoutPanel { Dock = DockStyle.Bottom, Height = 40,
                                      Padding = new Padding(6, 6, 6, 0), WrapContents = false };
            add.Controls.Add(
                new Label { Text = T("Song:"), AutoSize = true, Margin = new Padding(0, 6, 4, 0) });
            song_ = new TextBox { Width = 280 };
            add.Controls.Add(song_);
            add.Controls.Add(new Label { Text = T("Requester:"), AutoSize = true,
                                         Margin = new Padding(10, 6, 4, 0) });
            viewer_ = new TextBox { Width = 120 };
            add.Controls.Add(viewer_);
            add_ = new Button { Text = T("Add"), AutoSize = true };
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

            var status = new StatusStrip { SizingGrip = true, ShowItemToolTips = true };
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

        // The chat's and the hint's lines as high as their texts need, at
        // most three lines each, the whole text in their tooltips as well.
        private void FitLines()
        {
            if (fitting_) return;  // the panel's own resize below
            fitting_ = true;
            try
            {
                int width = Math.Max(100, info_.ClientSize.Width - info_.Padding.Horizontal);
                foreach (Label line in new[] { chat_, hint_ })
                {
                    if (line == null) continue;  // while the window is made
                    Size needed = TextRenderer.MeasureText(line.Text, line.Font, new Size(width, 0),
                                                           TextFormatFlags.WordBreak);
                    int height = Math.Min(3 * LineHeight, Math.Max(LineHeight, needed.Height + 4));
                    if (line.Height != height)
                    {
                        info_.Height += height - line.Height;
                        line.Height = height;
                    }
                    tips_.SetToolTip(line, line.Text);
                }
            }
            finally
            {
                fitting_ = false;
            }
        }

        // The window's words in the streamer's language (CompanionTexts).
        private static string T(string english, params object[] values)
        {
            return CompanionTexts.T(english, values);
        }
    }
}
