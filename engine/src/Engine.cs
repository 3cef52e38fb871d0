// The engine: one instance per window value, the request list shared by all
// of them, the services that feed it while a scene runs (chat, request file)
// and the shared record that shows it.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Threading;
using Velnor.Platform;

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

    internal sealed partial class Engine : IChatSink
    {
        public const int Ok = 0;
        public const int Malformed = -1;
        public const int SettingsInvalid = 2;
        public const int FormFailed = 3;

        private readonly object lock_ = new object();
        private readonly Dictionary<uint, Instance> instances_ = new Dictionary<uint, Instance>();
        private readonly RequestList list_ = new RequestList();
        private readonly ChatRules chatRules_ = new ChatRules();
        private readonly SharedRecord record_ = new SharedRecord();
        private readonly Messenger messenger_;
        private readonly Random random_ = new Random();
        private EngineSettings settings_;
        private string platform_ = "";
        private volatile bool usingAscii_;
        private bool pendingAscii_;
        private int nextOrder_, nextStart_;
        private IrcClient chat_;
        private string chatKey_;
        private RequestFile file_;
        private bool chatHintLogged_;
        private bool formOpen_;  // host thread only

        [ThreadStatic]
        private static bool inCommand_;

        public Engine() { messenger_ = new Messenger(() => usingAscii_); }

        public string Platform
        {
            get {
                return platform_;
            }
        }

        public int Command(string command)
        {
            inCommand_ = true;
            try
            {
                return Dispatch(command);
            }
            finally
            {
                inCommand_ = false;
            }
        }

        private int Dispatch(string command)
        {
            if (command == null) return Malformed;
            if (command == "quit") return Quit();
            if (command == "ASCII")
            {
                // The plugin decodes narrow text from now on, until a settings
                // command without this switch in front of it.
                usingAscii_ = true;
                pendingAscii_ = true;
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
                lock (lock_) GetOrAdd(window);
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

        private Instance GetOrAdd(uint window)
        {
            Instance i;
            if (!instances_.TryGetValue(window, out i))
            {
                i = new Instance(window, nextOrder_++);
                instances_[window] = i;
            }
            return i;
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
                    usingAscii_ = pendingAscii_;
                    pendingAscii_ = false;
                    Instance i = GetOrAdd(window);
                    i.Style = style;
                    i.HasStyle = true;
                    if (AnyStarted() && RecordFormat.PublishesSettings(Settings())) Publish();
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
                Instance i = GetOrAdd(window);
                if (!i.Started)
                {
                    i.Started = true;
                    i.StartOrder = nextStart_++;
                }
                // The chat and the request file run from the first scene on,
                // also while another scene is on air, until "quit".
                servicesOn_ = true;
                EngineSettings s = Settings();
                lead = Leading;
                int error;
                if (lead && !record_.Open(out error))
                    LogTo(i, string.Format("cannot open the shared record (error {0})", error));
                SendStyle(i, s);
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
                Instance i;
                if (instances_.TryGetValue(window, out i)) i.Started = false;
            }
            return Ok;
        }

        // The settings form when there is a display for it (and it is not
        // switched off with VELNOR_ENGINE_FORM=0): 0 saved, 1 cancelled,
        // FormFailed when it could not be shown. Without one the settings
        // file is read again and what is right in it applies: 0 when it is
        // all right, else an error value and one log line for each mistake.
        private int ShowForm(uint window)
        {
            string path = EnginePaths.PrepareSettingsFile(Log);
            // Without a settings file to write (no home folder) there is
            // nothing the form could save: the defaults apply as without it.
            if (!FormWanted() || path == null) return Reload(window, path);
            if (formOpen_)
            {
                lock (lock_) LogTo(null, "the settings form is open already");
                return FormFailed;
            }
            lock (lock_)
            {
                Instance i;
                instances_.TryGetValue(window, out i);
                ReportProblems(i, path, new List<SettingsProblem>());
            }
            EngineSettings saved;
            int result;
            formOpen_ = true;
            try
            {
                result = ShowSettingsForm(path, out saved);
            }
            catch (Exception e)
            {
                Warn("the settings form cannot be shown: " + FormFailure(e));
                return FormFailed;
            }
            finally
            {
                formOpen_ = false;
            }
            if (result != SettingsDialog.Saved) return result;
            Apply(window, saved, "settings saved to " + path);
            return Ok;
        }

        private static bool FormWanted()
        {
            if (Environment.GetEnvironmentVariable("VELNOR_ENGINE_FORM") == "0") return false;
            return !string.IsNullOrEmpty(Environment.GetEnvironmentVariable("DISPLAY")) ||
                   !string.IsNullOrEmpty(Environment.GetEnvironmentVariable("WAYLAND_DISPLAY"));
        }

        // Kept apart, so that a missing Windows Forms assembly shows up as an
        // exception of this call, not of ShowForm's.
        [System.Runtime.CompilerServices.MethodImpl(
            System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        private int ShowSettingsForm(string path, out EngineSettings saved)
        {
            return SettingsDialog.Show(path, Log, out saved);
        }

        private static string FormFailure(Exception e)
        {
            for (Exception x = e; x != null; x = x.InnerException)
            {
                if (x is System.IO.FileNotFoundException &&
                    (x.Message.Contains("System.Windows.Forms") ||
                     x.Message.Contains("System.Drawing")))
                    return "Mono's Windows Forms is not installed (Debian: libmono-system-windows-forms4.0-cil, libgdiplus)";
                if (x is DllNotFoundException)
                    return "a library of Mono's Windows Forms is missing (" + x.Message + ")";
                if (x.Message.Contains("Could not open display") || x.Message.Contains("X-Server"))
                {
                    string display = Environment.GetEnvironmentVariable("DISPLAY");
                    return (string.IsNullOrEmpty(display)
                                ? "it needs an X display and DISPLAY is not set (on Wayland: XWayland)"
                                : "the X display \"" + display + "\" cannot be opened") +
                           "; set VELNOR_ENGINE_FORM=0 to edit the settings file instead";
                }
            }
            Exception inner = e;
            while (inner.InnerException != null) inner = inner.InnerException;
            return inner.GetType().Name + ": " + inner.Message;
        }

        private int Reload(uint window, string path)
        {
            var problems = new List<SettingsProblem>();
            EngineSettings previous;
            lock (lock_) previous = settings_;
            EngineSettings loaded = EngineSettings.Load(path, previous, problems);
            lock (lock_)
            {
                Instance i;
                instances_.TryGetValue(window, out i);
                ReportProblems(i, path, problems);
            }
            string done = path == null ? "settings: the defaults (there is no settings file)"
                                       : "settings loaded from " + path;
            Apply(window, loaded, problems.Count == 0 ? done : null);
            return problems.Count == 0 ? Ok : SettingsInvalid;
        }

        // New settings take effect at once: the source gets the style keys,
        // the services restart where they changed (chat only when a chat key
        // did), and the record shows the result.
        private void Apply(uint window, EngineSettings s, string logLine)
        {
            lock (lock_)
            {
                Instance i;
                instances_.TryGetValue(window, out i);
                settings_ = s;
                if (i != null) SendStyle(i, s);
                if (logLine != null) LogTo(i, logLine);
            }
            bool running;
            lock (lock_) running = servicesOn_ && Leading;
            if (running) StartServices();
            lock (lock_) if (record_.IsOpen) Publish();
        }

        private int Quit()
        {
            StopServices();
            StopQueueControl();
            messenger_.Stop();
            EndKeeping(() =>
                       { lock (lock_) record_.ClearAndClose(); });
            lock (lock_)
            {
                instances_.Clear();
                list_.Forget();
                settings_ = null;
                usingAscii_ = false;
                pendingAscii_ = false;
                chatHintLogged_ = false;
            }
            return Ok;
        }

        // ---- settings, services -------------------------------------------------

        private EngineSettings Settings()
        {
            if (settings_ != null) return settings_;
            string path = EnginePaths.PrepareSettingsFile(Log);
            var problems = new List<SettingsProblem>();
            settings_ = EngineSettings.Load(path, null, problems);
            ReportProblems(null, path, problems);
            return settings_;
        }

        // One line for each mistake, in a form the plugin and a streamer can
        // act on: "settings: <full path>:<line>: <reason>".
        private void ReportProblems(Instance i, string path, List<SettingsProblem> problems)
        {
            string missing = EngineSettings.MissingNamedFile(path);
            if (missing != null)
                Warn("the settings file " + missing +
                     " named by VELNOR_ENGINE_SETTINGS does not exist; the defaults apply");
            foreach (SettingsProblem p in problems)
                SendTo(i ?? LogInstance(), Codes.Log,
                       string.Format(CultureInfo.InvariantCulture, "settings: {0}:{1}: {2}", path,
                                     p.Line, p.Reason));
        }

        // Starts what the settings ask for and is not running yet, restarts
        // what they changed. Called without the lock held: stopping a service
        // waits for its thread, which may be waiting for the lock.
        private void StartServices()
        {
            IrcClient oldChat = null, newChat = null;
            RequestFile oldFile = null, newFile = null;
            lock (lock_)
            {
                EngineSettings s = Settings();
                string filePath = EnginePaths.PrepareRequestFile(s.RequestFile, Log);
                if (file_ == null ? filePath != null : file_.Path != filePath)
                {
                    oldFile = file_;
                    RequestFile made = null;
                    if (filePath != null)
                        made = new RequestFile(
                            filePath, (viewer, song) => FileRequest(made, viewer, song), Log, Warn,
                            SavedPosition(filePath), () => FileMoved(made));
                    file_ = newFile = made;
                }
                string key = s.ChatConfigured ? s.ConnectionKey() : null;
                if (key != chatKey_)
                {
                    oldChat = chat_;
                    chatKey_ = key;
                    chat_ = newChat = key == null ? null : new IrcClient(s, this);
                }
                if (s.ChatEnabled && !s.ChatConfigured && !chatHintLogged_)
                {
                    Log("chat is enabled but server, nick or channel is not set in cantorel.ini");
                    chatHintLogged_ = true;
                }
            }
            StopAndJoin(oldChat, oldFile);
            if (newFile != null) newFile.Start();
            if (newChat != null) newChat.Start();
        }

        // Neither stopping waits on a server or a file: the chat closes its
        // socket, the file's reader ends at its next piece. Their threads then
        // get a moment to end; what they do later is ignored, as they are no
        // longer the engine's services.
        private const int ServiceJoinMs = 1000;

        private static void StopAndJoin(IrcClient chat, RequestFile file)
        {
            if (file != null) file.Stop();
            if (chat != null) chat.Stop();
            int deadline = Environment.TickCount + ServiceJoinMs;
            if (chat != null) chat.Join(deadline - Environment.TickCount);
            if (file != null) file.Join(deadline - Environment.TickCount);
        }

        private void StopServices()
        {
            IrcClient chat;
            RequestFile file;
            lock (lock_)
            {
                chat = chat_;
                file = file_;
                chat_ = null;
                chatKey_ = null;
                file_ = null;
            }
            StopAndJoin(chat, file);
        }

        private bool AnyStarted()
        {
            foreach (Instance i in instances_.Values)
                if (i.Started) return true;
            return false;
        }

        // ---- publishing -----------------------------------------------------------

        private void Publish()
        {
            QueueChanged();
            if (!record_.IsOpen) return;
            record_.Write(RecordFormat.Build(list_.Snapshot(), Settings(), ReportedStyle()));
        }

        // The style a SettingsRecord falls back on for keys the file leaves
        // out: that of the first started source that reported one.
        private SourceStyle ReportedStyle()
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

        // ---- window messages ------------------------------------------------------

        private void SendTo(Instance i, int code, string text)
        {
            if (i == null) return;
            if (inCommand_)
                Messenger.SendNow(i.Window, code, text, usingAscii_);
            else
                messenger_.Post(i.Window, code, text);
        }

        private void LogTo(Instance i, string line)
        {
            SendTo(i ?? LogInstance(), Codes.Log, "Cantorel: " + line);
        }

        // The engine's own lines go to one window, so that the host log shows
        // each once: the first started source's, else the first made.
        private Instance LogInstance()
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

        private void Log(string line) { lock (lock_) LogTo(null, line); }

        // One host warning, from any thread: the platform hands it to the
        // host on the host's thread. Where nothing takes warnings (outside
        // the plugin) it is a log line.
        private void Warn(string line)
        {
            if (HostWarnings.TryReport("Cantorel: " + line)) return;
            lock (lock_) SendTo(LogInstance(), Codes.Log, "Cantorel: " + line);
        }

        // The file's style keys, where they differ from what the source
        // reported, and the random-colour switch.
        private void SendStyle(Instance i, EngineSettings s)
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

        private int RandomColour()
        {
            double h = random_.NextDouble() * 6, s = 0.6 + 0.4 * random_.NextDouble(),
                   v = 0.85 + 0.15 * random_.NextDouble();
            int sector = (int)h % 6;
            double f = h - Math.Floor(h), p = v * (1 - s), q = v * (1 - s * f),
                   t = v * (1 - s * (1 - f));
            double[][] rgb = { new[] { v, t, p }, new[] { q, v, p }, new[] { p, v, t },
                               new[] { p, q, v }, new[] { t, p, v }, new[] { v, p, q } };
            double[] c = rgb[sector];
            return ((int)(c[0] * 255) << 16) | ((int)(c[1] * 255) << 8) | (int)(c[2] * 255);
        }

        // ---- requests -------------------------------------------------------------

        // A request file's line: the list's rules, no cooldowns and no answer.
        private void FileRequest(RequestFile from, string viewer, string song)
        {
            try
            {
                lock (lock_)
                {
                    if (!Current(from)) return;
                    Apply(ChatRules.Take(viewer, song, list_, Settings()));
                }
            }
            catch (Exception)
            {
            }
        }

        void IChatSink.ChatLog(string line)
        {
            Log(line);
            ChatLine(line);
        }

        void IChatSink.ChatWarning(string line)
        {
            Warn(line);
            ChatLine(line);
        }

        void IChatSink.Said(IrcClient client, ChatMessage message)
        {
            try
            {
                HandleChat(client, message);
            }
            catch (Exception)
            {
                // One bad line must not end the connection or the host.
            }
        }

        // A viewer's line in the channel (internal for the fuzz targets): the
        // rules' outcome applied, then the answer, once the change it tells of
        // is on the disk.
        internal void HandleChat(IrcClient client, ChatMessage message)
        {
            ChatOutcome outcome;
            long change;
            lock (lock_)
            {
                if (!Current(client)) return;
                message.Time = Clock();
                int budget = client == null ? ChatRules.DefaultAnswerBytes : client.MessageBudget;
                outcome = chatRules_.Apply(message, list_, Settings(), budget);
                if (outcome == null) return;
                change = Apply(outcome);
            }
            Answer(client, outcome.Answer, change);
        }

        // Under the lock: what an outcome asks of the engine. The number of
        // the change handed to the store, 0 when nothing changed.
        private long Apply(ChatOutcome outcome)
        {
            if (outcome == null) return 0;
            long change = 0;
            if (outcome.Changed)
            {
                change = Keep();
                Publish();
            }
            if (outcome.Log != null) LogTo(null, outcome.Log);
            if (outcome.Taken != null && Settings().RandomColor)
            {
                // A bright colour for the new request's line.
                string colour = RandomColour().ToString(CultureInfo.InvariantCulture);
                foreach (Instance i in instances_.Values) SendTo(i, Codes.RandomColour, colour);
            }
            return change;
        }

        // Whether the service is still the engine's: one that was stopped may
        // still deliver a line it was handling.
        private bool Current(object service)
        {
            return service == null || service == chat_ || service == file_;
        }

        // An answer in the channel, when answers are on; a change it tells of
        // is on the disk first (a bounded wait, never on the host's thread).
        private void Answer(IrcClient chat, string answer, long change)
        {
            if (chat == null || string.IsNullOrEmpty(answer)) return;
            EngineSettings s;
            QueueStore store;
            lock (lock_)
            {
                if (!Current(chat)) return;
                s = Settings();
                store = store_;
            }
            if (!s.Answer) return;
            if (change > 0 && store != null) store.WaitWritten(change, WrittenWaitMs);
            chat.Say(answer);
        }
    }
}
