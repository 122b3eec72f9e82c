// The queues of viewer printers against a real cupsd that the tests start
// with folders of their own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CoprocessHarness.h"
#include "OpsOnLoop.h"
#include "ScopedAccount.h"
#include "Skip.h"
#include "TestCupsd.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "plat/Exception.h"
#include "print/AddRemPrinter.h"
#include "print/CupsApi.h"
#include "print/RootCoprocessPrinting.h"

namespace {

constexpr const char* kBackend = "#!/bin/sh\nexit 0\n";

// Runtime folders of a path component of this process's own, so that the
// tidy's walk over every user's folders meets only this test's.
std::string appComponent() {
  static const std::string name = "zelprt" + std::to_string(getpid());
  return name;
}

class CupsQueues : public testing::Test {
 protected:
  void SetUp() override {
    cupsd_ = printtest::TestCupsd::start(why_);
    if (!cupsd_) return;
    cupsd_->useFromThisProcess();
    cupsd_->installBackend("zel", kBackend, 0700);
    os::setAppInfo("zelprinttest", "zel", appComponent().c_str(), nullptr, nullptr);
  }
  void TearDown() override {
    for (const std::string& d : made_)
      std::filesystem::remove_all(d);
  }

  // The runtime folder of uid, made with the owner given.
  std::string runtimeDir(uid_t uid, uid_t owner) {
    const std::string dir = os::getRuntimeDir(std::to_string(uid).c_str()).str();
    mkdir(dir.c_str(), 0700);
    EXPECT_EQ(chown(dir.c_str(), owner, 0), 0);
    made_.push_back(dir);
    return dir;
  }

  // A unix socket at path, listening while the result is open.
  static int listenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
  }
  // A socket file nobody listens on.
  static void staleSocketAt(const std::string& path) { close(listenAt(path)); }

  std::string lpstat(const std::string& args) {
    std::string out;
    cupsd_->run("lpstat " + args, &out);
    return out;
  }

  std::unique_ptr<printtest::TestCupsd> cupsd_;
  std::string why_;  // why there is none
  std::vector<std::string> made_;
};

#define NEED_CUPSD() \
  if (!cupsd_) ZEL_SKIP_MISSING() << why_

TEST_F(CupsQueues, FixtureRunsItsOwnServer) {
  NEED_CUPSD();
  std::string out;
  EXPECT_EQ(cupsd_->run("lpstat -r", &out), 0) << out;
  EXPECT_NE(out.find("scheduler is running"), std::string::npos) << out;
  struct stat st;
  ASSERT_EQ(stat((cupsd_->backendDir() + "/zel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  cupsd_->installBackend("other", kBackend, 0755, 1, 1);
  ASSERT_EQ(stat((cupsd_->backendDir() + "/other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(cupsd_->socketPath().rfind("/tmp/", 0), 0u);
}

TEST_F(CupsQueues, AddReadBackAllowAndRemove) {
  NEED_CUPSD();
  print::AddRemPrinterDirect direct;
  const std::string id = std::to_string(geteuid()) + "@tagA";
  ASSERT_TRUE(direct.printerAdd("zq1", "Viewer printer [1]", "", id, "alice", "PDF"))
      << cupsd_->errorLog();
  EXPECT_EQ(direct.lastStatus, 0u) << cups::ippErrorString(int(direct.lastStatus));
  EXPECT_EQ(direct.added(), std::set<std::string>{"zq1"});
  EXPECT_EQ(cups::printerDeviceUri("zq1").value_or("none"), "zel:/PDF/" + id);
  std::string l = lpstat("-l -p zq1");
  EXPECT_NE(l.find("Users allowed:\n\t\talice"), std::string::npos) << l;
  EXPECT_NE(l.find("Viewer printer [1]"), std::string::npos) << l;

  ASSERT_TRUE(direct.printerSetAllowed("zq1", "bob"));
  EXPECT_EQ(direct.lastStatus, 0u);
  l = lpstat("-l -p zq1");
  EXPECT_NE(l.find("Users allowed:\n\t\tbob"), std::string::npos) << l;

  ASSERT_TRUE(direct.printerRem("zq1"));
  EXPECT_EQ(direct.lastStatus, 0u);
  EXPECT_FALSE(cups::printerDeviceUri("zq1"));
  EXPECT_TRUE(direct.added().empty());
  // Removing what is not there: answered, with an error status.
  ASSERT_TRUE(direct.printerRem("zq1"));
  EXPECT_NE(direct.lastStatus, 0u);
}

TEST_F(CupsQueues, RefusedQueueIsAnsweredWithItsStatus) {
  NEED_CUPSD();
  print::AddRemPrinterDirect direct;
  // No back-end for the scheme: the print service refuses the queue.
  unlink((cupsd_->backendDir() + "/zel").c_str());
  ASSERT_TRUE(direct.printerAdd("zq2", "", "", "0@t", "root", "PDF"));
  EXPECT_NE(direct.lastStatus, 0u);
  EXPECT_FALSE(cups::printerDeviceUri("zq2"));
}

TEST_F(CupsQueues, UnreachableServiceIsNotAnswered) {
  NEED_CUPSD();
  // libcups reads CUPS_SERVER once per thread: a new thread sees the change.
  setenv("CUPS_SERVER", (cupsd_->dir() + "/nosuch.sock").c_str(), 1);
  bool ok = true;
  uint32_t status = 0;
  std::thread([&] {
    print::AddRemPrinterDirect direct;
    ok = direct.printerAdd("zq3", "", "", "0@t", "root", "PDF");
    status = direct.lastStatus;
  }).join();
  cupsd_->useFromThisProcess();
  EXPECT_FALSE(ok);
  EXPECT_NE(status, 0u);
}

TEST_F(CupsQueues, DestructionRemovesTheQueuesAdded) {
  NEED_CUPSD();
  {
    print::AddRemPrinterDirect direct;
    ASSERT_TRUE(direct.printerAdd("zq4", "", "", "0@t4", "root", "PS"));
    ASSERT_TRUE(direct.printerAdd("zq5", "", "", "0@t5", "root", "PS"));
    ASSERT_TRUE(direct.printerRem("zq5"));
    ASSERT_TRUE(direct.printerAdd("zq6", "", "", "0@t6", "root", "PS"));
  }
  EXPECT_FALSE(cups::printerDeviceUri("zq4"));
  EXPECT_FALSE(cups::printerDeviceUri("zq6"));
}

TEST_F(CupsQueues, TidyRemovesOnlyQueuesOfEndpointsThatAreGone) {
  NEED_CUPSD();
  zeltest::ScopedAccount other("zelprt");
  if (!other.ok()) ZEL_SKIP_MISSING() << "no test account (needs root and useradd)";
  const uid_t me = geteuid();
  const uid_t them = other.uid();
  cupsd_->installBackend("other", kBackend, 0700);
  const std::string mine = runtimeDir(me, me);
  const std::string theirs = runtimeDir(them, them);
  const std::string outside =
      (std::filesystem::path(mine).parent_path() / ("zelprt-outside" + std::to_string(getpid())))
          .string();
  mkdir(outside.c_str(), 0700);
  made_.push_back(outside);

  const int live = listenAt(mine + "/print.live");
  staleSocketAt(mine + "/print.dead");
  staleSocketAt(theirs + "/print.dead");
  // The tidy deletes no link (not even one to a stale socket) and no other
  // kind of file.
  staleSocketAt(outside + "/victim");
  ASSERT_EQ(symlink((outside + "/victim").c_str(), (theirs + "/print.link").c_str()), 0);
  std::ofstream(theirs + "/print.file") << "keep";

  print::AddRemPrinterDirect direct;
  struct Queue {
    const char* name;
    std::string id;
    const char* format;
    bool stays;
  };
  const std::vector<Queue> queues = {
      {"zt_live", std::to_string(me) + "@live", "PDF", true},
      {"zt_dead", std::to_string(me) + "@dead", "PDF", false},
      {"zt_theirs", std::to_string(them) + "@dead", "PS", false},
      {"zt_link", std::to_string(them) + "@link", "PS", false},
      {"zt_file", std::to_string(them) + "@file", "PS", false},
      {"zt_nonnum", "abc@dead", "PDF", true},
      {"zt_notag", std::to_string(me) + "@", "PDF", true},
  };
  for (const Queue& q : queues)
    ASSERT_TRUE(direct.printerAdd(q.name, "", "", q.id, "root", q.format)) << q.name;
  // A queue of another scheme is never touched.
  std::string out;
  ASSERT_EQ(
      cupsd_->run("lpadmin -p zt_other -v other:/PDF/" + std::to_string(me) + "@dead -E", &out), 0)
      << out;

  direct.printerTidy();
  for (const Queue& q : queues) {
    SCOPED_TRACE(q.name);
    EXPECT_EQ(bool(cups::printerDeviceUri(q.name)), q.stays);
  }
  EXPECT_TRUE(cups::printerDeviceUri("zt_other"));
  struct stat st;
  EXPECT_EQ(lstat((mine + "/print.live").c_str(), &st), 0);
  EXPECT_NE(lstat((mine + "/print.dead").c_str(), &st), 0);
  EXPECT_NE(lstat((theirs + "/print.dead").c_str(), &st), 0);
  EXPECT_EQ(lstat((theirs + "/print.link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(lstat((outside + "/victim").c_str(), &st), 0);
  EXPECT_EQ(lstat((theirs + "/print.file").c_str(), &st), 0);
  close(live);
}

TEST_F(CupsQueues, TidyLeavesFoldersTheUidDoesNotOwn) {
  NEED_CUPSD();
  zeltest::ScopedAccount other("zelprt");
  if (!other.ok()) ZEL_SKIP_MISSING() << "no test account (needs root and useradd)";
  // The uid's folder belongs to root: nothing in it is the uid's to lose.
  const std::string dir = runtimeDir(other.uid(), 0);
  staleSocketAt(dir + "/print.dead");
  print::AddRemPrinterDirect direct;
  ASSERT_TRUE(
      direct.printerAdd("zt_a", "", "", std::to_string(other.uid()) + "@dead", "root", "PDF"));
  direct.printerTidy();
  EXPECT_FALSE(cups::printerDeviceUri("zt_a"));
  struct stat st;
  EXPECT_EQ(lstat((dir + "/print.dead").c_str(), &st), 0);
}

// The begin... forms answer on the loop, in the order asked, and the loop
// is served meanwhile.
TEST_F(CupsQueues, LoopOperationsAnswerOnTheLoopInOrder) {
  NEED_CUPSD();
  io::FdSelectManager loop(true);
  print::AddRemPrinterDirect direct;
  std::vector<std::string> answers;
  const auto loopThread = std::this_thread::get_id();
  auto note = [&](const char* what) {
    return [&, what](bool ok, uint32_t status, std::exception_ptr error) {
      EXPECT_EQ(std::this_thread::get_id(), loopThread);
      // The tidy has no status of its own.
      const bool tidy = strcmp(what, "tidy") == 0;
      answers.push_back(std::string(what) + (ok ? " ok" : " failed") +
                        (tidy ? "" : " " + std::to_string(status)) + (error ? " error" : ""));
    };
  };
  auto a = direct.beginAdd("zl1", "", "", "0@l1", "root", "PDF", note("add"));
  auto b = direct.beginSetAllowed("zl1", "bob", note("allow"));
  auto c = direct.beginRem("zl1", note("rem"));
  auto cancelled = direct.beginRem("zl1", note("cancelled"));
  cancelled.reset();
  auto d = direct.beginTidy(note("tidy"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answers.size() < 4 && std::chrono::steady_clock::now() < deadline)
    loop.processEvents(100);
  // The cancelled removal still runs (before the tidy); only its answer goes.
  while (loop.processEvents(0)) {
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"add ok 0", "allow ok 0", "rem ok 0", "tidy ok"}));
  EXPECT_FALSE(cups::printerDeviceUri("zl1"));
}

// Two loops, as two server cores have: an operation begun on the second is
// answered there while the first, whose operation went before, is not run.
TEST_F(CupsQueues, EachLoopGetsItsOwnAnswers) {
  NEED_CUPSD();
  print::AddRemPrinterDirect direct;
  io::FdSelectManager first(true);
  std::vector<std::string> firstAnswers, secondAnswers;
  auto tidy = direct.beginTidy(
      [&](bool, uint32_t, std::exception_ptr) { firstAnswers.push_back("tidy"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  {
    io::FdSelectManager second(true);
    auto add = direct.beginAdd("zl2", "", "", "0@l2", "root", "PDF",
                               [&](bool ok, uint32_t status, std::exception_ptr error) {
                                 secondAnswers.push_back(std::string(ok ? "ok " : "failed ") +
                                                         std::to_string(status) +
                                                         (error ? " error" : ""));
                               });
    while (secondAnswers.empty() && std::chrono::steady_clock::now() < deadline)
      second.processEvents(100);
    EXPECT_EQ(secondAnswers, std::vector<std::string>{"ok 0"});
  }
  EXPECT_TRUE(cups::printerDeviceUri("zl2"));
  while (firstAnswers.empty() && std::chrono::steady_clock::now() < deadline)
    first.processEvents(100);
  EXPECT_EQ(firstAnswers, std::vector<std::string>{"tidy"});
  EXPECT_TRUE(direct.printerRem("zl2"));
}

// An operation the print service does not answer ends with an error once
// the bound has passed; a later one is still served.
TEST_F(CupsQueues, UnansweredOperationEndsWithAnError) {
  NEED_CUPSD();
  print::AddRemPrinterDirect direct;
  io::FdSelectManager loop(true);
  const int bound = print::AddRemPrinter::answerBoundMs();
  print::AddRemPrinter::setAnswerBoundMsForTests(500);
  ASSERT_EQ(kill(cupsd_->pid(), SIGSTOP), 0);
  std::vector<std::string> answers;
  auto note = [&](bool ok, uint32_t, std::exception_ptr error) {
    std::string what = ok ? "ok" : "failed";
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (plat::Exception& e) {
        what += std::string(": ") + e.str();
      }
    }
    answers.push_back(what);
  };
  auto add = direct.beginAdd("zl3", "", "", "0@l3", "root", "PDF", note);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answers.empty() && std::chrono::steady_clock::now() < deadline)
    loop.processEvents(100);
  kill(cupsd_->pid(), SIGCONT);
  print::AddRemPrinter::setAnswerBoundMsForTests(bound);
  EXPECT_EQ(answers,
            std::vector<std::string>{"failed: No answer from the print service within 500 ms"});
  // The late answer is not told; the next operation is answered.
  auto rem = direct.beginRem("zl3", note);
  while (answers.size() < 2 && std::chrono::steady_clock::now() < deadline)
    loop.processEvents(100);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], "ok");
}

// Through the root coprocess's reader, with the print service behind it.
TEST_F(CupsQueues, CoprocessFormReachesTheService) {
  NEED_CUPSD();
  const long uid = long(geteuid());
  coptest::Coprocess cop(
      [&](io::MsgIpc* c) { return coptest::keep<print::RootCoprocessPrinting>(c, uid); });
  cop.channel.setPaused(false);
  print::AddRemPrinterIpc ipc(&cop.channel);
  using printtest::Done;
  auto add = [&](const char* queue, const std::string& id, const char* allowed) {
    return printtest::onLoop(cop.loop, [&](Done d) {
      return ipc.beginAdd(queue, queue == std::string("zi1") ? "through the coprocess" : "", "", id,
                          allowed, "PDF", d);
    });
  };
  auto setAllowed = [&](const char* allowed) {
    return printtest::onLoop(cop.loop,
                             [&](Done d) { return ipc.beginSetAllowed("zi1", allowed, d); });
  };
  // The queue's notification socket listens: the tidy keeps it.
  const int live = listenAt(runtimeDir(uid_t(uid), uid_t(uid)) + "/print.ipc");
  const std::string id = std::to_string(uid) + "@ipc";
  printtest::Answer a = add("zi1", id, "");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(cups::printerDeviceUri("zi1").value_or("none"), "zel:/PDF/" + id);
  // Another uid's queue, or one another account may print to: refused by
  // the coprocess.
  a = add("zi2", std::to_string(uid + 1) + "@x", "root");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, 0x403u);
  a = add("zi2", id + "2", "alice");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, 0x403u);
  EXPECT_FALSE(cups::printerDeviceUri("zi2"));
  // An existing queue is not replaced.
  a = add("zi1", id, "root");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, 0x507u);
  a = setAllowed("carol");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, 0x403u);
  EXPECT_EQ(lpstat("-l -p zi1").find("carol"), std::string::npos);
  a = setAllowed("root");
  ASSERT_TRUE(a.ok);
  EXPECT_NE(lpstat("-l -p zi1").find("Users allowed:\n\t\troot"), std::string::npos)
      << lpstat("-l -p zi1");
  a = printtest::onLoop(cop.loop, [&](Done d) { return ipc.beginTidy(d); });
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(cups::printerDeviceUri("zi1"));
  a = printtest::onLoop(cop.loop, [&](Done d) { return ipc.beginRem("zi1", d); });
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.status, 0u);
  EXPECT_FALSE(cups::printerDeviceUri("zi1"));
  close(live);
}

}  // namespace

namespace {

// A job through a queue of ours reaches the back-end the test installed,
// run as root by cupsd with the queue's device URI.
TEST_F(CupsQueues, PrintFileReachesTheBackEnd) {
  NEED_CUPSD();
  const std::string seen = cupsd_->dir() + "/seen";
  const std::string job = cupsd_->dir() + "/job.out";
  cupsd_->installBackend("zel",
                         "#!/bin/sh\n"
                         "[ $# -eq 0 ] && exit 0\n"
                         "echo \"$DEVICE_URI $(id -u)\" > '" +
                             seen +
                             ".tmp'\n"
                             "cat \"${6:--}\" > '" +
                             job +
                             "'\n"
                             "mv '" +
                             seen + ".tmp' '" + seen + "'\n",
                         0700);
  print::AddRemPrinterDirect direct;
  ASSERT_TRUE(direct.printerAdd("zj1", "", "", "0@job", "root", "PS"));
  ASSERT_TRUE(direct.printerAdd("zj2", "", "", "0@job2", "root", "PS"));
  std::string out;
  ASSERT_EQ(cupsd_->run("cupsenable zj1 && cupsaccept zj1", &out), 0) << out;

  {
    cups::Dests dests;
    EXPECT_NE(dests.find("zj1"), nullptr);
    EXPECT_EQ(dests.find("nosuch"), nullptr);
    EXPECT_FALSE(dests.defaultName());
    EXPECT_TRUE(dests.defaultOrFirstName());
    cups::setDefaultDest(dests, "ZJ2");
    EXPECT_EQ(dests.defaultName().value_or("none"), "zj2");
    cups::setDefaultDest(dests, "zj1");
    EXPECT_EQ(dests.defaultName().value_or("none"), "zj1");
    EXPECT_EQ(dests.defaultOrFirstName().value_or("none"), "zj1");
  }

  EXPECT_THROW(cups::printFile("nosuch", "/etc/hostname", "title", nullptr, false),
               cups::PrintFailed);
  const std::string file = cupsd_->dir() + "/in.txt";
  std::ofstream(file) << "hello printer\n";
  cups::printFile("zj1", file, "a job", "application/octet-stream", false);
  // The back-end runs in its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat st;
  while (stat(seen.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream s(seen);
  std::string line;
  std::getline(s, line);
  EXPECT_EQ(line, "zel:/PS/0@job 0") << cupsd_->errorLog();
  std::ifstream j(job);
  std::string data((std::istreambuf_iterator<char>(j)), std::istreambuf_iterator<char>());
  EXPECT_EQ(data, "hello printer\n");
}

// The queues made here need CUPS to authenticate the local user by the
// socket's peer credentials: another account naming the queue's user with
// "lp -U" is refused, and so is its own name; the queue's user prints.
TEST_F(CupsQueues, AJobUnderAnotherAccountsNameIsRefused) {
  NEED_CUPSD();
  zeltest::ScopedAccount victim("zelvic"), attacker("zelatk");
  if (!victim.ok() || !attacker.ok()) ZEL_SKIP_MISSING() << "no test accounts (needs useradd)";
  const std::string seen = cupsd_->dir() + "/seen";
  cupsd_->installBackend("zel",
                         "#!/bin/sh\n"
                         "[ $# -eq 0 ] && exit 0\n"
                         "echo \"$2\" >> '" +
                             seen + "'\n",
                         0700);
  print::AddRemPrinterDirect direct;
  ASSERT_TRUE(direct.printerAdd("zv1", "", "", std::to_string(victim.uid()) + "@v", victim.name(),
                                "PS"));
  EXPECT_EQ(direct.lastStatus, 0u) << cups::ippErrorString(int(direct.lastStatus));
  std::string out;
  const std::string file = cupsd_->dir() + "/doc.txt";
  std::ofstream(file) << "for the victim's viewer\n";
  chmod(file.c_str(), 0644);

  struct Case {
    const char* what;
    const zeltest::ScopedAccount* as;
    std::string args;
    bool accepted;
  };
  const Case cases[] = {
      {"another account naming the queue's user", &attacker, "-U " + victim.name(), false},
      {"another account as itself", &attacker, "", false},
      {"the queue's user", &victim, "", true},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No terminal: a password prompt fails at once instead of waiting.
    const int status = cupsd_->run("runuser -u " + c.as->name() + " -- setsid -w lp " + c.args +
                                       " -d zv1 '" + file + "' </dev/null",
                                   &out);
    EXPECT_EQ(status == 0, c.accepted) << out << cupsd_->errorLog();
    if (status == 0) accepted++;
  }
  // Only the queue's user's job reaches the back-end, as that user's.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string lines;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream s(seen);
    lines.assign((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    if (std::count(lines.begin(), lines.end(), '\n') >= accepted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(lines, victim.name() + "\n") << cupsd_->errorLog();
  EXPECT_EQ(lpstat("-o zv1"), "");
}

}  // namespace

namespace {

// A server also at libcups's default socket: a process with no
// CUPS_SERVER, as the root coprocess runs, reaches it.
TEST(TestCupsd, DefaultSocketForAClearedEnvironment) {
  std::string why;
  printtest::TestCupsd::Options options;
  options.defaultSocket = true;
  auto cupsd = printtest::TestCupsd::start(options, why);
  if (!cupsd) ZEL_SKIP_MISSING() << why;
  std::string out;
  EXPECT_EQ(cupsd->run("env -u CUPS_SERVER lpstat -r", &out), 0) << out;
  EXPECT_NE(out.find("scheduler is running"), std::string::npos) << out;
  cupsd.reset();
  struct stat st;
  EXPECT_NE(lstat("/run/cups/cups.sock", &st), 0);
}

}  // namespace
