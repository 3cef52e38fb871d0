// The engine's Bilibili live room beside the IRC chat: started and stopped
// with the other services, its danmaku taken by the same rules, its state on
// the companion's status line.
using System;
using System.Globalization;

namespace Cantorel
{
    internal sealed partial class Engine : ILiveRoomSink
    {
        private LiveRoomClient room_;
        private string roomKey_;
        private bool roomHintLogged_, maskedWarned_, answersOffLogged_;  // under the lock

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
                LogTo(null, "bilibili is enabled but room is not set in cantorel.ini");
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

        // Under the lock: the room's line on the companion's status, e.g.
        // "bilibili room 5: connected, popularity 1234"; null without a room.
        private string RoomStatusText()
        {
            LiveRoomClient r = room_;
            if (r == null) return null;
            string why = roomLine_.StartsWith("bilibili: ") ? roomLine_.Substring(10) : roomLine_;
            string line = "bilibili room " + r.Room + ": " +
                          (r.Connected      ? "connected"
                           : why.Length > 0 ? why
                                            : "connecting");
            if (r.Connected && r.Popularity >= 0)
                line += ", popularity " + r.Popularity.ToString(CultureInfo.InvariantCulture);
            if (!r.HasCookie) line += " (no login: names may be masked, no answers)";
            return line;
        }

        private void LiveRoomRequest(LiveRoomClient room, Danmaku d)
        {
            EngineSettings s;
            lock (lock_) s = Settings();
            ChatCommand c = ChatCommand.Parse(d.Text, s);
            if (c.Action == ChatAction.Request) TakeRequest(d.Name, c.Song, null, room);
        }
    }
}
