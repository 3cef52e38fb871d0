// The saved list at an orderly stop, on the real file system: the change
// made right before the stop is on the disk after it, also while the store's
// thread is still busy with an earlier write; a disk that hangs holds the
// stop only for its deadline.
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using NUnit.Framework;

namespace Cantorel.Tests
{
    [TestFixture]
    public class QueueStoreTest
    {
        private string folder_;
        private readonly List<string> warnings_ = new List<string>();

        [SetUp]
        public void SetUp()
        {
            folder_ =
                Path.Combine(Path.GetTempPath(), "queue-store-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder_);
            warnings_.Clear();
        }

        [TearDown]
        public void TearDown() { Directory.Delete(folder_, true); }

        private string ListPath
        {
            get {
                return Path.Combine(folder_, "saved-list.txt");
            }
        }

        private QueueStore NewStore()
        {
            return new QueueStore(ListPath,
                                  line =>
                                  {},
                                  w =>
                                  { lock (warnings_) warnings_.Add(w); });
        }

        // A list told apart by the song it blocks.
        private static string List(string mark)
        {
            var q = new SavedQueue();
            q.Blocked.Add(mark);
            return q.Encode();
        }

        // What a store started on the file brings back (a restart).
        private string Restored()
        {
            if (!File.Exists(ListPath)) return "(no saved list)";
            SavedQueue back = null;
            var done = new ManualResetEvent(false);
            QueueStore again = NewStore();
            again.Start(q =>
                        {
                            back = q;
                            done.Set();
                        });
            Assert.IsTrue(done.WaitOne(30000), "the list came back");
            again.Stop(30000);
            return back == null ? null : string.Join(",", back.Blocked);
        }

        // busyMs: how long the store's thread stays in its first write (a
        // busy disk), longer than a second; the stop as "quit" makes it.
        [TestCase(0)]
        [TestCase(1500)]
        public void TheChangeMadeRightBeforeTheStopIsSaved(int busyMs)
        {
            QueueStore store = NewStore();
            var inWrite = new ManualResetEvent(false);
            int writes = 0;
            store.BeforeWrite = () =>
            {
                if (Interlocked.Increment(ref writes) != 1) return;
                inWrite.Set();
                Thread.Sleep(busyMs);
            };
            store.Start(q =>
                        {});
            store.Save(List("first"));
            Assert.IsTrue(inWrite.WaitOne(30000), "the first write began");
            store.Save(List("second"));
            store.Save(List("newest"));
            store.Stop(QueueStore.StopDeadlineMs);
            CollectionAssert.IsEmpty(warnings_);
            Assert.AreEqual("newest", Restored());
            Assert.AreEqual(2, writes, "the first write, then the newest change once");
        }

        // A disk that does not answer: the stop gives up at its deadline with
        // a warning, and the store writes nothing more once the write under
        // way ends, so it cannot put an older list over a later store's.
        [Test]
        public void AHangingDiskHoldsTheStopOnlyForItsDeadline()
        {
            QueueStore store = NewStore();
            var inWrite = new ManualResetEvent(false);
            var release = new ManualResetEvent(false);
            var wrote = new ManualResetEvent(false);
            int writes = 0;
            store.BeforeWrite = () =>
            {
                if (Interlocked.Increment(ref writes) == 1)
                {
                    inWrite.Set();
                    release.WaitOne();
                }
            };
            store.Start(q =>
                        {});
            store.Save(List("first"));
            Assert.IsTrue(inWrite.WaitOne(30000), "the first write began");
            store.Save(List("newest"));
            store.Stop(200);
            Assert.AreEqual(1, warnings_.Count, string.Join("\n", warnings_));
            StringAssert.Contains("could not be saved to " + ListPath + " within 0.2 s",
                                  warnings_[0]);
            StringAssert.EndsWith("its newest change is not saved", warnings_[0]);

            release.Set();
            store.BeforeWrite = () => wrote.Set();
            for (int i = 0; i < 100 && !File.Exists(ListPath); i++) Thread.Sleep(20);
            Assert.IsFalse(wrote.WaitOne(500), "no write after the stop gave up");
            Assert.AreEqual("first", Restored());
        }
    }
}
