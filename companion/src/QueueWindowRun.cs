// The companion's window running: its own windows' thread beside the desktop's,
// a wake that shows it, the close that hides it, the hotkey and the link.
using System;
using System.Threading;
using System.Windows.Forms;
using Velnor.Queue;

namespace Tolvane
{
    internal sealed partial class QueueWindow
    {
        public int Run(HostWatch host, string running)
        {
            var ready = new ManualResetEvent(false);
            bool made = false;
            var thread = new Thread(() =>
            {
                using (var windows = new CompanionWindows(host))
                {
                    windows.Wake += OnWake;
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
               if (Visible) KeepPlace();
               Close();
           });
    }) { IsBackground = true, Name = "Tolvane windows" };
    thread.Start();
    ready.WaitOne();
    if (!made) return 1;
    Log.Line(running);
    QuietShow.Prepare(Handle, !quiet_);
    // Shown here, not by Application.Run(this), which activates the form.
    FormClosed += (s, e) => Application.ExitThread();
    Show();
    if (!quiet_) ShowInFront();
    Application.Run();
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

// On the windows' thread. The settings button's wake is answered once the
// window is raised (the raise reaches the window manager before the form's
// window exists, so the form is stacked and focused over it), within the
// plugin's deadline for the message.
private void OnWake(WakeKind kind)
{
    if (kind != WakeKind.FormFollows)
    {
        Ui(() => Woken(kind));
        return;
    }
    using (var done = new ManualResetEvent(false))
    {
        Ui(() =>
           {
               try
               {
                   Woken(kind);
               }
               finally
               {
                   done.Set();
               }
           });
        if (!done.WaitOne(RaiseDeadlineMs))
            Log.Line("the window was not raised in time for the settings form");
    }
}

// A scene that starts shows a hidden window again where it was, behind what
// the streamer works in; a visible one stays as it is. The streamer's own
// asking brings it to the front: with the focus when started by hand,
// without it for the settings form that follows the settings button.
private void Woken(WakeKind kind)
{
    if (kind == WakeKind.Asked)
    {
        ShowInFront();
        return;
    }
    if (kind == WakeKind.FormFollows)
    {
        RaiseForForm();
        return;
    }
    if (!Visible)
    {
        quiet_ = true;
        QuietShow.Prepare(Handle, false);
        Show();
    }
    Trace();
}

private void RaiseForForm()
{
    if (!Visible)
    {
        quiet_ = true;
        QuietShow.Prepare(Handle, false);
        Show();
    }
    if (WindowState == FormWindowState.Minimized) WindowState = FormWindowState.Normal;
    QuietShow.Raise(Handle, RaiseDeadlineMs / 2);
    Trace();
}

private void ShowInFront()
{
    quiet_ = false;
    if (!Visible)
    {
        QuietShow.Prepare(Handle, true);
        Show();
    }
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
    KeepPlace();
    Hide();
    Log.Line(
        "the window is hidden; a scene that starts or the Song-request settings button shows it again");
}

private void OnHotkey()
{
    // The hotkey means "next song", whatever is current when it comes.
    if (link_ != null)
        link_.Send(new QueueAction { Code = QueueProtocol.Next },
                   r => Ui(() => Result(r, T("Next song (hotkey)"))));
}

// The engine may send its queue before the answer to the subscription
// reaches the link, so the queue can be shown before this runs: the
// buttons follow the link here too.
private void Connected(bool connected)
{
    connected_ = connected;
    if (blocklist_ != null) blocklist_.ShowBlocks(shown_, connected);
    if (!connected)
    {
        ShowQueue(null, T("Not connected: the song-request engine has stopped"));
        return;
    }
    UpdateButtons();
    Trace();
}
}
}
