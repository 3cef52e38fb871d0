// One WebSocket message from a live room, as the connection hands it on: the
// packets are split (bodies opened) or refused with a reason, each message
// packet's JSON read or refused with a reason, and what is read becomes a
// chat message. Nothing of it may throw, and a refusal always says why.
using System.Collections.Generic;

namespace Cantorel.Fuzz
{
    internal static class DanmakuTarget
    {
        public static void Run(byte[] data)
        {
            string error;
            List<DanmakuPacket> packets = DanmakuPacket.Split(data, data.Length, out error);
            Check.That((packets == null) == (error != null), "a split either reads or says why");
            if (packets == null) return;
            int total = 0;
            foreach (DanmakuPacket p in packets)
            {
                total += p.Body.Length;
                Check.That(total <= DanmakuPacket.MaxInflatedBytes + data.Length,
                           "the packets hold no more than the bounds allow");
                if (p.Operation != DanmakuPacket.Message) continue;
                Danmaku d = Danmaku.Parse(p.Body, out error);
                Check.That((d == null) == (error != null), "a message either reads or says why");
                if (d == null) continue;
                ChatMessage m = Engine.LiveRoomMessage(d, 9000, 5440);
                Check.That(m.Platform == "bilibili", "the platform is named");
                Check.That(!d.Masked || m.AccountId == null, "a masked viewer has no account");
                Check.That(m.Text != null && m.Login != null, "text and login are there");
            }
        }
    }
}
