// The settings form shown modally on the host's thread, its windows pumped
// meanwhile.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Windows.Forms;

namespace Cantorel
{
    // Shows the form modally on the calling thread (the host's). The host's
    // own windows live on this thread too and are served only when it pumps
    // them, so a timer pumps them while the form's loop runs: the engine's
    // threads can go on sending log lines and the sources' settings. A quit
    // posted to the thread meanwhile (the host is ending) ends the form
    // unsaved, as it ends every modal loop, and stays posted for the host.
    internal static class SettingsDialog
    {
        public const int Saved = 0, Cancelled = 1;

        private static Exception failure_;
        private static bool hooked_;

        // Runs what other threads and processes are sending to this thread's
        // windows; true when a quit is posted (it stays posted for the host).
        private static bool PumpHostWindows()
        {
            Velnor.Platform.MSG message;
            return Velnor.Platform.NativeMethods.PeekMessageW(out message, IntPtr.Zero, 0, 0, 0) &&
                   message.message == Velnor.Platform.NativeMethods.WM_QUIT;
        }

        public static int Show(string path, Action<string> log, out EngineSettings saved)
        {
            saved = null;
            failure_ = null;
            if (!hooked_)
            {
                // An exception in a handler would otherwise open Mono's own
                // error dialog; here it ends the form as a failure.
                Application.ThreadException += (o, e) =>
                {
                    failure_ = e.Exception;
                    foreach (Form f in Application.OpenForms)
                        if (f is SettingsForm) f.Close();
                };
                hooked_ = true;
            }
            var editor = new SettingsEditor(path);
            DialogResult result;
            using (var form = new SettingsForm(editor, log)) using (var pump =
                                                                        new Timer { Interval = 10 })
            {
                bool quitting = false;
                pump.Tick += (o, e) =>
                {
                    if (!PumpHostWindows() || quitting) return;
                    quitting = true;
                    log("settings form: closed unsaved, the host is ending");
                    form.Close();
                };
                pump.Start();
                result = form.ShowDialog();
                pump.Stop();
                saved = form.Saved;
            }
            // Nothing runs the toolkit's loop after the form: without one more
            // round its window would stay on the screen.
            Application.DoEvents();
            PumpHostWindows();
            if (failure_ != null)
                throw new InvalidOperationException("the settings form failed", failure_);
            return result == DialogResult.OK && saved != null ? Saved : Cancelled;
        }
    }
}
