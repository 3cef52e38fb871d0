// Answers in a live room: danmaku posted as the login cookie's owner through
// the web client's send endpoint, on a thread of their own so that neither
// the reader nor the engine waits on the service. The room takes about one
// danmaku every few seconds and a length of 20 characters (more for some
// accounts: [bilibili] answerLength), so answers leave one every few seconds,
// cut to that length; a few may wait, the rest are dropped (the log still
// tells every request). Without a good login there are no answers.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;
using System.Threading;

namespace Cantorel
{
    internal sealed partial class LiveRoomClient
    {
        private const int MaxWaitingAnswers = 5;
        private readonly int answerGapMs_ = Deadline("VELNOR_BILIBILI_ANSWER_GAP_MS", 3000);
        private readonly Queue<string> answers_ = new Queue<string>();  // under lock_
        private readonly AutoResetEvent answerReady_ = new AutoResetEvent(false);
        private Thread sender_;  // under lock_
        private string lastSendFailure_;

        // Answers go out: the cookie is there and the service took it.
        public bool Answers
        {
            get {
                return cookie_.Present && loggedIn_;
            }
        }

        // The most characters an answer may have.
        public int AnswerLength
        {
            get {
                return settings_.BilibiliAnswerLength;
            }
        }

        public void Say(string text)
        {
            if (!Answers || string.IsNullOrEmpty(text) || realId_ == 0) return;
            string cut = Cut(text.Replace('\r', ' ').Replace('\n', ' '), AnswerLength).TrimEnd();
            lock (lock_)
            {
                if (stopping_) return;
                if (answers_.Count >= MaxWaitingAnswers)
                {
                    sink_.RoomLog("bilibili: an answer was dropped, " +
                                  MaxWaitingAnswers.ToString(CultureInfo.InvariantCulture) +
                                  " wait already: \"" + cut + "\"");
                    return;
                }
                answers_.Enqueue(cut);
                if (sender_ == null)
                {
                    sender_ = new Thread(SendAnswers) { IsBackground = true,
                                                        Name = "Cantorel bilibili answers" };
                    sender_.Start();
                }
            }
            answerReady_.Set();
        }

        // At most `limit` characters, never half of a surrogate pair.
        internal static string Cut(string text, int limit)
        {
            var b = new StringBuilder();
            int count = 0;
            for (int i = 0; i < text.Length && count < limit; i++, count++)
            {
                b.Append(text[i]);
                if (char.IsHighSurrogate(text[i]) && i + 1 < text.Length &&
                    char.IsLowSurrogate(text[i + 1]))
                    b.Append(text[++i]);
            }
            return b.ToString();
        }

        private void SendAnswers()
        {
            try
            {
                while (!stopping_)
                {
                    string text = null;
                    lock (lock_) if (answers_.Count > 0) text = answers_.Dequeue();
                    if (text == null)
                    {
                        WaitHandle.WaitAny(new WaitHandle[] { answerReady_, stop_ });
                        continue;
                    }
                    string failure = api_.Send(realId_, text);
                    if (failure != null && failure != lastSendFailure_)
                        sink_.RoomWarning(
                            "bilibili: the room did not take an answer (" + failure +
                            "); answers go on, one every " +
                            ((answerGapMs_ + 999) / 1000).ToString(CultureInfo.InvariantCulture) +
                            " s");
                    else if (failure != null)
                        sink_.RoomLog("bilibili: the room did not take an answer (" + failure +
                                      ")");
                    lastSendFailure_ = failure;
                    if (stop_.WaitOne(answerGapMs_)) break;
                }
            }
            catch (Exception)
            {
                // Nothing on this thread may end the host.
            }
        }

        private void StopSending()
        {
            answerReady_.Set();
            lock (lock_) answers_.Clear();
        }
    }
}
