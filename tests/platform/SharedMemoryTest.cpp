// Named shared memory: two processes, refusals, and the record's lifetime.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/SharedMemory.h"

using namespace win;
using platform_test::Exists;
using platform_test::Peer;

namespace {

// Each test makes a record by name through the mapping calls, then inspects the NAME.shm file in
// the fixture's private directory to see when it appears, what it holds and when it goes. Handles
// and views both count as holders, so the order of CloseHandle and UnmapViewOfFile decides when
// the file must vanish. A Peer process acts as second holder, steered by its printed lines and its
// standard input. Its shm mode opens the same 2048 bytes, which is 1024 UTF-16 units.
constexpr DWORD kSize = 2048;

// The last error tells a new record (ERROR_SUCCESS) from one already there (ERROR_ALREADY_EXISTS),
// so callers read it before their next platform call.
HANDLE Open(const char16_t* name, DWORD size = kSize) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

class SharedMemory : public platform_test::PrivateRuntimeDir {
 protected:
  std::string Record(const char* name) { return dir_ + "/" + name + ".shm"; }
};

TEST_F(SharedMemory, TwoProcessesSeeOneRecord) {
  HANDLE mapping = Open(u"ForCantorelCSWrite");
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char16_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kSize));
  ASSERT_NE(view, nullptr);
  for (size_t i = 0; i < kSize / 2; ++i) ASSERT_EQ(view[i], 0) << "not zero-filled";
  // Nine characters and the terminator: 10 units of 2 bytes make 20.
  std::memcpy(view, u"Set|Arial", 20);

  struct stat st {};
  ASSERT_EQ(stat(Record("ForCantorelCSWrite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, kSize);

  Peer peer({"shm", "ForCantorelCSWrite", "#1#\r\nsong"});
  EXPECT_EQ(peer.ReadLine(), "read Set|Arial");
  // The peer prints this after its copy, so the view may be compared only from here on.
  EXPECT_EQ(peer.ReadLine(), "done");
  EXPECT_EQ(std::u16string(view), u"#1#\r\nsong");

  // The record outlives this process's handle while the peer holds it.
  UnmapViewOfFile(view);
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(Exists(Record("ForCantorelCSWrite")));
  HANDLE again = Open(u"ForCantorelCSWrite");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);

  // End of input ends the peer's read loop, and it then unmaps and closes. Waiting for its exit
  // makes sure that has happened before the file is looked for.
  peer.CloseInput();  // the peer closes its handle and ends
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_FALSE(Exists(Record("ForCantorelCSWrite")));
}

TEST_F(SharedMemory, TheRecordVanishesWithItsLastHolder) {
  HANDLE first = Open(u"rec");
  HANDLE second = Open(u"rec");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(Exists(Record("rec")));

  // A view keeps the record like a handle.
  void* view = MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // Leaves a mark in the old record, so the zero read from the fresh one below proves that nothing
  // was carried over.
  static_cast<char*>(view)[0] = 'x';
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(Exists(Record("rec")));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(Exists(Record("rec")));

  // The next opener makes a new, empty record.
  HANDLE fresh = Open(u"rec");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* bytes = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_ALL_ACCESS, 0, 0, kSize));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 0);
  UnmapViewOfFile(bytes);
  CloseHandle(fresh);

  // The handle and the view are both gone already; a second close must fail, not act on stale
  // values.
  EXPECT_FALSE(CloseHandle(fresh));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(UnmapViewOfFile(bytes));
}

TEST_F(SharedMemory, ARecordWhoseHoldersWereKilledIsGone) {
  {
    Peer peer({"shm", "killed", "left behind"});
    EXPECT_EQ(peer.ReadLine(), "read ");
    EXPECT_EQ(peer.ReadLine(), "done");
    peer.Kill();
    // The peer must have ended before the next Open, or it could still count as a holder.
    peer.Wait();
  }
  ASSERT_TRUE(Exists(Record("killed")));  // a killed holder cannot clean up
  HANDLE mapping = Open(u"killed");
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a new record, not the old one
  auto* view = static_cast<char16_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kSize));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  EXPECT_FALSE(Exists(Record("killed")));
}

TEST_F(SharedMemory, UnsafeRecordsAreRefusedAndLeftAlone) {
  std::string other = dir_ + "/other";
  // Same size and mode as a genuine record, so the refusal has to come from the link itself.
  platform_test::WriteFile(other, std::string(kSize, 'o'), 0600);
  ASSERT_EQ(symlink(other.c_str(), Record("link").c_str()), 0);
  ASSERT_EQ(mkdir(Record("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(Record("fifo").c_str(), 0600), 0);
  // Giving a file to another user needs root, so the foreign case is made and checked only then.
  bool root = geteuid() == 0;
  if (root) {
    platform_test::WriteFile(Record("foreign"), std::string(kSize, 'f'), 0600);
    ASSERT_EQ(chown(Record("foreign").c_str(), 65534, 65534), 0);
  }
  for (const char16_t* name : {u"link", u"folder", u"fifo", u"foreign"}) {
    if (!root && std::u16string(name) == u"foreign") continue;
    // Clears the code left by the previous name, so each refusal must set its own.
    SetLastError(0);
    EXPECT_EQ(Open(name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // A refusal after opening closes what it opened.
  EXPECT_EQ(platform_test::OpenFilesIn(dir_), std::vector<std::string>());
  EXPECT_EQ(platform_test::ReadFile(other), std::string(kSize, 'o'));
  if (root) {
    EXPECT_EQ(platform_test::ReadFile(Record("foreign")), std::string(kSize, 'f'));
  }
  EXPECT_TRUE(Exists(Record("link")));

  for (const char16_t* name : {u"", u".", u"..", u"a/b", u"..\\up"}) {
    EXPECT_EQ(Open(name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, kSize, u"x"), nullptr);
  EXPECT_EQ(Open(u"x", 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Any process of the user can shorten or extend the record's file; reading
// and writing through the descriptor never faults, reads what is gone as
// zeros, and a write gives the file its size back.
TEST_F(SharedMemory, AResizedRecordIsReadPaddedAndAWriteRestoresItsSize) {
  HANDLE mapping = Open(u"rec");
  ASSERT_NE(mapping, nullptr);
  ASSERT_TRUE(WriteMappingBytes(mapping, 0, "abcdef", 6));
  char bytes[kSize];
  size_t held = 0;
  struct Case {
    off_t size;
    size_t held;
    const char* text;
  };
  // The cases build on each other. Cutting "abcdef" to 3 bytes leaves "abc"; cutting to 0 leaves
  // nothing; the write ending that round puts "abc" back, which the third case reads. There the
  // file is 6144 bytes long, but the count held stops at the record's 2048.
  for (const Case& c : {Case{3, 3, "abc"}, Case{0, 0, ""}, Case{3 * kSize, kSize, "abc"}}) {
    ASSERT_EQ(truncate(Record("rec").c_str(), c.size), 0);
    // Filled with x, so the zeros found after the text must have been put there by the read.
    std::memset(bytes, 'x', sizeof bytes);
    ASSERT_TRUE(ReadMappingBytes(mapping, bytes, kSize, &held)) << c.size;
    EXPECT_EQ(held, c.held) << c.size;
    EXPECT_EQ(std::string(bytes, std::strlen(c.text)), c.text) << c.size;
    EXPECT_EQ(std::string(bytes + std::strlen(c.text), 8), std::string(8, '\0')) << c.size;
    // A view of a file shorter than the record would fault: refused.
    if (c.size < kSize) {
      EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kSize), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    ASSERT_TRUE(WriteMappingBytes(mapping, 0, "abc", 3));
    struct stat st {};
    ASSERT_EQ(stat(Record("rec").c_str(), &st), 0);
    // Holds for the grown file too: the write brings 6144 bytes back to 2048.
    EXPECT_EQ(st.st_size, kSize) << c.size;
  }
  // A short file is opened as the record it is, and writes stay inside it.
  ASSERT_EQ(truncate(Record("rec").c_str(), 10), 0);
  HANDLE again = Open(u"rec");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Two bytes at offset 2047 would end at 2049, one past the record, although the first byte would
  // fit.
  EXPECT_FALSE(WriteMappingBytes(again, kSize - 1, "ab", 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(again);
  CloseHandle(mapping);
  EXPECT_FALSE(ReadMappingBytes(mapping, bytes, kSize, &held));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SharedMemory, OpenExistingAndViewBounds) {
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, 0, u"absent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The prefix is dropped: the file is present.shm, and the plain name opens the same record.
  HANDLE made = Open(u"Local\\present");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(Exists(Record("present")));
  HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, 0, u"present");
  ASSERT_NE(opened, nullptr);
  // One byte more than the record's 2048.
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, kSize + 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_ALL_ACCESS, 0, 0, kSize), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(opened);
  CloseHandle(made);
  EXPECT_FALSE(Exists(Record("present")));
}

}  // namespace
