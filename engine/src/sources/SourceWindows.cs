// The overlay sources the engine serves, one for each window value the
// plugin names: what each reported of its style, whether it is on air, and
// the messages to their windows (log lines, style keys, random colours). It
// keeps no lock of its own: the engine calls it under its lock.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Cantorel
{
    internal sealed class Instance
    {
        public readonly uint Window;
        public readonly int Order;
        public SourceStyle Style = new SourceStyle();
        public bool HasStyle;
        public bool Started;
        public int StartOrder;
        public int RandomSent = -1;  // the "RandomColor" value last sent, -1 none

        public Instance(uint window, int order)
        {
            Window = window;
            Order = order;
        }
    }

    internal sealed class SourceWindows
    {
        private readonly Dictionary<uint, Instance> instances_ = new Dictionary<uint, Instance>();
        private readonly Messenger messenger_;
        private volatile bool usingAscii_;  // read by the messenger's thread
        private bool pendingAscii_;
        private int nextOrder_, nextStart_;

        // On the host's thread inside a command, a message is sent at once;
        // the engine's own threads queue theirs (see Messenger).
        [ThreadStatic]
        private static bool inCommand_;

        public SourceWindows() { messenger_ = new Messenger(() => usingAscii_); }

        public static bool InCommand
        {
            set {
                inCommand_ = value;
            }
        }

        // The plugin decodes narrow text from now on, until a style report
        // without this switch in front of it.
        public void AsciiFromNow()
        {
            usingAscii_ = true;
            pendingAscii_ = true;
        }

        // A source reported its style: the switch sent before it holds.
        public void StyleReported()
        {
            usingAscii_ = pendingAscii_;
            pendingAscii_ = false;
        }

        public Instance GetOrAdd(uint window)
        {
            Instance i;
            if (!instances_.TryGetValue(window, out i))
            {
                i = new Instance(window, nextOrder_++);
                instances_[window] = i;
            }
            return i;
        }

        // The instance of the window, null when there is none.
        public Instance Find(uint window)
        {
            Instance i;
            instances_.TryGetValue(window, out i);
            return i;
        }

        public void Started(Instance i)
        {
            if (i.Started) return;
            i.Started = true;
            i.StartOrder = nextStart_++;
        }

        public bool AnyStarted()
        {
            foreach (Instance i in instances_.Values)
                if (i.Started) return true;
            return false;
        }

        // The engine's "quit": no message is delivered any more, every
        // instance is forgotten.
        public void Stop() { messenger_.Stop(); }

        public void Clear()
        {
            instances_.Clear();
            usingAscii_ = false;
            pendingAscii_ = false;
        }

        // The style a SettingsRecord falls back on for keys the file leaves
        // out: that of the first started source that reported one.
        public SourceStyle ReportedStyle()
        {
            Instance best = null;
            foreach (Instance i in instances_.Values)
            {
                if (!i.HasStyle) continue;
                if (best == null ||
                    (i.Started && (!best.Started || i.StartOrder < best.StartOrder)) ||
                    (i.Started == best.Started && !i.Started && i.Order < best.Order))
                    best = i;
            }
            return best == null ? null : best.Style;
        }

        public void SendTo(Instance i, int code, string text)
        {
            if (i == null) return;
            if (inCommand_)
                Messenger.SendNow(i.Window, code, text, usingAscii_);
            else
                messenger_.Post(i.Window, code, text);
        }

        public void SendToAll(int code, string text)
        {
            foreach (Instance i in instances_.Values) SendTo(i, code, text);
        }

        // A line for the host log, from the engine, to the instance or, for
        // null, to the one that carries the engine's own lines.
        public void Log(Instance i, string line)
        {
            SendTo(i ?? LogInstance(), Codes.Log, "Cantorel: " + line);
        }

        // Posted, never sent at once: during "init:" the plugin has not yet
        // entered the window in its registry, and a line sent then is lost.
        public void PostLog(string line)
        {
            Instance i = LogInstance();
            if (i != null) messenger_.Post(i.Window, Codes.Log, "Cantorel: " + line);
        }

        // The engine's own lines go to one window, so that the host log shows
        // each once: the first started source's, else the first made.
        public Instance LogInstance()
        {
            Instance best = null;
            foreach (Instance i in instances_.Values)
            {
                if (best == null)
                    best = i;
                else if (i.Started && (!best.Started || i.StartOrder < best.StartOrder))
                    best = i;
                else if (!i.Started && !best.Started && i.Order < best.Order)
                    best = i;
            }
            return best;
        }

        // The file's style keys, where they differ from what the source
        // reported, and the random-colour switch.
        public void SendStyle(Instance i, EngineSettings s)
        {
            StyleOverrides o = s.Style;
            SourceStyle r = i.Style;
            if (o.Font != null && o.Font != r.Font)
            {
                SendTo(i, Codes.SetString, "font|" + o.Font);
                r.Font = o.Font;
            }
            SendInt(i, "fontSize", o.FontSize, ref r.FontSize, Codes.SetInt);
            SendInt(i, "color", o.Color, ref r.Color, Codes.SetColour);
            SendInt(i, "textOpacity", o.TextOpacity, ref r.TextOpacity, Codes.SetInt);
            SendInt(i, "backgroundColor", o.BackgroundColor, ref r.BackgroundColor,
                    Codes.SetColour);
            SendInt(i, "backgroundOpacity", o.BackgroundOpacity, ref r.BackgroundOpacity,
                    Codes.SetInt);
            SendInt(i, "bold", o.Bold, ref r.Bold, Codes.SetInt);
            SendInt(i, "italic", o.Italic, ref r.Italic, Codes.SetInt);
            SendInt(i, "underline", o.Underline, ref r.Underline, Codes.SetInt);
            SendInt(i, "outline", o.Outline, ref r.Outline, Codes.SetInt);
            SendInt(i, "outlineSize", o.OutlineSize, ref r.OutlineSize, Codes.SetInt);
            SendInt(i, "outlineColor", o.OutlineColor, ref r.OutlineColor, Codes.SetColour);
            SendInt(i, "outlineOpacity", o.OutlineOpacity, ref r.OutlineOpacity, Codes.SetInt);
            int random = s.RandomColor ? 1 : 0;
            if (i.RandomSent != random && (s.RandomColor || i.RandomSent == 1))
            {
                SendTo(i, Codes.SetInt,
                       "RandomColor|" + random.ToString(CultureInfo.InvariantCulture));
                i.RandomSent = random;
            }
        }

        private void SendInt(Instance i, string name, int? wanted, ref int reported, int code)
        {
            if (!wanted.HasValue || wanted.Value == reported) return;
            reported = wanted.Value;
            SendTo(i, code, name + "|" + reported.ToString(CultureInfo.InvariantCulture));
        }
    }
}
