// The engine: one instance per window value, the request list shared by all
// of them, the services that feed it while a scene runs (chat, request file)
// and the shared record that shows it. This file holds the plugin's
// commands; the settings (EngineSetup.cs), the services (EngineServices.cs),
// the chat's outcomes (EngineChat.cs), the companion's side (EngineQueue.cs)
// and the lead among the user's hosts (EngineLeading.cs) are beside it.
using System;
using System.Globalization;
using Velnor.Platform;

namespace Cantorel
{
    internal sealed partial class Engine
    {
        public const int Ok = 0;
        public const int Malformed = -1;
        public const int SettingsInvalid = 2;
        public const int FormFailed = 3;

        private readonly object lock_ = new object();
        private readonly SourceWindows sources_ = new SourceWindows();
        private readonly RequestList list_ = new RequestList();
        private readonly SharedRecord record_ = new SharedRecord();
        private EngineSettings settings_;
        private string platform_ = "";

        public string Platform
        {
            get {
                return platform_;
            }
        }

        public int Command(string command)
        {
            SourceWindows.InCommand = true;
            try
            {
                return Dispatch(command);
            }
            finally
            {
                SourceWindows.InCommand = false;
            }
        }

        private int Dispatch(string command)
        {
            if (command == null) return Malformed;
            if (command == "quit") return Quit();
            if (command == "ASCII")
            {
                sources_.AsciiFromNow();
                return Ok;
            }
            int colon = command.IndexOf(':');
            if (colon < 0) return Malformed;
            string keyword = command.Substring(0, colon + 1);
            string argument = command.Substring(colon + 1);
            uint window;
            switch (keyword)
            {
            case "setPlatform:":
                if (argument.Length == 0 || argument.Length > 16 || !IsDigits(argument))
                    return Malformed;
                lock (lock_) platform_ = argument;
                return Ok;
            case "init:":
                if (!ParseWindow(argument, out window)) return Malformed;
                if (window == 0)
                    return Ok;  // the plugin could not make a window: nothing to talk to
                lock (lock_) sources_.GetOrAdd(window);
                Begin();
                if (IsLeading()) StartQueueControl();
                return Ok;
            case "Set:":
                return Set(argument);
            case "start:":
                if (!ParseWindow(argument, out window) || window == 0) return Malformed;
                return Start(window);
            case "stop:":
                if (!ParseWindow(argument, out window) || window == 0) return Malformed;
                return Stop(window);
            case "ShowForm:":
                if (!ParseWindow(argument, out window)) return Malformed;
                return ShowForm(window);
            }
            return Malformed;
        }

        private static bool IsDigits(string s)
        {
            foreach (char c in s)
                if (c < '0' || c > '9') return false;
            return true;
        }

        // A window value in signed decimal, as the plugin writes it.
        private static bool ParseWindow(string text, out uint window)
        {
            window = 0;
            string digits = text.StartsWith("-") ? text.Substring(1) : text;
            if (digits.Length == 0 || digits.Length > 10 || !IsDigits(digits)) return false;
            int value;
            if (!int.TryParse(text, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture,
                              out value))
                return false;
            window = unchecked((uint)value);
            return true;
        }

        // "Set:" id {|} font {|} colour {|} size {|} text opacity {|} background
        // colour {|} background opacity {|} bold {|} italic {|} underline {|}
        // outline {|} outline opacity {|} outline colour {|} outline size {|} free list.
        // The font and the free list are sent unescaped and may hold the
        // separator: the twelve numbers in between decide where they end.
        private int Set(string argument)
        {
            string[] parts = argument.Split(new[] { "{|}" }, StringSplitOptions.None);
            if (parts.Length < 15) return Malformed;
            uint window;
            if (!ParseWindow(parts[0], out window) || window == 0) return Malformed;
            int extra = parts.Length - 15;
            for (int fontParts = 1; fontParts <= 1 + extra; fontParts++)
            {
                var numbers = new int[12];
                bool ok = true;
                for (int k = 0; k < 12 && ok; k++)
                    ok = int.TryParse(parts[fontParts + 1 + k], NumberStyles.AllowLeadingSign,
                                      CultureInfo.InvariantCulture, out numbers[k]);
                if (!ok) continue;
                var style = new SourceStyle {
                    Font = string.Join("{|}", parts, 1, fontParts),
                    Color = numbers[0],
                    FontSize = numbers[1],
                    TextOpacity = numbers[2],
                    BackgroundColor = numbers[3],
                    BackgroundOpacity = numbers[4],
                    Bold = numbers[5],
                    Italic = numbers[6],
                    Underline = numbers[7],
                    Outline = numbers[8],
                    OutlineOpacity = numbers[9],
                    OutlineColor = numbers[10],
                    OutlineSize = numbers[11],
                    FreeList =
                        string.Join("{|}", parts, fontParts + 13, parts.Length - fontParts - 13),
                };
                lock (lock_)
                {
                    sources_.StyleReported();
                    Instance i = sources_.GetOrAdd(window);
                    i.Style = style;
                    i.HasStyle = true;
                    if (sources_.AnyStarted() && RecordFormat.PublishesSettings(Settings()))
                        Publish();
                }
                return Ok;
            }
            return Malformed;
        }

        private int Start(uint window)
        {
            Begin();
            bool lead;
            lock (lock_)
            {
                Instance i = sources_.GetOrAdd(window);
                sources_.Started(i);
                // The chat and the request file run from the first scene on,
                // also while another scene is on air, until "quit".
                servicesOn_ = true;
                EngineSettings s = Settings();
                lead = Leading;
                int error;
                if (lead && !record_.Open(out error))
                    sources_.Log(i,
                                 string.Format("cannot open the shared record (error {0})", error));
                sources_.SendStyle(i, s);
            }
            if (!lead) return Ok;  // the leading engine's record shows
            // The services start outside the lock: the request file's first
            // read gets a moment, so that its list is published before the
            // first frame of the scene.
            StartServices();
            StartQueueControl();
            lock (lock_) Publish();
            return Ok;
        }

        private bool IsLeading() { lock (lock_) return Leading; }

        // The scene leaves the air; the engine stays in the chat and goes on
        // taking requests.
        private int Stop(uint window)
        {
            lock (lock_)
            {
                Instance i = sources_.Find(window);
                if (i != null) i.Started = false;
            }
            return Ok;
        }

        private int Quit()
        {
            StopServices();
            StopQueueControl();
            sources_.Stop();
            EndKeeping(() =>
                       { lock (lock_) record_.ClearAndClose(); });
            lock (lock_)
            {
                sources_.Clear();
                list_.Forget();
                settings_ = null;
                chatHintLogged_ = false;
                ForgetRoomNotes();
            }
            return Ok;
        }

        // Under the lock: the record shows the list (and the companion hears of it).
        private void Publish()
        {
            QueueChanged();
            if (!record_.IsOpen) return;
            record_.Write(
                RecordFormat.Build(list_.Snapshot(), Settings(), sources_.ReportedStyle()));
        }

        private void Log(string line) { lock (lock_) sources_.Log(null, line); }

        // One host warning, from any thread: the platform hands it to the
        // host on the host's thread. Where nothing takes warnings (outside
        // the plugin) it is a log line.
        private void Warn(string line)
        {
            if (HostWarnings.TryReport("Cantorel: " + line)) return;
            lock (lock_) sources_.Log(null, line);
        }
    }
}
