// The printer queue requests served by the coprocess's reader on a thread
// over a real socket pair, against queues kept in memory in place of the
// print service.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CoprocessHarness.h"
#include "ScopedAccount.h"
#include "Skip.h"
#include "TempDir.h"
#include "print/RootCoprocessPrinting.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace {

// The session's account: one every Debian system has.
constexpr long kUid = 65534;
// The tables below spell out both values, as in "65534@host" and "allow mine nobody", so a change
// of account here means changing those texts too.
constexpr const char* kUser = "nobody";

struct UriCase {
  const char* uri;
  long uid;
  bool owned;
};
// The head ends at the first slash after "zel:/", and the owner runs from there to the next "@".
// In "zel:/a@b/1000@x/y" the head is "a@b", the owner "1000", and the rest may hold anything. The
// owner must be a whole decimal number: leading zeros and one minus sign pass, while a plus sign,
// a blank, a trailing letter or no digits at all do not. 4294968296 would become 1000 if it were
// cut to 32 bits, so it must be compared at full width.
const UriCase kUris[] = {
    {"zel:/head/1000@rest", 1000, true},
    {"zel:/-/1000@", 1000, true},
    {"zel:/a@b/1000@x/y", 1000, true},
    {"zel:/head/01000@x", 1000, true},
    {"zel:/head/-1@x", -1, true},
    {"zel:/head/4294967295@x", 4294967295L, true},
    {"zel:/head/1000@rest", 1001, false},
    {"zel:/head/2000@rest", 1000, false},
    {"zel:/head/1000", 1000, false},        // no "@"
    {"zel:/1000@rest", 1000, false},        // no head
    {"zel:/head/x/1000@rest", 1000, false}, // the owner is "x/1000"
    {"zel:/head/+1000@x", 1000, false},
    {"zel:/head/ 1000@x", 1000, false},
    {"zel:/head/1000x@x", 1000, false},
    {"zel:/head/@x", 1000, false},
    {"zel:/head/-@x", 1000, false},
    {"zel:/head/4294968296@x", 1000, false},  // 2^32 + 1000
    {"zel:/head/--1000@x", 1000, false},
    {"ipp://h/1000@x", 1000, false},
    {"zel:head/1000@x", 1000, false},
    {"", 1000, false},
};

TEST(RootCoprocessPrinting, DeviceUriOwner) {
  for (const auto& c : kUris) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(print::RootCoprocessPrinting::ownedBy(c.uri, c.uid), c.owned);
  }
}

// The print service's queues in memory; used from the coprocess's thread
// while the test reads them after each reply.
class MemoryQueues : public print::PrintQueues {
 public:
  // ppd holds the contents of the file, not its path.
  struct Queue {
    std::string uri, description, ppd, allowed;
  };
  bool deviceUri(const std::string& queue, std::string& uri) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = queues.find(queue);
    if (it == queues.end()) return false;
    uri = it->second.uri;
    return true;
  }
  std::vector<std::string> deviceUris() override {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> uris;
    for (const auto& [name, q] : queues)
      uris.push_back(q.uri);
    return uris;
  }
  bool add(const std::string& queue, const std::string& description, const std::string& ppd,
           const std::string& uri, const std::string& allowed) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The coprocess hands over a copy that goes after the call: its bytes.
    std::ifstream in(ppd, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // An existing queue is replaced without complaint. The refusal to add over a queue must
    // therefore come from the coprocess, and an add that slipped through would show in calls.
    queues[queue] = {uri, description, bytes.str(), allowed};
    calls.push_back("add " + queue);
    return true;
  }
  bool remove(const std::string& queue) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Recorded before the erase, so that even an attempt to remove a missing queue is seen by the
    // test.
    calls.push_back("remove " + queue);
    return queues.erase(queue) == 1;
  }
  bool setAllowed(const std::string& queue, const std::string& allowed) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("allow " + queue + " " + allowed);
    // operator[] creates the queue if it is missing, so a call for a wrong name would also show as
    // an extra entry.
    queues[queue].allowed = allowed;
    return true;
  }
  bool tidy() override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("tidy");
    return false;  // nothing to tidy: the reply is ok all the same
  }
  // A fixed value that the refusals in the tables do not use. Finding it in a reply shows that the
  // coprocess passed on the status of the queue operation.
  int lastStatus() const override { return 0x0001; }

  std::mutex mutex;
  std::map<std::string, Queue> queues;
  std::vector<std::string> calls;
};

// A field is one length byte and then its bytes: "mine" becomes 4, m, i, n, e. The text must not
// exceed 255 bytes, as a length of 256 would be stored as 0.
std::string str8(const std::string& s) { return std::string(1, char(s.size())) + s; }

// The reply is read as unsigned values, which cannot be -1, so -1 shows that no reply was read.
struct Result {
  int ok = -1;
  int status = -1;
};

class ResultReader : public io::MsgIpc::Reader {
 public:
  explicit ResultReader(io::MsgIpc* channel) {
    setIpc(channel);
    channel->addReader("printerResult", this);
  }
  // Reads the reply in the order it is laid out: one byte for done or not done, then the status as
  // 16 bits.
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    result.ok = in.readU8();
    result.status = in.readU16();
    return true;
  }
  Result result;
};

// The reader is registered before the request is written, so the reply finds it in place. The call
// then waits for that reply, so a test has one request under way at a time and may look at the
// queues once ask returns.
Result ask(io::MsgIpc& channel, const char* request, const std::string& body) {
  ResultReader reader(&channel);
  rdr::OutStreamV4& out = channel.writeMsg(request);
  // The body goes out as raw bytes, without checks on its fields, which lets the cases send
  // messages that are cut short.
  out.writeBytes(body.data(), int(body.size()));
  out.endMsg(true);
  channel.waitForMsg("printerResult");
  return reader.result;
}

// A PPD the session user may read, made once per process; never destroyed,
// so that the removal at exit can still read its name.
const std::string& ppdFile() {
  static const std::string* path = [] {
    char name[] = "/tmp/zel-ppd-test-XXXXXX";
    // mkstemp replaces the X characters in name itself, so name holds the real path from here on.
    const int fd = mkstemp(name);
    const std::string text = "*PPD-Adobe: \"4.3\"\n";
    if (fd >= 0) {
      (void)!write(fd, text.data(), text.size());
      // mkstemp creates the file for its owner alone. When the tests run as root, the session's
      // account could not read it without this wider mode.
      fchmod(fd, 0644);
      close(fd);
    }
    // atexit takes a plain function pointer, so the lambda can capture nothing and asks ppdFile()
    // for the name again.
    atexit([] { unlink(ppdFile().c_str()); });
    return new std::string(name);
  }();
  return *path;
}

std::string addBody(const std::string& queue, const std::string& tail,
                    const std::string& head = "sess", const std::string& allowed = kUser) {
  // The fields follow the order of the request: queue, description, PPD path, URI tail, allowed
  // users, URI head. The head comes last although it stands first in the result: "sess" and
  // "65534@host" become "zel:/sess/65534@host".
  return str8(queue) + str8("desc") + str8(ppdFile()) + str8(tail) + str8(allowed) + str8(head);
}

// Refusals are told apart by status: 0x0403 when the owner or the allowed user does not match the
// session, 0x0507 when the queue name is taken, whoever owns it, and 0x0500 when the request
// cannot be read.
struct RequestCase {
  const char* what;
  const char* request;
  std::string body;
  int ok;
  int status;
  const char* call;  // the queue operation run, or null
};

// Queues before each case: "mine" of kUid, "theirs" of uid 2000.
const std::vector<RequestCase>& requestCases() {
  // Ownership has to be judged on the joined URI, not on the tail alone. With the head "x/2000@y"
  // and the tail "65534@host" the result is "zel:/x/2000@y/65534@host", whose owner is 2000. In
  // the last case the length byte says 9 but only four bytes follow.
  static const std::vector<RequestCase> cases = {
      {"add own", "printerAdd", addBody("new", "65534@host"), 1, 0x0001, "add new"},
      {"add for another uid", "printerAdd", addBody("new", "2000@host"), 0, 0x0403, nullptr},
      {"add over an own queue", "printerAdd", addBody("mine", "65534@host"), 0, 0x0507, nullptr},
      {"add over another's queue", "printerAdd", addBody("theirs", "65534@host"), 0, 0x0507,
       nullptr},
      {"add with a tail naming no owner", "printerAdd", addBody("new", "host"), 0, 0x0403,
       nullptr},
      {"add with a head that moves the owner", "printerAdd",
       addBody("new", "65534@host", "x/2000@y"), 0, 0x0403, nullptr},
      {"remove own", "printerRem", str8("mine"), 1, 0x0001, "remove mine"},
      {"remove another's", "printerRem", str8("theirs"), 0, 0x0403, nullptr},
      {"remove a missing queue", "printerRem", str8("none"), 0, 0x0403, nullptr},
      {"allow on own", "printerSetAllowed", str8("mine") + str8(kUser), 1, 0x0001,
       "allow mine nobody"},
      {"allow nobody on own", "printerSetAllowed", str8("mine") + str8(""), 1, 0x0001,
       "allow mine "},
      {"allow on another's", "printerSetAllowed", str8("theirs") + str8(kUser), 0, 0x0403,
       nullptr},
      // Jobs of a queue go to this session's viewer: no other account may
      // print to it.
      {"add printable by nobody yet", "printerAdd", addBody("new", "65534@host", "sess", ""), 1,
       0x0001, "add new"},
      {"add printable by another account", "printerAdd",
       addBody("new", "65534@host", "sess", "root"), 0, 0x0403, nullptr},
      {"add printable by everyone", "printerAdd", addBody("new", "65534@host", "sess", "all"), 0,
       0x0403, nullptr},
      {"add printable by the account and another", "printerAdd",
       addBody("new", "65534@host", "sess", "nobody,root"), 0, 0x0403, nullptr},
      {"add printable by a name that differs in case", "printerAdd",
       addBody("new", "65534@host", "sess", "Nobody"), 0, 0x0403, nullptr},
      {"allow another account on own", "printerSetAllowed", str8("mine") + str8("root"), 0,
       0x0403, nullptr},
      {"allow everyone on own", "printerSetAllowed", str8("mine") + str8("all"), 0, 0x0403,
       nullptr},
      {"tidy", "printerTidy", "", 1, 0x0001, "tidy"},
      // Requests that cannot be read end only themselves.
      {"add cut short", "printerAdd", str8("new") + str8("desc"), 0, 0x0500, nullptr},
      {"remove without a name", "printerRem", "", 0, 0x0500, nullptr},
      {"allow without users", "printerSetAllowed", str8("mine"), 0, 0x0500, nullptr},
      {"a field longer than its message", "printerRem", "\x09mine", 0, 0x0500, nullptr},
  };
  return cases;
}

void reset(MemoryQueues& q) {
  // The coprocess's thread uses the same object, so the queues and the record of calls are
  // replaced together under the lock.
  std::lock_guard<std::mutex> lock(q.mutex);
  q.queues = {{"mine", {"zel:/sess/65534@host", "", "", ""}},
              {"theirs", {"zel:/sess/2000@host", "", "", ""}}};
  q.calls.clear();
}

void checkCases(io::MsgIpc& channel, MemoryQueues& queues) {
  for (const auto& c : requestCases()) {
    SCOPED_TRACE(c.what);
    reset(queues);
    // The lock must not be held here: the coprocess's thread needs it to carry out the request,
    // and the wait for the reply would not end.
    Result r = ask(channel, c.request, c.body);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    std::lock_guard<std::mutex> lock(queues.mutex);
    if (c.call) {
      // The size is asserted before the first element is read; a failure here leaves the function
      // and skips the remaining cases.
      ASSERT_EQ(queues.calls.size(), 1u);
      EXPECT_EQ(queues.calls[0], c.call);
    } else {
      EXPECT_TRUE(queues.calls.empty());
      // A refused request must leave both queues in place. The size is checked first because the
      // lookup below would insert "theirs" if it were gone.
      EXPECT_EQ(queues.queues.size(), 2u);
      EXPECT_EQ(queues.queues["theirs"].uri, "zel:/sess/2000@host");
    }
  }
}

TEST(RootCoprocessPrinting, OnlyTheSessionUidsQueuesChange) {
  // Declared before cop, and so destroyed after it, because the handler in the coprocess keeps a
  // pointer to it.
  MemoryQueues queues;
  coptest::Coprocess cop([&](io::MsgIpc* c) {
    return coptest::keep<print::RootCoprocessPrinting>(c, kUid, &queues);
  });
  checkCases(cop.channel, queues);
  reset(queues);
  // The table checks only replies and calls, so one accepted add is repeated here to see what
  // arrived: the joined URI, and the PPD as its contents rather than the path that was sent.
  ASSERT_EQ(ask(cop.channel, "printerAdd", addBody("new", "65534@host")).ok, 1);
  std::lock_guard<std::mutex> lock(queues.mutex);
  const MemoryQueues::Queue& q = queues.queues["new"];
  EXPECT_EQ(q.uri, "zel:/sess/65534@host");
  EXPECT_EQ(q.description, "desc");
  EXPECT_EQ(q.ppd, "*PPD-Adobe: \"4.3\"\n");
  EXPECT_EQ(q.allowed, "nobody");
}

// No print service: every request is answered, as not done.
TEST(RootCoprocessPrinting, WithoutAPrintServiceNothingIsDone) {
  print::NoPrintService none;
  coptest::Coprocess cop([&](io::MsgIpc* c) {
    return coptest::keep<print::RootCoprocessPrinting>(c, kUid, &none);
  });
  // The same requests as above, but the answer is 0x0500 throughout, also where the queues in
  // memory lead to success, 0x0403 or 0x0507.
  for (const auto& c : requestCases()) {
    SCOPED_TRACE(c.what);
    Result r = ask(cop.channel, c.request, c.body);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.status, 0x0500);
  }
  // Stopped first, so that the error text covers the whole run: none of these requests may have
  // ended the loop.
  cop.stop();
  EXPECT_EQ(cop.loopError(), "");
}

// An account's queues are capped: the add past the cap is refused with its
// own status and adds nothing; queues of other accounts do not count, and
// one removed makes room again.
TEST(RootCoprocessPrinting, QueuesPerAccountAreCapped) {
  MemoryQueues queues;
  coptest::Coprocess cop([&](io::MsgIpc* c) {
    return coptest::keep<print::RootCoprocessPrinting>(c, kUid, &queues);
  });
  reset(queues);  // "mine" is the account's first
  {
    // The lock lives only in this block. It has to be free again before the next ask, which needs
    // the coprocess's thread to take it.
    std::lock_guard<std::mutex> lock(queues.mutex);
    for (int i = 0; i < 50; ++i)
      queues.queues["other" + std::to_string(i)] = {"zel:/sess/2000@x" + std::to_string(i), "",
                                                    "", ""};
  }
  const size_t cap = print::RootCoprocessPrinting::kMaxQueuesPerAccount;
  // Starts at 2 because "mine" already counts as one. The cap - 1 adds bring the account exactly
  // to the cap, and the last of them must still succeed.
  for (size_t i = 2; i <= cap; ++i) {
    const std::string name = "q" + std::to_string(i);
    Result r = ask(cop.channel, "printerAdd", addBody(name, "65534@t" + std::to_string(i)));
    ASSERT_EQ(r.ok, 1) << name;
  }
  Result r = ask(cop.channel, "printerAdd", addBody("past", "65534@past"));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.status, print::RootCoprocessPrinting::kStatusQueueLimit);
  {
    std::lock_guard<std::mutex> lock(queues.mutex);
    EXPECT_EQ(queues.queues.count("past"), 0u);
    // The cap's own queues, the 50 of uid 2000 made above, and one more.
    EXPECT_EQ(queues.queues.size(), cap + 51);  // with "theirs"
  }
  // The same name and tail that were refused a moment ago are accepted once "mine" is gone, so the
  // refusal came from the number of queues and leaves nothing behind.
  ASSERT_EQ(ask(cop.channel, "printerRem", str8("mine")).ok, 1);
  EXPECT_EQ(ask(cop.channel, "printerAdd", addBody("past", "65534@past")).ok, 1);
}

TEST(RootCoprocessPrinting, RequestsAndRepliesAtEverySplit) {
  // The body of the add below has 57 bytes, 4 + 5 + 25 + 11 + 7 + 5 by field, so k runs from a
  // single byte to just past it. Each k gets new queues and a new coprocess, so nothing left over
  // from one split can affect the next.
  for (size_t k = 1; k < 60; ++k) {
    SCOPED_TRACE(k);
    MemoryQueues queues;
    coptest::Coprocess cop(
        [&](io::MsgIpc* c) {
          return coptest::keep<print::RootCoprocessPrinting>(c, kUid, &queues);
        },
        k, k);
    reset(queues);
    Result r = ask(cop.channel, "printerAdd", addBody("new", "65534@host"));
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.status, 1);
    // A second request on the same channel shows that the first was consumed to its exact end; a
    // byte too many or too few would spoil this one.
    r = ask(cop.channel, "printerRem", str8("theirs"));
    EXPECT_EQ(r.status, 0x0403);
  }
}

}  // namespace

namespace {

struct PpdCase {
  const char* what;
  const char* file;  // in the test's folder
  bool accepted;
};

// The PPD the unprivileged server names is read with its user's rights:
// only a regular file of bounded size that the user may read, never
// through a link, and a FIFO does not stall the coprocess.
TEST(RootCoprocessPrinting, PpdIsReadWithTheUsersRights) {
  zeltest::ScopedAccount user("zelppd");
  if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs root and useradd)";
  zeltest::TempDir dir;
  // The other account must be able to pass through the folder. Otherwise its own files would be
  // unreadable as well, and the refusals would say nothing about the files themselves.
  chmod(dir.path().c_str(), 0755);
  auto make = [&](const std::string& name, const std::string& text, uid_t owner, mode_t mode) {
    const std::string path = dir / name;
    std::ofstream(path) << text;
    EXPECT_EQ(chown(path.c_str(), owner, owner == 0 ? 0 : user.gid()), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
  };
  make("own.ppd", "*PPD-Adobe: \"4.3\"\n", user.uid(), 0600);
  // Root can read this file, so only a read with the user's rights refuses it.
  make("roots.ppd", "secret", 0, 0600);
  // One byte over the bound, with limit.ppd exactly on it, so the pair fixes where files begin to
  // be refused.
  make("big.ppd", std::string(print::RootCoprocessPrinting::kMaxPpdBytes + 1, 'x'), user.uid(),
       0600);
  make("limit.ppd", std::string(print::RootCoprocessPrinting::kMaxPpdBytes, 'x'), user.uid(),
       0600);
  // The target is the user's own file, which is accepted under its own name, so a refusal can only
  // be due to the link.
  ASSERT_EQ(symlink((dir / "own.ppd").c_str(), (dir / "link.ppd").c_str()), 0);
  // lchown changes the owner of the link itself, where chown would follow it to the target.
  lchown((dir / "link.ppd").c_str(), user.uid(), user.gid());
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait without
  // end and the reply would not come.
  ASSERT_EQ(mkfifo((dir / "fifo.ppd").c_str(), 0600), 0);
  ASSERT_EQ(chown((dir / "fifo.ppd").c_str(), user.uid(), user.gid()), 0);
  const PpdCase cases[] = {
      {"the user's own file", "own.ppd", true},
      {"a file of the largest size", "limit.ppd", true},
      {"a file the user may not read", "roots.ppd", false},
      {"a file too large", "big.ppd", false},
      {"a link to the user's file", "link.ppd", false},
      {"a FIFO", "fifo.ppd", false},
      {"a missing file", "none.ppd", false},
      {"a device", "/dev/zero", false},
      {"a folder", "/tmp", false},
  };
  MemoryQueues queues;
  const long uid = long(user.uid());
  coptest::Coprocess cop([&](io::MsgIpc* c) {
    return coptest::keep<print::RootCoprocessPrinting>(c, uid, &queues);
  });
  // The owner in the tail is the session's own uid, and the allowed user below is its name, so the
  // file is left as the only thing that decides a case.
  const std::string tail = std::to_string(uid) + "@host";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(queues);
    // A name that starts with a slash is used as it is, which brings in the device and the folder
    // from outside the test's own folder.
    const std::string path = c.file[0] == '/' ? c.file : dir / c.file;
    // The last field is the URI head, so the queue's URI here begins with "zel:/PDF/" followed by
    // the uid.
    const std::string body = str8("new") + str8("desc") + str8(path) + str8(tail) + str8(user.name()) +
                             str8("PDF");
    Result r = ask(cop.channel, "printerAdd", body);
    EXPECT_EQ(r.ok, c.accepted ? 1 : 0);
    EXPECT_EQ(r.status, c.accepted ? 0x0001 : 0x0500);
    std::lock_guard<std::mutex> lock(queues.mutex);
    EXPECT_EQ(queues.queues.count("new"), c.accepted ? 1u : 0u);
    if (c.accepted) {
      // The test reads the source file itself and compares all bytes. For limit.ppd this shows
      // that a file of the largest size arrives whole and is not cut.
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(queues.queues["new"].ppd, bytes.str());
    }
  }
  // No copy is left behind.
  cop.stop();
}

}  // namespace
