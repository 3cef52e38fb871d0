// Where the companion's window is: it comes back where it was (WindowPlace)
// and is shown without the focus unless the streamer asked for it.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Windows.Forms;

namespace Tolvane
{
    internal sealed partial class QueueWindow
    {
        private void ComeBackWhereItWas()
        {
            WindowPlace kept = WindowPlace.Load(placeFile_, display_, Log.Line);
            var screens = new List<Rectangle>();
            foreach (Screen screen in Screen.AllScreens) screens.Add(screen.WorkingArea);
            Rectangle? r = kept == null ? null : kept.OnScreen(screens.ToArray(), MinimumSize);
            if (r.HasValue)
            {
                StartPosition = FormStartPosition.Manual;
                Bounds = r.Value;
                if (kept.Maximized) WindowState = FormWindowState.Maximized;
            }
            normalBounds_ = r ?? Bounds;
            // Kept a moment after the last move or resize, when hidden, and at the end.
            placeTimer_.Tick += (s, e) =>
            {
                placeTimer_.Stop();
                KeepPlace();
            };
            EventHandler changed = (s, e) =>
            {
                if (!Visible) return;
                if (WindowState == FormWindowState.Normal) normalBounds_ = Bounds;
                placeTimer_.Stop();
                placeTimer_.Start();
                // The trace's places are on the screen: a window the window
                // manager has just placed is somewhere else now.
                Trace();
            };
            LocationChanged += changed;
            SizeChanged += changed;
        }

        private void KeepPlace()
        {
            if (WindowState == FormWindowState.Normal && Visible) normalBounds_ = Bounds;
            var place = new WindowPlace { Bounds = normalBounds_,
                                          Maximized = WindowState == FormWindowState.Maximized };
            WindowPlace.Save(placeFile_, display_, place, Log.Line);
        }

        // A window started by hand comes up in front, with the focus.
        public bool StartInFront
        {
            set {
                quiet_ = !value;
            }
        }

        // Shown without the focus unless the streamer asked for the window.
        protected override bool ShowWithoutActivation
        {
            get {
                return quiet_;
            }
        }
    }
}
