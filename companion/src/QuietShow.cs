// Showing the companion's window without taking the focus. Mono's Windows
// Forms maps a window as any other, and the window manager focuses (and
// raises) what is mapped; the desktop's rule for "do not focus this one" is
// the window's _NET_WM_USER_TIME set to 0 before it is mapped (the window
// manager hints of EWMH), which is set here on the top-level X window
// under the form's handle. Without X (no libX11, another display server)
// nothing is set, and the window shows as before.
using System;
using System.Runtime.InteropServices;

namespace Tolvane
{
    internal static class QuietShow
    {
        private const string X11 = "libX11.so.6";
        private const int PropModeReplace = 0;
        private const long XA_CARDINAL = 6;

        [DllImport(X11)]
        private static extern IntPtr XOpenDisplay(string name);
        [DllImport(X11)]
        private static extern int XCloseDisplay(IntPtr display);
        [DllImport(X11)]
        private static extern IntPtr XInternAtom(IntPtr display, string name, bool onlyIfExists);
        [DllImport(X11)]
        private static extern int XChangeProperty(IntPtr display, IntPtr window, IntPtr property,
                                                  IntPtr type, int format, int mode, ref long data,
                                                  int elements);
        [DllImport(X11)]
        private static extern int XDeleteProperty(IntPtr display, IntPtr window, IntPtr property);
        [DllImport(X11)]
        private static extern int XQueryTree(IntPtr display, IntPtr window, out IntPtr root,
                                             out IntPtr parent, out IntPtr children, out int count);
        [DllImport(X11)]
        private static extern int XFree(IntPtr data);
        [DllImport(X11)]
        private static extern int XSync(IntPtr display, bool discard);

        // Before the window is shown: whether the window manager may focus
        // it when it maps (false: it maps without the focus).
        public static void Prepare(IntPtr handle, bool focus)
        {
            IntPtr display = IntPtr.Zero;
            try
            {
                display = XOpenDisplay(null);
                if (display == IntPtr.Zero) return;
                IntPtr window = TopLevel(display, handle);
                IntPtr userTime = XInternAtom(display, "_NET_WM_USER_TIME", false);
                if (focus) { XDeleteProperty(display, window, userTime); }
                else
                {
                    long zero = 0;
                    XChangeProperty(display, window, userTime, new IntPtr(XA_CARDINAL), 32,
                                    PropModeReplace, ref zero, 1);
                }
                XSync(display, false);
            }
            catch (Exception)
            {
                // No X library: the window shows as any other.
            }
            finally
            {
                if (display != IntPtr.Zero) XCloseDisplay(display);
            }
        }

        // The window under the root that holds the handle's window (the form's
        // outer window, which the window manager manages).
        private static IntPtr TopLevel(IntPtr display, IntPtr window)
        {
            for (int depth = 0; depth < 8; depth++)
            {
                IntPtr root, parent, children;
                int count;
                if (XQueryTree(display, window, out root, out parent, out children, out count) == 0)
                    return window;
                if (children != IntPtr.Zero) XFree(children);
                if (parent == IntPtr.Zero || parent == root) return window;
                window = parent;
            }
            return window;
        }
    }
}
