// The engine's Bilibili live room beside the IRC chat: started and stopped
// with the other services, its danmaku taken by the same rules, its state on
// the companion's status line.
using System;
using System.Collections.Generic;
using System.Globalization;
using Velnor.Queue;

namespace Cantorel
{
    internal sealed partial class Engine : ILiveRoomSink
    {
        private LiveRoomClient room_;
        private string roomKey_;
        private bool roomHintLogged_, maskedWarned_, answersOffLogged_;  // under the lock
        // Requests that came as a super chat, by id, with the price: the
        // companion marks them. Kept while the engine runs (ids name requests
        // only that long), under the lock.
        private readonly Dictionary<long, int> paid_ = new Dictionary<long, int>();
        private const int MostPaidKept = 1000;

        // Under the lock, from StartServices: the room the settings ask for,
        // the old one to stop when they changed.
        private void SwapRoom(EngineSettings s, out LiveRoomClient old, out LiveRoomClient made)
        {
            old = made = null;
            string key = s.BilibiliConfigured ? s.BilibiliKey() : null;
            if (key != roomKey_)
            {
                old = room_;
                roomKey_ = key;
                room_ = made = key == null ? null : new LiveRoomClient(s, this);
            }
            if (s.BilibiliEnabled && s.BilibiliRoom.Length == 0 && !roomHintLogged_)
            {
                sources_.Log(null, "bilibili is enabled but room is not set in cantorel.ini");
                roomHintLogged_ = true;
            }
        }

        // Outside the lock.
        private void StartRoom(LiveRoomClient room)
        {
            if (room == null) return;
            if (!room.HasCookie) NoCookieNotes();
            room.Start();
        }

        // Under the lock, at "quit".
        private void ForgetRoomNotes()
        {
            roomHintLogged_ = maskedWarned_ = answersOffLogged_ = false;
            paid_.Clear();
            roomLine_ = "";
        }

        // What reading without a login means, once.
        private void NoCookieNotes()
        {
            bool warn, log;
            lock (lock_)
            {
                warn = !maskedWarned_;
                log = !answersOffLogged_;
                maskedWarned_ = answersOffLogged_ = true;
            }
            if (warn)
            {
                Warn(
                    "bilibili: no login cookie (" + EngineSettings.BilibiliCookieVariable +
                    "): the room is read without a login, and the service masks viewers' names after a " +
                    "few minutes (提***, uid 0); a masked viewer's requests are still taken, the list's " +
                    "length, duplicates and the cooldown for everyone still hold, but limits per viewer, " +
                    "the viewer's own cooldown and !wrongsong cannot");
            }
            if (log)
            {
                Log("bilibili: answers in the room are off without a login cookie (" +
                    EngineSettings.BilibiliCookieVariable +
                    "); the overlay and the companion show what happened");
            }
        }

        private static void StopRoom(LiveRoomClient room)
        {
            if (room == null) return;
            room.Stop();
            room.Join(ServiceJoinMs);
        }

        private LiveRoomClient TakeRoom()
        {
            lock (lock_)
            {
                LiveRoomClient r = room_;
                room_ = null;
                roomKey_ = null;
                return r;
            }
        }

        void ILiveRoomSink.RoomLog(string line)
        {
            Log(line);
            RoomLine(line);
        }

        void ILiveRoomSink.RoomWarning(string line)
        {
            Warn(line);
            RoomLine(line);
        }

        private string roomLine_ = "";  // the room's last word, for the companion

        private void RoomLine(string line)
        {
            lock (lock_) roomLine_ = line;
            QueueChanged();
        }

        void ILiveRoomSink.RoomStatus(LiveRoomClient room)
        {
            lock (lock_) if (room == room_) QueueChanged();
        }

        void ILiveRoomSink.RoomMessage(LiveRoomClient room, Danmaku message)
        {
            try
            {
                RoomMessage(room, message);
            }
            catch (Exception)
            {
                // One bad message must not end the room or the host.
            }
        }

        private void RoomMessage(LiveRoomClient room, Danmaku d)
        {
            lock (lock_) if (room != room_) return;
            if (d.Kind == DanmakuKind.LoginNotice)
            {
                if (!room.HasCookie) return;  // said once already, at the start
                Warn("bilibili: the room masks viewers' names (LOG_IN_NOTICE) although a login " +
                     "cookie is given: the service no longer takes it");
                return;
            }
            LiveRoomRequest(room, d);
        }

        // Under the lock: how the companion marks a request that came as a
        // super chat (醒目留言), "" for any other.
        private string PaidMark(Request r)
        {
            int price;
            if (!paid_.TryGetValue(r.Id, out price)) return "";
            return " (醒目留言 ¥" + price.ToString(CultureInfo.InvariantCulture) + ")";
        }

        // Under the lock: the room's line on the companion's status, e.g.
        // "room 5: connected, popularity 1234"; no state without a room.
        private void RoomState(out string state, out string text)
        {
            state = text = "";
            LiveRoomClient r = room_;
            if (r == null) return;
            state = r.Connected ? QueueSnapshot.ChatConnected : QueueSnapshot.ChatConnecting;
            string why = roomLine_.StartsWith("bilibili: ") ? roomLine_.Substring(10) : roomLine_;
            string line = "room " + r.Room + ": " +
                          (r.Connected      ? "connected"
                           : why.Length > 0 ? why
                                            : "connecting");
            if (r.Connected && r.Popularity >= 0)
                line += ", popularity " + r.Popularity.ToString(CultureInfo.InvariantCulture);
            if (!r.HasCookie) line += " (no login: names may be masked, no answers)";
            text = line;
        }

        public const string BilibiliPlatform = "bilibili";

        // A danmaku or a super chat through the chat rules, as a line of the
        // IRC chat goes: the same commands, limits and answers.
        private void LiveRoomRequest(LiveRoomClient room, Danmaku d)
        {
            ChatMessage m = LiveRoomMessage(d, room.Owner, room.RealId);
            ChatOutcome outcome;
            long change;
            lock (lock_)
            {
                if (room != room_) return;
                EngineSettings s = Settings();
                m.Time = Clock();
                if (d.Masked)
                {
                    // Nobody tells masked viewers apart: what holds per viewer
                    // cannot hold for them, and none may take back another's song.
                    if (ChatCommand.Parse(d.Text, s).Action == ChatAction.WrongSong)
                    {
                        sources_.Log(null, "bilibili: a masked viewer (" + Text.CleanName(d.Name) +
                                               ") asked to take back a request: the room hides " +
                                               "who they are, so nothing is taken back");
                        return;
                    }
                    s = s.ForUnidentifiedViewer();
                }
                outcome = chatRules_.Apply(m, list_, s, room.AnswerLength);
                if (outcome == null) return;
                if (d.Kind == DanmakuKind.SuperChat && outcome.Taken != null)
                {
                    if (paid_.Count >= MostPaidKept) paid_.Clear();
                    paid_[outcome.Taken.Id] = d.Price;
                }
                change = Apply(outcome);
            }
            AnswerInRoom(room, outcome.Answer, change);
        }

        // What the rules read of a danmaku: the uid the service vouches for
        // (none for a masked viewer), the name, the room's admins and owner
        // as moderators, guards (舰长, 提督, 总督) as the room's paying members,
        // holders of the room's fan medal as its VIPs.
        internal static ChatMessage LiveRoomMessage(Danmaku d, long owner, long realId)
        {
            // The service vouches for every viewer's uid: a name in
            // [requests] moderators must be the uid.
            var m = new ChatMessage { Platform = BilibiliPlatform, Login = d.Name,
                                      DisplayName = d.Name, Text = d.Text, AccountsVouched = true };
            if (!d.Masked) m.AccountId = d.Uid.ToString(CultureInfo.InvariantCulture);
            ChatRights rights = ChatRights.None;
            if (!d.Masked && owner > 0 && d.Uid == owner) rights |= ChatRights.Broadcaster;
            if (d.Admin) rights |= ChatRights.Moderator;
            if (d.Guard > 0)
            {
                rights |= ChatRights.Subscriber;
                m.Details["guard"] = Danmaku.GuardName(d.Guard);
            }
            if (d.MedalLevel > 0)
            {
                m.Details["medal"] =
                    d.MedalName + " " + d.MedalLevel.ToString(CultureInfo.InvariantCulture);
                if (d.MedalRoom == realId) rights |= ChatRights.Vip;
            }
            if (d.Kind == DanmakuKind.SuperChat)
                m.Details["paid"] = d.Price.ToString(CultureInfo.InvariantCulture);
            m.Rights = rights;
            return m;
        }

        // Like the chat's answers: once the change is on the disk, and only
        // while answers are on.
        private void AnswerInRoom(LiveRoomClient room, string answer, long change)
        {
            if (string.IsNullOrEmpty(answer) || !room.Answers) return;
            EngineSettings s;
            QueueStore store;
            lock (lock_)
            {
                if (room != room_) return;
                s = Settings();
                store = store_;
            }
            if (!s.Answer) return;
            if (change > 0 && store != null) store.WaitWritten(change, WrittenWaitMs);
            room.Say(answer);
        }
    }
}
