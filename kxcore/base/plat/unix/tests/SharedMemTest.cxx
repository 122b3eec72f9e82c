/*
 * Tests the POSIX and System V segments against the real kernel objects, from creation through the
 * descriptor that send writes to the mapping that receive makes of it. Helpers also build
 * descriptors by hand, so that receive can be given false sizes, names, ids and owners, and ask
 * the kernel whether segments and record files exist. The fixture redirects the system root to a
 * folder of its own, but segment names and ids remain system-wide. Forked children act as peer,
 * killed creator and competing cleaner. Some tests foretell the next object name from the last
 * serial, so no other segment may be created in between.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "Skip.h"
#include "TrustedDir.h"
#include "os/AppInfo.h"
#include "os/SystemRoot.h"
#include "plat/Exception.h"
#include "plat/unix/LockFile.h"
#include "plat/unix/SharedMemPosix.h"
#include "plat/unix/SharedMemSysV.h"
#include "rdr/FdInStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// Used as both user and group id. RefusesSegmentsOfAnotherUser has the number in its expected
// message, so the two must change together.
constexpr uid_t kNobody = 65534;

std::string descriptorOf(plat::SharedMem& mem) {
  rdr::MemOutStream os;
  mem.send(os);
  // The length is passed on because a descriptor contains zero bytes, at which a C string would
  // end.
  return std::string(os.data(), os.length());
}

// The stream holds just these bytes, so a descriptor that promises more than it has runs into the
// end of the stream.
std::unique_ptr<plat::SharedMem> receiveFrom(const std::string& bytes) {
  rdr::MemInStream is(bytes.data(), static_cast<int>(bytes.size()));
  return plat::SharedMem::receive(is);
}

// What receive() raised, or "" when it mapped the segment.
std::string refusalOf(const std::string& bytes) {
  try {
    // The result is a temporary, so a segment that did map is released again at once.
    receiveFrom(bytes);
    return "";
  } catch (plat::Exception& e) {
    return e.message();
  }
}

// Writes the POSIX layout field by field: kind 0, size, name length, name, file flag, position.
// With the name "/a/b" that is 1 + 4 + 4 + 4 + 1 + 8 = 22 bytes. Nothing is checked, so a test can
// state a size or position that the segment does not have.
std::string posixDescriptor(uint32_t size, const std::string& name, bool isFile,
                            uint64_t position) {
  rdr::MemOutStream os;
  os.writeU8(0);
  os.writeU32(size);
  os.writeU32(static_cast<uint32_t>(name.size()));
  os.writeBytes(name.data(), static_cast<int>(name.size()));
  os.writeU8(isFile ? 1 : 0);
  os.writeU64(position);
  return std::string(os.data(), os.length());
}

// The System V layout is kind 1, size and id, nine bytes in all. The id travels as its bit
// pattern, so -1 is sent as 0xFFFFFFFF.
std::string sysVDescriptor(uint32_t size, int32_t id) {
  rdr::MemOutStream os;
  os.writeU8(1);
  os.writeU32(size);
  os.writeU32(static_cast<uint32_t>(id));
  return std::string(os.data(), os.length());
}

bool shmObjectExists(const std::string& name) {
  // Without O_CREAT the probe cannot make the object itself. Any failure counts as absent, so it
  // suits only objects this user may read.
  int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool sysVSegmentExists(int id) {
  struct shmid_ds ds;
  // IPC_STAT needs read permission on the segment, so a false answer is conclusive only for
  // segments this user may read.
  return shmctl(id, IPC_STAT, &ds) == 0;
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// A runtime directory of its own below a trusted folder, as the record
// checks require.
class SharedMemTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
    os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
    std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    // The umask can take bits from the mode given to mkdir; chmod sets the full 01777 regardless
    // of it.
    chmod(tmp.c_str(), 01777);
    os::setSystemRoot(dir.path().c_str());
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so it must work when the root was
  // not set.
  void TearDown() override { os::setSystemRoot(nullptr); }

  zeltest::TrustedDir dir{"zel-shm"};
};

struct KindCase {
  const char* name;
  std::function<std::unique_ptr<plat::SharedMem>(uint32_t)> create;
};
const KindCase kKinds[] = {
    {"posix", [](uint32_t n) { return std::make_unique<plat::SharedMemPosix>(n); }},
    {"sysv", [](uint32_t n) { return std::make_unique<plat::SharedMemSysV>(n); }},
};

// The descriptor crosses a socket pair to a child process, which maps the
// same memory: it sees the creator's bytes and the creator sees its own.
TEST_F(SharedMemTest, AnotherProcessMapsTheSameMemory) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.name);
    // Three pages of 4096 bytes and five bytes more, so that the loops also cover a last page that
    // is only partly used.
    const uint32_t size = 3 * 4096 + 5;
    std::unique_ptr<plat::SharedMem> mem = c.create(size);
    ASSERT_NE(mem->data(), nullptr);
    for (uint32_t i = 0; i < size; i++)
      mem->data()[i] = static_cast<uint8_t>(i * 7);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::string bytes = descriptorOf(*mem);
    // Written before the child exists: the few bytes wait in the socket buffer, so the write does
    // not need a reader to finish.
    ASSERT_EQ(write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ChildRun child = runInChild([&] {
      rdr::FdInStream is(fds[1]);
      std::unique_ptr<plat::SharedMem> seen = plat::SharedMem::receive(is);
      ASSERT_EQ(seen->size(), size);
      for (uint32_t i = 0; i < size; i++)
        ASSERT_EQ(seen->data()[i], static_cast<uint8_t>(i * 7)) << i;
      // The write goes through the mapping that receive made. The parent finds 0xA5 in its own
      // mapping only if both show the same memory.
      seen->data()[size - 1] = 0xA5;
    });
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(child.ok) << child.err;
    EXPECT_EQ(mem->data()[size - 1], 0xA5);
  }
}

TEST_F(SharedMemTest, SegmentsOfOneProcessDifferInTheSerial) {
  plat::SharedMemPosix a(4096);
  plat::SharedMemPosix b(4096);
  EXPECT_EQ(b.serial(), a.serial() + 1);
  // In process 1234, serials 7 and 8 give "/zel-1234-7" and "/zel-1234-8". The pid keeps processes
  // apart, the serial the segments of one process.
  std::string prefix = "/zel-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(std::string(a.name()), prefix + std::to_string(a.serial()));
  EXPECT_EQ(std::string(b.name()), prefix + std::to_string(b.serial()));
  EXPECT_FALSE(a.isFile());
  EXPECT_EQ(a.position(), 0u);
}

// Nobody else may read or write a new segment, and a name someone took
// first is neither adopted nor removed.
TEST_F(SharedMemTest, CreatesSegmentsExclusivelyForTheOwner) {
  std::string taken;
  {
    plat::SharedMemPosix mem(4096);
    int fd = shm_open(mem.name(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  plat::SharedMemSysV sysV(4096);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(sysV.id(), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  // Both classes draw from one series of serials, so the System V segment made last tells which
  // name the next POSIX object will ask for.
  taken = "/zel-" + std::to_string(getpid()) + "-" + std::to_string(sysV.serial() + 1);

  int fd = shm_open(taken.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  try {
    plat::SharedMemPosix mem(4096);
    ADD_FAILURE() << "created " << mem.name();
  } catch (plat::SystemException& e) {
    // EEXIST shows that the name was requested exclusively; opening the existing object would have
    // adopted its 0666 mode and its contents.
    EXPECT_EQ(e.errorNumber(), EEXIST);
  }
  // The failed constructor must not unlink an object that it did not create.
  EXPECT_TRUE(shmObjectExists(taken));
  shm_unlink(taken.c_str());
}

// The X server may need other rights to the segment than the creator's;
// the creator stays the one the receiver checks.
TEST_F(SharedMemTest, SysVPermissionRecordIsApplied) {
  // As root the segment is given to another user, so that owner and creator differ. For other
  // users the owner stays the same and the mode is what changes.
  uid_t uid = geteuid() == 0 ? kNobody : geteuid();
  gid_t gid = geteuid() == 0 ? kNobody : getegid();
  plat::SharedMemSysV mem(4096, plat::SharedMemSysV::Permissions{uid, gid, 0640});
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(mem.id(), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.uid, uid);
  EXPECT_EQ(ds.shm_perm.gid, gid);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0640u);
  mem.data()[0] = 0x5A;
  // IPC_SET changes the owner but not the creator recorded in the segment, so receive still
  // accepts it after it was given away.
  std::unique_ptr<plat::SharedMem> seen = receiveFrom(descriptorOf(mem));
  EXPECT_EQ(seen->data()[0], 0x5A);
}

// A region that does not start on a page maps the enclosing pages and still
// begins exactly at the position, here and in the receiving process.
TEST_F(SharedMemTest, FileRegionOffThePageBoundary) {
  std::string path = dir / "frame";
  std::vector<uint8_t> bytes(3 * 4096);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  // With 4096-byte pages the mapping has to begin at 4096 and data() 100 bytes into it. The
  // pattern tells the two apart: the byte at 4096 is 1, the one at 4196 is 21.
  const uint64_t position = 4096 + 100;
  plat::SharedMemPosix mem(path.c_str(), position, 500);
  ASSERT_TRUE(mem.isFile());
  for (uint32_t i = 0; i < 500; i++)
    ASSERT_EQ(mem.data()[i], bytes[position + i]) << i;
  std::string descriptor = descriptorOf(mem);
  ChildRun child = runInChild([&] {
    std::unique_ptr<plat::SharedMem> seen = receiveFrom(descriptor);
    // The cast also proves that receive chose the POSIX class from the kind byte; the base class
    // is not enough for isFile and position here.
    auto* posix = dynamic_cast<plat::SharedMemPosix*>(seen.get());
    ASSERT_NE(posix, nullptr);
    EXPECT_TRUE(posix->isFile());
    EXPECT_EQ(posix->position(), position);
    for (uint32_t i = 0; i < 500; i++)
      ASSERT_EQ(seen->data()[i], bytes[position + i]) << i;
  });
  EXPECT_TRUE(child.ok) << child.err;
}

// The creator keeps a locked POSIX record and a System V record while the
// segment lives; destroying it removes segment and record, destroying a
// received copy removes neither.
TEST_F(SharedMemTest, CreatorKeepsARecordUntilDestroyed) {
  std::string name, posixRecord;
  {
    plat::SharedMemPosix mem(4096);
    name = mem.name();
    // The object name brings its own slash, so it is appended directly, while the System V record
    // below needs one put before the id.
    posixRecord = plat::SharedMemPosix::recordDir() + name;
    struct stat st;
    ASSERT_EQ(lstat(posixRecord.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // A child has to ask, because opening and closing the record in this process would drop the
    // very lock being tested.
    ChildRun child = runInChild([&] { EXPECT_TRUE(plat::LockFile::isHeld(posixRecord.c_str())); });
    EXPECT_TRUE(child.ok) << child.err;
    receiveFrom(descriptorOf(mem)).reset();
    EXPECT_TRUE(shmObjectExists(name));
    EXPECT_TRUE(fileExists(posixRecord));
  }
  EXPECT_FALSE(shmObjectExists(name));
  EXPECT_FALSE(fileExists(posixRecord));

  int id;
  std::string sysVRecord;
  {
    plat::SharedMemSysV mem(4096);
    id = mem.id();
    sysVRecord = plat::SharedMemSysV::recordDir() + "/" + std::to_string(id);
    EXPECT_TRUE(fileExists(sysVRecord));
    receiveFrom(descriptorOf(mem)).reset();
    EXPECT_TRUE(sysVSegmentExists(id));
  }
  EXPECT_FALSE(sysVSegmentExists(id));
  EXPECT_FALSE(fileExists(sysVRecord));
}

// A child that creates one segment of each kind, reports them and waits.
struct Creator {
  pid_t pid = -1;
  std::string name;
  int id = -1;

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // The segments live in this scope, which the child leaves only by an exception. SIGKILL runs
      // no destructors, so segments and records stay behind as after a crash.
      try {
        plat::SharedMemPosix posix(4096);
        plat::SharedMemSysV sysV(4096);
        std::string line = std::string(posix.name()) + " " + std::to_string(sysV.id()) + "\n";
        // _exit ends the child without running the exit handlers or test code that it inherited
        // from the parent.
        if (write(fds[1], line.data(), line.size()) < 0) _exit(2);
        for (;;)
          pause();
      } catch (...) {
        _exit(1);
      }
    }
    // The parent must give up its write end, or the read below would wait forever for a child that
    // ended without sending its line.
    close(fds[1]);
    std::string line;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n')
      line += ch;
    close(fds[0]);
    size_t space = line.find(' ');
    // A child that failed sends nothing, and the empty line has no space. Otherwise "/zel-1234-7
    // 42" splits into the object name and id 42.
    if (space == std::string::npos) return false;
    name = line.substr(0, space);
    id = std::stoi(line.substr(space + 1));
    return true;
  }
  void kill() {
    // pid is -1 before start, after a failed fork and after an earlier kill. Passing -1 on would
    // signal every process this user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Returns once the child has ended, when its file locks and attachments are gone, which is
    // what the clean-up depends on. It also leaves no zombie.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Creator() { kill(); }
};

// Segments whose creator was killed are removed with their records; those
// of a creator still running are left alone.
TEST_F(SharedMemTest, CleanUpRemovesSegmentsOfDeadCreators) {
  Creator dead, alive;
  ASSERT_TRUE(dead.start());
  ASSERT_TRUE(alive.start());
  // Killed only after the other creator has reported, since a first System V creation cleans up
  // too and could remove the dead segments before they are checked.
  dead.kill();
  std::string posixDir = plat::SharedMemPosix::recordDir();
  std::string sysVDir = plat::SharedMemSysV::recordDir();
  // Both kinds outlive their process, so the dead creator's segments must still be there;
  // otherwise the checks after the clean-up would prove nothing.
  ASSERT_TRUE(shmObjectExists(dead.name));
  ASSERT_TRUE(sysVSegmentExists(dead.id));

  plat::SharedMemPosix::cleanUpStale();
  plat::SharedMemSysV::cleanUpStale();

  EXPECT_FALSE(shmObjectExists(dead.name));
  EXPECT_FALSE(fileExists(posixDir + dead.name));
  EXPECT_FALSE(sysVSegmentExists(dead.id));
  EXPECT_FALSE(fileExists(sysVDir + "/" + std::to_string(dead.id)));
  EXPECT_TRUE(shmObjectExists(alive.name));
  EXPECT_TRUE(fileExists(posixDir + alive.name));
  EXPECT_TRUE(sysVSegmentExists(alive.id));
  EXPECT_TRUE(fileExists(sysVDir + "/" + std::to_string(alive.id)));

  // The survivor now turns stale as well. This tests that the same segments go once their creator
  // does, and leaves none of them in the system.
  alive.kill();
  plat::SharedMemPosix::cleanUpStale();
  plat::SharedMemSysV::cleanUpStale();
  EXPECT_FALSE(shmObjectExists(alive.name));
  EXPECT_FALSE(sysVSegmentExists(alive.id));
}

// Another process cleaning up while segments are made never takes a new
// one for a dead creator's: the record was once briefly there unlocked, and
// the segment went from under its creator before a peer could open it.
TEST_F(SharedMemTest, ACleanUpElsewhereLeavesSegmentsBeingMade) {
  const pid_t cleaner = fork();
  if (cleaner == 0) {
    // The child has no way out of this loop and never returns into the test runner; the parent's
    // SIGKILL ends it.
    for (;;)
      plat::SharedMemPosix::cleanUpStale();
  }
  ASSERT_GT(cleaner, 0);
  int lost = 0;
  // The clash depends on timing, so many short-lived segments are made to give it a chance to
  // occur. The loop stops at the first loss.
  for (int i = 0; i < 3000 && lost == 0; i++) {
    plat::SharedMemPosix mem(4096);
    // Counted from one, so that 0 can mean that no segment was lost.
    if (!shmObjectExists(mem.name())) lost = i + 1;
  }
  kill(cleaner, SIGKILL);
  waitpid(cleaner, nullptr, 0);
  // Checked after the child is killed and reaped, so a failure here cannot leave a cleaner
  // running.
  EXPECT_EQ(lost, 0) << "segment " << lost << " was removed while its creator lived";
}

struct BadDescriptorCase {
  const char* name;
  std::string bytes;
  const char* refusal;
};

TEST_F(SharedMemTest, RefusesBadDescriptors) {
  // Strings given with a length contain NULs at which a plain literal would end. For "/a\0b" the C
  // calls would see just "/a", a different object from the one described. The long name is a slash
  // and 1024 letters, hence the 1025 in the message.
  const BadDescriptorCase cases[] = {
      {"kind 2", std::string("\x02\0\0\x10\0", 5), "Unsupported memory type received"},
      {"name of 1025 bytes", posixDescriptor(4096, "/" + std::string(1024, 'a'), false, 0),
       "Shared memory name too long (1025 bytes)"},
      {"empty name", posixDescriptor(4096, "", false, 0), "Bad shared memory name"},
      {"name with NUL", posixDescriptor(4096, std::string("/a\0b", 4), false, 0),
       "Bad shared memory name"},
      {"object name with a folder", posixDescriptor(4096, "/a/b", false, 0),
       "Bad shared memory name"},
      {"relative file", posixDescriptor(4096, "frame", true, 0), "Bad shared memory name"},
      {"System V id -1", sysVDescriptor(4096, -1), "Bad SharedMemSysV id -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalOf(c.bytes), c.refusal);
  }
}

// A descriptor cut anywhere is the end of the stream, never a mapping.
TEST_F(SharedMemTest, RefusesTruncatedDescriptors) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<plat::SharedMem> mem = c.create(4096);
    std::string bytes = descriptorOf(*mem);
    // Starts with no bytes at all and ends one byte short of the whole, so a cut falls inside and
    // between all the fields.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
      SCOPED_TRACE(cut);
      try {
        receiveFrom(bytes.substr(0, cut));
        ADD_FAILURE() << "mapped";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.type(), "EndOfStream");
      }
    }
    // Uncut, the same bytes map, so the failures above came from the cut and not from the segment.
    EXPECT_EQ(refusalOf(bytes), "");
  }
}

// More memory than the segment holds would fault, or read past the region.
TEST_F(SharedMemTest, RefusesASizeLargerThanTheSegment) {
  std::string path = dir / "frame";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 8192), 0);
  close(fd);
  plat::SharedMemPosix posix(4096);
  plat::SharedMemSysV sysV(4096);
  // The file has 8192 bytes. A region at 8100 of 200 bytes starts inside but ends at 8300. In the
  // wrapping case the 64-bit sum of position and size comes to 3995, which looks like it is
  // inside, so comparing that sum with the file size would not be enough.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"object", posixDescriptor(8192, posix.name(), false, 0)},
      {"file region past the end", posixDescriptor(200, path, true, 8100)},
      {"file position past the end", posixDescriptor(1, path, true, 1ull << 62)},
      {"file position wrapping", posixDescriptor(4096, path, true, ~0ull - 100)},
      {"System V", sysVDescriptor(8192, sysV.id())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalOf(c.bytes), "invalid shared memory size");
  }
}

// Memory that another user made is not the segment our agent described,
// even where we could map it.
TEST_F(SharedMemTest, RefusesSegmentsOfAnotherUser) {
  // Giving files and objects to another user with fchown takes root's rights.
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to give segments to another user";
  std::string object = "/zeltest-owner-" + std::to_string(getpid());
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  ASSERT_EQ(fchown(fd, kNobody, kNobody), 0);
  close(fd);
  std::string path = dir / "frame";
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  ASSERT_EQ(fchown(fd, kNobody, kNobody), 0);
  close(fd);
  // A System V creator cannot be changed afterwards: make it as nobody.
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  ForkedRun maker = runForked({}, [&] {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    // Mode 0666 lets everyone attach, so a refusal can only come from the check of the creator.
    // The segment stays when its maker exits.
    int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0666);
    if (write(ids[1], &id, sizeof(id)) != sizeof(id)) _exit(4);
  });
  int id = -1;
  ASSERT_EQ(read(ids[0], &id, sizeof(id)), static_cast<ssize_t>(sizeof(id)));
  close(ids[0]);
  close(ids[1]);
  ASSERT_EQ(maker.status, 0);
  ASSERT_GE(id, 0);

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"object", posixDescriptor(4096, object, false, 0)},
      {"file", posixDescriptor(4096, path, true, 0)},
      {"System V", sysVDescriptor(4096, id)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalOf(c.bytes), "invalid shared memory owner 65534");
  }
  // These segments were made without the classes and have no records, so no clean-up of ours would
  // find them.
  shm_unlink(object.c_str());
  shmctl(id, IPC_RMID, nullptr);
}

// Whoever can write the record folder could make us lock, follow or remove
// their files: creation is refused and leaves nothing behind.
TEST_F(SharedMemTest, RefusesRecordFoldersOthersCouldWrite) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<plat::SharedMem>()> create;
    std::string (*recordDir)();
    bool link;
  } cases[] = {
      {"posix, group-writable", [] { return std::make_unique<plat::SharedMemPosix>(4096); },
       plat::SharedMemPosix::recordDir, false},
      {"posix, a link", [] { return std::make_unique<plat::SharedMemPosix>(4096); },
       plat::SharedMemPosix::recordDir, true},
      {"sysv, group-writable", [] { return std::make_unique<plat::SharedMemSysV>(4096); },
       plat::SharedMemSysV::recordDir, false},
      {"sysv, a link", [] { return std::make_unique<plat::SharedMemSysV>(4096); },
       plat::SharedMemSysV::recordDir, true},
  };
  // The link's target is itself a private directory of this user, so that being a link is the sole
  // reason for refusal.
  std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A first creation makes the record folder. Releasing the segment takes its record away again,
    // which leaves the folder empty, as rmdir below needs.
    c.create().reset();
    std::string record = c.recordDir();
    if (c.link) {
      ASSERT_EQ(rmdir(record.c_str()), 0);
      ASSERT_EQ(symlink(elsewhere.c_str(), record.c_str()), 0);
    } else {
      ASSERT_EQ(chmod(record.c_str(), 0770), 0);
    }
    try {
      c.create();
      ADD_FAILURE() << "created";
    } catch (plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()), record + ": permissions are not restrictive enough");
    }
    // The folder is restored because the next case of the same kind begins with a creation that
    // must succeed.
    if (c.link) {
      ASSERT_EQ(unlink(record.c_str()), 0);
      ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
    } else {
      ASSERT_EQ(chmod(record.c_str(), 0700), 0);
    }
  }
}

// A link planted where the next record will be is never followed: at the
// name the record is made under the object made for it is removed again;
// at its final name the link is replaced.
TEST_F(SharedMemTest, RecordFileIsNeverALink) {
  const struct {
    const char* where;
    const char* prefix;  // before the object's name without its slash
    bool refused;
  } cases[] = {{"made under", "/.", true}, {"final", "/", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::string victim = dir / "victim";
    // Removes the file of the previous case, since O_EXCL would fail on it; in the first case
    // there is nothing to remove.
    unlink(victim.c_str());
    int fd = open(victim.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    std::string next;
    {
      // Shows the current serial and is gone before the link is planted, so the next creation
      // takes the number after it.
      plat::SharedMemPosix first(4096);
      next = "zel-" + std::to_string(getpid()) + "-" + std::to_string(first.serial() + 1);
    }
    // For process 1234 and serial 8 the link is named ".zel-1234-8" in the first case and
    // "zel-1234-8" in the second.
    std::string link = plat::SharedMemPosix::recordDir() + c.prefix + next;
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    if (c.refused) {
      EXPECT_THROW(plat::SharedMemPosix(4096), plat::SystemException);
      EXPECT_FALSE(shmObjectExists("/" + next));
      unlink(link.c_str());
    } else {
      plat::SharedMemPosix made(4096);
      EXPECT_EQ(made.name(), "/" + next);
      struct stat st;
      // lstat is needed here: stat would follow a link left in place and report the regular file
      // behind it.
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    struct stat st;
    // Four bytes and mode 0644 mean that the link's target was neither truncated nor given the
    // 0600 of a record.
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

}  // namespace
