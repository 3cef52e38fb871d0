// Showing and raising the companion's window without taking the focus.
// Mono's Windows Forms maps a window as any other, and the window manager
// focuses (and raises) what is mapped; the desktop's rule for "do not focus
// this one" is the window's _NET_WM_USER_TIME set to 0 before it is mapped
// (the window manager hints of EWMH), which is set here on the top-level X
// window under the form's handle. Raising without the focus is a restack
// asked of the window manager as a pager asks it (_NET_RESTACK_WINDOW);
// activating the window would take the focus. Without X (no libX11, another
// display server) nothing is done, and the window shows as before.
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
        [DllImport(X11)]
        private static extern int XGetWindowProperty(IntPtr display, IntPtr window, IntPtr property,
                                                     long offset, long length, bool delete,
                                                     IntPtr type, out IntPtr actualType,
                                                     out int actualFormat, out ulong items,
                                                     out ulong bytesAfter, out IntPtr data);
        [DllImport(X11)]
        private static extern IntPtr XDefaultRootWindow(IntPtr display);
        [DllImport(X11)]
        private static extern int XSendEvent(IntPtr display, IntPtr window, bool propagate,
                                             long mask, ref ClientMessage e);
        [DllImport(X11)]
        private static extern int XRaiseWindow(IntPtr display, IntPtr window);

        private const long SubstructureNotifyMask = 1L << 19, SubstructureRedirectMask = 1L << 20;
        private const int ClientMessageType = 33;
        private const long SourcePager = 2, Above = 0;

        // XClientMessageEvent, padded to the size of an XEvent (64-bit).
        [StructLayout(LayoutKind.Explicit, Size = 192)]
        private struct ClientMessage
        {
            [FieldOffset(0)]
            public int type;
            [FieldOffset(8)]
            public IntPtr serial;
            [FieldOffset(16)]
            public int sendEvent;
            [FieldOffset(24)]
            public IntPtr display;
            [FieldOffset(32)]
            public IntPtr window;
            [FieldOffset(40)]
            public IntPtr messageType;
            [FieldOffset(48)]
            public int format;
            [FieldOffset(56)]
            public long l0;
            [FieldOffset(64)]
            public long l1;
            [FieldOffset(72)]
            public long l2;
            [FieldOffset(80)]
            public long l3;
            [FieldOffset(88)]
            public long l4;
        }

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

        // Raises the shown window above the others without the focus, once
        // the window manager manages it (a window just mapped is adopted a
        // moment later; waited for at most waitMs). On return the request
        // has reached the X server, ahead of anything another client maps
        // afterwards.
        public static void Raise(IntPtr handle, int waitMs)
        {
            IntPtr display = IntPtr.Zero;
            try
            {
                display = XOpenDisplay(null);
                if (display == IntPtr.Zero) return;
                IntPtr wmState = XInternAtom(display, "WM_STATE", false);
                DateTime until = DateTime.UtcNow.AddMilliseconds(waitMs);
                IntPtr client;
                while ((client = Managed(display, handle, wmState)) == IntPtr.Zero &&
                       DateTime.UtcNow < until)
                    System.Threading.Thread.Sleep(10);
                if (client == IntPtr.Zero)
                {
                    // No window manager: the X server stacks it itself.
                    XRaiseWindow(display, TopLevel(display, handle));
                }
                else
                {
                    var e = new ClientMessage {
                        type = ClientMessageType,
                        sendEvent = 1,
                        display = display,
                        window = client,
                        messageType = XInternAtom(display, "_NET_RESTACK_WINDOW", false),
                        format = 32,
                        l0 = SourcePager,
                        l1 = 0,  // no sibling: above every other window
                        l2 = Above,
                    };
                    XSendEvent(display, XDefaultRootWindow(display), false,
                               SubstructureNotifyMask | SubstructureRedirectMask, ref e);
                }
                XSync(display, false);
            }
            catch (Exception)
            {
                // No X library: nothing to raise.
            }
            finally
            {
                if (display != IntPtr.Zero) XCloseDisplay(display);
            }
        }

        // The window the window manager manages for the handle (the one on
        // its way to the root that carries WM_STATE, not withdrawn), or zero while none is.
        private static IntPtr Managed(IntPtr display, IntPtr window, IntPtr wmState)
        {
            for (int depth = 0; depth < 8; depth++)
            {
                IntPtr type, data;
                int format;
                ulong items, after;
                if (XGetWindowProperty(display, window, wmState, 0, 2, false, IntPtr.Zero, out type,
                                       out format, out items, out after, out data) == 0)
                {
                    // Its first field: 0 while withdrawn (hidden), 1 shown, 3 iconic.
                    long state = items > 0 && format == 32 && data != IntPtr.Zero
                                     ? Marshal.ReadInt64(data)
                                     : 0;
                    if (data != IntPtr.Zero) XFree(data);
                    if (type != IntPtr.Zero) return state != 0 ? window : IntPtr.Zero;
                }
                IntPtr root, parent, children;
                int count;
                if (XQueryTree(display, window, out root, out parent, out children, out count) == 0)
                    return IntPtr.Zero;
                if (children != IntPtr.Zero) XFree(children);
                if (parent == IntPtr.Zero || parent == root) return IntPtr.Zero;
                window = parent;
            }
            return IntPtr.Zero;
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
