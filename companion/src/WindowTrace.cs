// What the companion window shows, written to a file for a look from outside
// (VELNOR_COMPANION_TRACE): the tests read it.
using System;
using System.Drawing;
using System.Globalization;
using System.IO;
using System.Text;
using System.Windows.Forms;

namespace Tolvane
{
    internal sealed partial class QueueWindow
    {

        // With VELNOR_COMPANION_TRACE set, the file of that name holds what the
        // window shows (written whole after every change): its texts, the
        // rows, and where on the screen its rows and controls are.
        private void Trace()
        {
            if (string.IsNullOrEmpty(trace_) || !IsHandleCreated) return;
            try
            {
                var b = new StringBuilder();
                b.Append("pid\t")
                    .Append(System.Diagnostics.Process.GetCurrentProcess().Id)
                    .Append('\n');
                b.Append("visible\t").Append(Visible ? 1 : 0).Append('\n');
                b.Append("chat\t").Append(chat_.Text).Append('\n');
                b.Append("chatlines\t")
                    .Append(chat_.Height)
                    .Append('\t')
                    .Append(tips_.GetToolTip(chat_))
                    .Append('\n');
                b.Append("counts\t").Append(counts_.Text).Append('\n');
                b.Append("hint\t").Append(hint_.Text).Append('\n');
                b.Append("result\t").Append(result_.Text).Append('\n');
                b.Append("undo\t").Append(undo_.Enabled ? undo_.ToolTipText : "").Append('\n');
                TraceRows(b, "row", list_);
                TraceControls(b, new[] {
                    Tuple.Create("next", (object)next_), Tuple.Create("remove", (object)remove_),
                    Tuple.Create("up", (object)up_), Tuple.Create("down", (object)down_),
                    Tuple.Create("clear", (object)clear_), Tuple.Create("undo", (object)undo_),
                    Tuple.Create("song", (object)song_), Tuple.Create("viewer", (object)viewer_),
                    Tuple.Create("add", (object)add_),
                    Tuple.Create("blocksong", (object)blockSong_),
                    Tuple.Create("blocklist", (object)blocklistButton_)
                });
                if (blocklist_ != null) blocklist_.TraceTo(b);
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

        // A line a row of the list: its texts and where it is on the screen.
        internal static void TraceRows(StringBuilder b, string tag, ListView list)
        {
            foreach (ListViewItem item in list.Items)
            {
                b.Append(tag);
                foreach (ListViewItem.ListViewSubItem sub in item.SubItems)
                    b.Append('\t').Append(sub.Text);
                b.Append('\t').Append(Place(list.RectangleToScreen(item.Bounds))).Append('\n');
            }
        }

        // A line a control (or tool button): its name, whether it is enabled
        // and where it is on the screen.
        internal static void TraceControls(StringBuilder b, Tuple<string, object>[] named)
        {
            foreach (var n in named)
            {
                var tool = n.Item2 as ToolStripItem;
                var control = n.Item2 as Control;
                Rectangle r = tool != null ? tool.Owner.RectangleToScreen(tool.Bounds)
                                           : control.RectangleToScreen(control.ClientRectangle);
                bool enabled = tool != null ? tool.Enabled : control.Enabled;
                b.Append("control\t")
                    .Append(n.Item1)
                    .Append('\t')
                    .Append(enabled ? 1 : 0)
                    .Append('\t')
                    .Append(Place(r))
                    .Append('\n');
            }
        }

        private static string Place(Rectangle r)
        {
            return string.Format(CultureInfo.InvariantCulture, "{0}\t{1}\t{2}\t{3}", r.X, r.Y,
                                 r.Width, r.Height);
        }
    }
}
