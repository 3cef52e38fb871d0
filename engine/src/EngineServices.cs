// The services that feed the list while scenes run: the chat, the Bilibili
// live room (EngineLiveRoom.cs) and the request file, started with the first scene, restarted where
// the settings changed and stopped at "quit".
using System;

namespace Cantorel
{
    internal sealed partial class Engine
    {
        private IrcClient chat_;
        private string chatKey_;
        private RequestFile file_;
        private bool chatHintLogged_;

        // Starts what the settings ask for and is not running yet, restarts
        // what they changed. Called without the lock held: stopping a service
        // waits for its thread, which may be waiting for the lock.
        private void StartServices()
        {
            IrcClient oldChat = null, newChat = null;
            RequestFile oldFile = null, newFile = null;
            LiveRoomClient oldRoom, newRoom;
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
                SwapRoom(s, out oldRoom, out newRoom);
            }
            StopAndJoin(oldChat, oldFile);
            StopRoom(oldRoom);
            if (newFile != null) newFile.Start();
            if (newChat != null) newChat.Start();
            StartRoom(newRoom);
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
            StopRoom(TakeRoom());
        }
    }
}
