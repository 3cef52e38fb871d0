// The [answers] texts of the engine settings: the streamer's own, else the
// language's.
using System;
using System.Collections.Generic;

namespace Cantorel
{
    internal sealed partial class EngineSettings
    {
        // [answers]: the language, and the texts the file gives (null: unset)
        public string Language;
        private readonly Dictionary<string, string> answers_ =
            new Dictionary<string, string>(StringComparer.Ordinal);

        // The answer in effect: the streamer's own text, else the language's.
        public string AnswerText(string name)
        {
            string given;
            answers_.TryGetValue(name, out given);
            return AnswerTexts.Resolve(name, given, AnswerTexts.LanguageOf(Language));
        }

        public string AnswerTaken
        {
            get {
                return AnswerText("taken");
            }
            set {
                answers_["taken"] = value;
            }
        }
        public string AnswerDuplicate
        {
            get {
                return AnswerText("duplicate");
            }
            set {
                answers_["duplicate"] = value;
            }
        }
        public string AnswerLimit
        {
            get {
                return AnswerText("limit");
            }
            set {
                answers_["limit"] = value;
            }
        }
        public string AnswerFull
        {
            get {
                return AnswerText("full");
            }
            set {
                answers_["full"] = value;
            }
        }
        public string AnswerSkipped
        {
            get {
                return AnswerText("skipped");
            }
            set {
                answers_["skipped"] = value;
            }
        }
        public string AnswerRemoved
        {
            get {
                return AnswerText("removed");
            }
            set {
                answers_["removed"] = value;
            }
        }
        public string AnswerCleared
        {
            get {
                return AnswerText("cleared");
            }
            set {
                answers_["cleared"] = value;
            }
        }
        public string AnswerNotModerator
        {
            get {
                return AnswerText("notModerator");
            }
            set {
                answers_["notModerator"] = value;
            }
        }
        public string AnswerNext
        {
            get {
                return AnswerText("next");
            }
            set {
                answers_["next"] = value;
            }
        }
        public string AnswerWrongSong
        {
            get {
                return AnswerText("wrongSong");
            }
            set {
                answers_["wrongSong"] = value;
            }
        }
        public string AnswerNoRequest
        {
            get {
                return AnswerText("noRequest");
            }
            set {
                answers_["noRequest"] = value;
            }
        }
        public string AnswerQueue
        {
            get {
                return AnswerText("queue");
            }
            set {
                answers_["queue"] = value;
            }
        }
        public string AnswerQueueEmpty
        {
            get {
                return AnswerText("queueEmpty");
            }
            set {
                answers_["queueEmpty"] = value;
            }
        }
        public string AnswerSong
        {
            get {
                return AnswerText("song");
            }
            set {
                answers_["song"] = value;
            }
        }
        public string AnswerNoSong
        {
            get {
                return AnswerText("noSong");
            }
            set {
                answers_["noSong"] = value;
            }
        }
        public string AnswerRequestUsage
        {
            get {
                return AnswerText("requestUsage");
            }
            set {
                answers_["requestUsage"] = value;
            }
        }
        public string AnswerRemoveUsage
        {
            get {
                return AnswerText("removeUsage");
            }
            set {
                answers_["removeUsage"] = value;
            }
        }
        public string AnswerCooldown
        {
            get {
                return AnswerText("cooldown");
            }
            set {
                answers_["cooldown"] = value;
            }
        }

        public string AnswerOpened
        {
            get {
                return AnswerText("opened");
            }
            set {
                answers_["opened"] = value;
            }
        }
        public string AnswerClosed
        {
            get {
                return AnswerText("closed");
            }
            set {
                answers_["closed"] = value;
            }
        }
        public string AnswerRequestsClosed
        {
            get {
                return AnswerText("requestsClosed");
            }
            set {
                answers_["requestsClosed"] = value;
            }
        }
        public string AnswerHelp
        {
            get {
                return AnswerText("help");
            }
            set {
                answers_["help"] = value;
            }
        }
        public string AnswerPosition
        {
            get {
                return AnswerText("position");
            }
            set {
                answers_["position"] = value;
            }
        }
        public string AnswerMoved
        {
            get {
                return AnswerText("moved");
            }
            set {
                answers_["moved"] = value;
            }
        }
        public string AnswerMoveUsage
        {
            get {
                return AnswerText("moveUsage");
            }
            set {
                answers_["moveUsage"] = value;
            }
        }

        public string AnswerNotAllowed
        {
            get {
                return AnswerText("notAllowed");
            }
            set {
                answers_["notAllowed"] = value;
            }
        }

        public string AnswerBlocked
        {
            get {
                return AnswerText("blocked");
            }
            set {
                answers_["blocked"] = value;
            }
        }
        public string AnswerBlockAdded
        {
            get {
                return AnswerText("blockAdded");
            }
            set {
                answers_["blockAdded"] = value;
            }
        }
        public string AnswerBlockRemoved
        {
            get {
                return AnswerText("blockRemoved");
            }
            set {
                answers_["blockRemoved"] = value;
            }
        }
        public string AnswerNotBlocked
        {
            get {
                return AnswerText("notBlocked");
            }
            set {
                answers_["notBlocked"] = value;
            }
        }

        public string AnswerVoteSkip
        {
            get {
                return AnswerText("voteSkip");
            }
            set {
                answers_["voteSkip"] = value;
            }
        }
        public string AnswerVoteSkipped
        {
            get {
                return AnswerText("voteSkipped");
            }
            set {
                answers_["voteSkipped"] = value;
            }
        }
    }
}
