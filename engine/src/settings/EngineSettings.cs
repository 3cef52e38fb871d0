// The engine's settings (cantorel.ini, found by EnginePaths). Every key is
// optional; a missing file means the defaults. A mistake in the file is
// reported with its line and costs only its own key, which keeps its last
// good value, so that a typo is told instead of ignored or taking everything
// down with it.

namespace Cantorel
{
    internal sealed partial class EngineSettings
    {
        // The defaults and the rules of every key are in SettingsSchema.

        // [chat]
        public bool ChatEnabled;
        public string Platform;
        public string Server;
        public int Port;
        public bool Tls;
        public string Nick;
        public string Channel;
        public string Password;
        public string PasswordEnv;
        public string Capabilities;
        public bool Answer;
        public int AnswerBurst;
        public int AnswerIntervalSeconds;
        public int ReconnectMinSeconds;
        public int ReconnectMaxSeconds;

        // [bilibili]; the login cookie only from VELNOR_BILIBILI_COOKIE
        public bool BilibiliEnabled;
        public string BilibiliRoom;  // digits, "" when not set
        public string BilibiliApi;
        public bool BilibiliTls;
        public int BilibiliAnswerLength;

        // [requests]
        public string[] RequestCommands;
        public string SkipCommand;
        public string RemoveCommand;
        public string ClearCommand;
        public int MaxLength;
        public int PerViewer;
        public bool RefuseDuplicates;
        public string[] BlockedSongs, BlockedWords;
        public string BlockCommand, UnblockCommand;
        public string VoteSkipCommand;
        public int VoteSkipVotes, VoteSkipShare;
        public string WhoMayRequest;
        public int? PerViewerSubscriber, PerViewerVip, PerViewerModerator;  // null: PerViewer
        public bool ModeratorsLimited;
        public string[] Moderators;
        public string RequestFile;
        public int MaxSongLength;
        public string WrongSongCommand;
        public string QueueCommand;
        public string SongCommand;
        public string PositionCommand;
        public string HelpCommand;
        public string OpenCommand;
        public string CloseCommand;
        public string PromoteCommand;
        public string MoveCommand;
        public int CooldownSeconds;
        public int GlobalCooldownSeconds;

        // [overlay]
        public string LineFormat;
        public string CurrentLineFormat;  // "" for lineFormat
        public int MaxLines;              // 0: as many as the record holds
        public string MoreLine;
        public bool PublishStyle;
        public int Hotkey;
        public bool RandomColor;
        public StyleOverrides Style = new StyleOverrides();

        // The text in effect for each key of SettingsSchema.Keys, as the file
        // writes it: what the form shows and what a mistake falls back on.
        private readonly string[] texts_ = new string[SettingsSchema.Keys.Length];

        public EngineSettings()
        {
            foreach (SettingKey key in SettingsSchema.Keys) Take(key, key.Default);
        }

        public string TextOf(SettingKey key) { return texts_[key.Index]; }

        // Gives the key a value that its row accepts; false (and nothing
        // changes) for one it refuses.
        public bool Take(SettingKey key, string text)
        {
            object value;
            if (key.Parse(text, out value) != null) return false;
            key.Assign(this, value);
            texts_[key.Index] = text;
            return true;
        }

        // The same settings without what holds per viewer (their own limit
        // and cooldown), for a viewer the platform does not let anyone tell
        // apart from others.
        public EngineSettings ForUnidentifiedViewer()
        {
            var copy = (EngineSettings)MemberwiseClone();
            copy.PerViewer = 0;
            copy.CooldownSeconds = 0;
            return copy;
        }
    }
}
