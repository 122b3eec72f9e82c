// The file-operations program as its starter sees it: its command line, and
// a session over a real channel with the program started through the launch
// machinery (as root: switched to nobody by its own set-uid helper mode).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "ChildRun.h"
#include "RunnableAs.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "os/LaunchProcess.h"
#include "plat/Time.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

constexpr uid_t kNobody = 65534;

// Runs the program with the arguments, standard output and error
// collected; as asUid when set (groups, gid and uid dropped first). keepFd:
// a descriptor the program inherits.
ForkedRun runProgram(const std::string& program, const std::vector<std::string>& args,
                     std::optional<uid_t> asUid = std::nullopt, int keepFd = -1) {
  return runForked({1, 2}, [&] {
    if (asUid && (setgroups(0, nullptr) != 0 || setgid(gid_t(*asUid)) != 0 || setuid(*asUid) != 0))
      _exit(97);
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(98);
  });
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(FopsHelperCommandLine, RefusalsAndStartUpFailures) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string fd = std::to_string(pair[1]);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string text;  // in the output
  };
  const Case cases[] = {
      {"no arguments", {}, "This program is not intended to be run directly."},
      {"set-uid helper without uid", {"-setuidhelper"}, "setuidhelper: missing argument"},
      {"set-uid helper without command",
       {"-setuidhelper", "65534"},
       "setuidhelper: missing argument"},
      // Connecting to a socket path sends standard error to the launch
      // pipe's debug log (/dev/null without -lppDebug): only the status.
      {"pipe that does not exist", {"/nonexistent/zel-pipe"}, ""},
      {"hash without its value",
       {"-hash"},
       "Error contacting server: -hash argument bad or missing"},
      {"no pipe name", {"-lppDebug"}, "Error contacting server: Bad command-line"},
      {"relative shared root", {fd, "FopsDir=relative/dir"}, "isAbsolutePath(rootDir)"},
      {"not a parameter", {fd, "NoSuchParameter=1"}, "NoSuchParameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForkedRun r = runProgram(ZEL_FOPSHELPER, c.args, std::nullopt, pair[1]);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << r.out;
  }
  close(pair[0]);
  close(pair[1]);
}

// The program's own set-uid helper mode running a shell that prints what it
// became.
TEST(FopsHelperCommandLine, SetuidHelperMode) {
  if (geteuid() != 0 || getuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  const zeltest::RunnableBy program(kNobody, ZEL_FOPSHELPER);
  if (program.path().empty()) ZEL_SKIP_MISSING() << "nobody cannot run " << ZEL_FOPSHELPER;
  const std::string report =
      "echo USER=$USER LOGNAME=$LOGNAME LOGIN=$LOGIN HOME=$HOME SHELL=$SHELL; echo cwd=$(pwd); "
      "grep -E '^(Uid|Gid):' /proc/$$/status";
  struct passwd* pw = getpwuid(kNobody);
  ASSERT_NE(pw, nullptr);
  const std::string name = pw->pw_name, home = pw->pw_dir;
  const std::string shell = *pw->pw_shell ? pw->pw_shell : "/bin/sh";
  const std::string nobody = std::to_string(kNobody), gid = std::to_string(pw->pw_gid);
  uid_t unknown = 4000000;
  while (getpwuid(unknown))
    unknown++;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<uid_t> caller;  // not root
    int status;
    std::vector<std::string> texts;  // in the output
    bool ran;                        // the shell ran
  };
  const Case cases[] = {
      {"to nobody",
       {"-setuidhelper", nobody, "/bin/sh", "-c", report},
       std::nullopt,
       0,
       {"USER=" + name + " LOGNAME=" + name + " LOGIN=" + name + " HOME=" + home +
            " SHELL=" + shell,
        "cwd=" + std::string(access(home.c_str(), X_OK) == 0 ? home : "/"),
        "Uid:\t" + nobody + "\t" + nobody + "\t" + nobody + "\t",
        "Gid:\t" + gid + "\t" + gid + "\t"},
       true},
      {"unknown uid",
       {"-setuidhelper", std::to_string(unknown), "/bin/sh", "-c", report},
       std::nullopt,
       1,
       {"account not found"},
       false},
      {"caller not root",
       {"-setuidhelper", "0", "/bin/sh", "-c", report},
       kNobody,
       1,
       {"setuidhelper: not started by root"},
       false},
      {"no command",
       {"-setuidhelper", nobody},
       std::nullopt,
       1,
       {"setuidhelper: missing argument"},
       false},
      {"command missing",
       {"-setuidhelper", nobody, "/no/such/program"},
       std::nullopt,
       1,
       {"execv(/no/such/program)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForkedRun r = runProgram(program.path(), c.args, c.caller);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& t : c.texts)
      EXPECT_TRUE(contains(r.out, t)) << t << "\n" << r.out;
    EXPECT_EQ(contains(r.out, "cwd="), c.ran) << r.out;
  }
}

// An account of the test's own, without a home, removed at the end.
class TestAccount {
 public:
  TestAccount() {
    uid_t uid = 63000 + uid_t(getpid() % 2000);
    while (getpwuid(uid))
      uid++;
    name_ = "zelfo" + std::to_string(uid);
    const std::string cmd = "useradd -M -N -g 65534 -u " + std::to_string(uid) +
                            " -d /nonexistent -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    // Parallel test programs may hold the account files' lock for a moment.
    for (int attempt = 0; attempt < 20 && !uid_; attempt++) {
      if (system(cmd.c_str()) == 0)
        uid_ = uid;
      else
        usleep(100000);
    }
  }
  ~TestAccount() {
    if (!uid_) return;
    const std::string cmd = "userdel " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && system(cmd.c_str()) != 0; attempt++)
      usleep(100000);
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  bool ok() const { return uid_ != 0; }
  uid_t uid() const { return uid_; }

 private:
  std::string name_;
  uid_t uid_ = 0;
};

// Copies installed set-uid or set-gid root by mistake, in a folder only root
// may change: started by another account, each refuses before it does
// anything, instead of doing that account's file work with root's rights.
TEST(FopsHelperCommandLine, SetuidOrSetgidCopyRefusesToStart) {
  if (geteuid() != 0 || getuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  TestAccount account;
  if (!account.ok()) ZEL_SKIP_MISSING() << "useradd could not make a test account";
  zeltest::TrustedDir dir("zel-setuid-fops");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t mode;
    bool channel;  // given a launch channel
  };
  const Case cases[] = {
      {"set-uid, no arguments", 04755, false},
      {"set-uid, with a channel", 04755, true},
      {"set-gid, with a channel", 02755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = dir / "zelfopshelper";
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    ASSERT_TRUE(std::filesystem::copy_file(ZEL_FOPSHELPER, copy, ec)) << ec.message();
    ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(copy.c_str(), c.mode), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The program reads the end at once, should it ever get that far.
    ASSERT_EQ(shutdown(pair[0], SHUT_WR), 0);
    std::vector<std::string> args;
    if (c.channel) args.push_back(std::to_string(pair[1]));
    ForkedRun r = runProgram(copy, args, account.uid(), pair[1]);
    close(pair[1]);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out,
                         "zelfopshelper: real and effective ids differ; refusing to run "
                         "set-uid or set-gid"))
        << r.out;
    char byte;
    EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), 0) << "the program wrote to its channel";
    close(pair[0]);
  }
}

// --- The starter's end of the channel ---------------------------------------

struct FopsMsg {
  std::string type;
  std::string body;
};

// Viewer-side encoding of the requests, by hand.
class Body {
 public:
  Body& u8(uint8_t v) { return put(&v, 1); }
  Body& u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      u8(uint8_t(v >> s));
    return *this;
  }
  Body& u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    return u32(uint32_t(v));
  }
  Body& str8(const std::string& s) {
    u8(uint8_t(s.size()));
    return put(s.data(), s.size());
  }
  Body& str32(const std::string& s) {
    u32(uint32_t(s.size()));
    return put(s.data(), s.size());
  }
  Body& id(uint32_t first) { return u32(first).u32(0); }
  // A plain file's entry without attributes.
  Body& entry(const std::string& name, uint64_t size) {
    return str32(name).u64(size).u64(0).u64(0).u64(0).u32(0).u8(0);
  }
  Body& put(const void* bytes, size_t n) {
    data.append(static_cast<const char*>(bytes), n);
    return *this;
  }
  std::string data;
};

struct Entry {
  std::string name;
  uint64_t size = 0;
  uint32_t flags = 0;
};

Entry readEntry(rdr::InStream& in) {
  Entry e;
  e.name = in.readString32(1024).str();
  e.size = in.readU64();
  in.skip(24);
  e.flags = in.readU32();
  for (int n = in.readU8(); n > 0; n--) {
    in.readString8();
    in.skip(in.readU16());
  }
  return e;
}

struct ErrorPair {
  std::string text, type;
};

ErrorPair readError(rdr::InStream& in) {
  ErrorPair e;
  e.text = in.readString8().str();
  e.type = in.readString8().str();
  return e;
}

struct LogLine {
  int level;
  std::string source, text;
};

struct TransferComplete {
  uint32_t first;
  uint8_t toDevice;
  std::string path;
  uint64_t size;
};

// A real channel to the program: what it sends is collected per message
// name; requests go out as "fops" messages.
class Starter : public io::MsgIpc::Callback, public io::MsgIpc::Reader {
 public:
  Starter() {
    for (const char* name : {"fops", "fopsNotification", "fopsTransferComplete", "logMsg"})
      ipc_.addReader(name, this);
    setIpc(&ipc_);
  }
  ~Starter() override { ipc_.close(false); }

  void attach(io::Io* io) {
    ipc_.ioAccept(io::IoPtr(io));
    rdr::OutStreamV4& out = ipc_.writeMsg("setLogLevel");
    out.writeU32(200);
    out.endMsg(true);
  }
  void send(const char* type, const Body& body = Body()) {
    rdr::OutStreamV4& out = ipc_.writeMsg("fops");
    out.writeString8(type);
    out.writeBytes(body.data.data(), int(body.data.size()));
    out.endMsg(true);
  }
  void close() { ipc_.close(false); }

  // Runs the loop until done or about ten seconds have passed.
  bool runUntil(const std::function<bool()>& done) {
    const int64_t deadline = plat::monoTime() + 10 * 10000000LL;
    while (!done()) {
      if (plat::monoTime() > deadline) return false;
      io::FdSelectManager::mainInstance().processEvents(50);
    }
    return true;
  }
  // The next fops message of the program, which must be of that type.
  FopsMsg next(const std::string& type) {
    if (!runUntil([&] { return !fops.empty() || closed_; }) || fops.empty()) {
      ADD_FAILURE() << "no " << type << (closed_ ? ": channel closed" : "");
      return {};
    }
    FopsMsg m = fops.front();
    fops.pop_front();
    EXPECT_EQ(m.type, type);
    return m;
  }
  bool logged(const std::string& source, const std::string& text) {
    return runUntil([&] {
      for (const LogLine& l : logs) {
        if (l.source == source && contains(l.text, text)) return true;
      }
      return false;
    });
  }

  std::deque<FopsMsg> fops;
  std::vector<int> notifications;
  std::vector<TransferComplete> completions;
  std::vector<LogLine> logs;
  bool closed_ = false;

 private:
  void closed(io::MsgIpc*) override { closed_ = true; }
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    rdr::MemInStream m(body.data(), body.size());
    const std::string n = name;
    if (n == "fops") {
      FopsMsg f;
      f.type = m.readString8().str();
      f.body = body.substr(1 + f.type.size());
      fops.push_back(f);
    } else if (n == "fopsNotification") {
      notifications.push_back(m.readU8());
    } else if (n == "fopsTransferComplete") {
      TransferComplete t;
      t.first = m.readU32();
      m.readU32();
      t.toDevice = m.readU8();
      t.path = m.readString32(10240).str();
      t.size = m.readU64();
      completions.push_back(t);
    } else if (n == "logMsg") {
      LogLine l;
      l.level = int(m.readU32());
      l.source = m.readString8().str();
      l.text = m.readString32(100000).str();
      logs.push_back(l);
    }
    return true;
  }

  io::MsgIpc ipc_{this, "starter"};
};

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The program launched as the server launches it, with a shared root of the
// test's own; as root it runs as nobody.
class FopsHelperSession : public testing::Test {
 protected:
  void SetUp() override {
    io::FdSelectManager::mainInstance();
    asRoot_ = geteuid() == 0 && getuid() == 0;
    uid_ = asRoot_ ? kNobody : getuid();
    program_.emplace(uid_, ZEL_FOPSHELPER);
    ASSERT_FALSE(program_->path().empty()) << "uid " << uid_ << " cannot run the program";
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    if (asRoot_) {
      ASSERT_EQ(chown(root_.path().c_str(), kNobody, gid_t(kNobody)), 0);
    }
  }

  void start(const std::vector<std::string>& settings = {}) {
    os::LaunchProcess::Params params;
    params.args.add(program_->path().c_str());
    params.args.add("0");
    params.args.add(("FopsDir=" + root_.path()).c_str());
    for (const std::string& s : settings)
      params.args.add(s.c_str());
    if (asRoot_) {
      params.uid = uid_;
      params.useOwnExeAsHelper = false;  // the program's own helper mode
    }
    launch_.emplace(params);
    starter->attach(launch_->startWithSocket({0, 1}));
  }

  // The program's exit status, -1000 when it did not end.
  int exitStatus() {
    int status = -1000;
    if (!launch_->wait(&status, 10000)) return -1000;
    return status;
  }

  void clientInit() {
    starter->send("ClientInit", Body().u8(4));
    FopsMsg init = starter->next("ServerInit");
    ASSERT_GE(init.body.size(), 3u);
    EXPECT_EQ(init.body[0], 4);
    EXPECT_EQ(init.body[1], '/');
    EXPECT_EQ(init.body[2], 0);
  }

  bool asRoot_ = false;
  uid_t uid_ = 0;
  std::optional<zeltest::RunnableBy> program_;
  zeltest::TempDir root_{"zel-fops-root"};
  // Before the channel: the channel closes first, which ends the program
  // that the launch record then waits for.
  std::optional<os::LaunchProcess> launch_;
  std::unique_ptr<Starter> starter = std::make_unique<Starter>();
};

TEST_F(FopsHelperSession, ServesASessionAndEndsWithTheChannel) {
  const std::string hello = "hello, file operations\n";
  { std::ofstream(root_ / "hello.txt") << hello; }
  // A file the user may not read (as root: the program runs as nobody).
  { std::ofstream(root_ / "secret") << "no"; }
  ASSERT_EQ(chmod((root_ / "secret").c_str(), asRoot_ ? 0600 : 0), 0);
  start();

  clientInit();
  EXPECT_EQ(starter->notifications, std::vector<int>{1});

  starter->send("DirScan", Body().str32("").u8(1).u8(1));
  {
    FopsMsg scan = starter->next("DirScanResult");
    rdr::MemInStream in(scan.body.data(), scan.body.size());
    std::vector<std::string> names;
    for (uint32_t n = in.readU32(); n > 0; n--)
      names.push_back(readEntry(in).name);
    ErrorPair e = readError(in);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hello.txt", "secret"}));
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.type, "");
  }

  // Download: the entry, the data up to what was asked for, then Complete.
  starter->send("DownloadFile", Body().id(1).str32("hello.txt"));
  {
    FopsMsg result = starter->next("DownloadFileResult");
    rdr::MemInStream in(result.body.data(), result.body.size());
    EXPECT_EQ(in.readU32(), 1u);
    in.readU32();
    Entry e = readEntry(in);
    ErrorPair err = readError(in);
    EXPECT_EQ(e.size, hello.size());
    EXPECT_EQ(err.text + err.type, "");
  }
  starter->send("DataReq", Body().id(1).u64(hello.size()));
  std::string got;
  while (got.size() < hello.size()) {
    FopsMsg chunk = starter->next("DataChunk");
    if (chunk.type != "DataChunk") break;
    rdr::MemInStream in(chunk.body.data(), chunk.body.size());
    EXPECT_EQ(in.readU32(), 1u);
    in.readU32();
    EXPECT_EQ(in.readU64(), got.size());
    uint32_t length = in.readU32();
    got.append(chunk.body.substr(chunk.body.size() - length));
  }
  EXPECT_EQ(got, hello);
  starter->send("Complete", Body().id(1));
  ASSERT_TRUE(starter->runUntil([&] { return !starter->completions.empty(); }));
  EXPECT_EQ(starter->completions[0].first, 1u);
  EXPECT_EQ(starter->completions[0].toDevice, 0);
  EXPECT_EQ(starter->completions[0].path, root_ / "hello.txt");
  EXPECT_EQ(starter->completions[0].size, hello.size());

  // Upload of 1.5 MiB: two windows of data requests.
  std::string upload(1536 * 1024, '\0');
  for (size_t i = 0; i < upload.size(); i++)
    upload[i] = char(i * 7 + i / 4096);
  starter->send("UploadFile", Body().id(2).entry("up.bin", upload.size()).str32(""));
  size_t sent = 0;
  while (sent < upload.size()) {
    FopsMsg req = starter->next("DataReq");
    if (req.type != "DataReq") break;
    rdr::MemInStream in(req.body.data(), req.body.size());
    EXPECT_EQ(in.readU32(), 2u);
    in.readU32();
    const uint64_t upTo = in.readU64();
    ASSERT_GT(upTo, sent);
    ASSERT_LE(upTo, upload.size());
    while (sent < upTo) {
      const size_t n = std::min<size_t>(upTo - sent, 262144);
      starter->send("DataChunk",
                    Body().id(2).u64(sent).u32(uint32_t(n)).put(upload.data() + sent, n));
      sent += n;
    }
  }
  starter->next("Complete");
  ASSERT_TRUE(starter->runUntil([&] { return starter->completions.size() == 2; }));
  EXPECT_EQ(starter->completions[1].first, 2u);
  EXPECT_EQ(starter->completions[1].toDevice, 1);
  EXPECT_EQ(starter->completions[1].path, root_ / "up.bin");
  EXPECT_EQ(starter->completions[1].size, upload.size());
  EXPECT_TRUE(readFile(root_ / "up.bin") == upload);
  struct stat st;
  ASSERT_EQ(stat((root_ / "up.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid_);

  // Folders: each accepted one is reported at once, with its total size.
  ASSERT_EQ(mkdir((root_ / "dir").c_str(), 0755), 0);
  {
    std::ofstream(root_ / "dir/a") << "12345";
    std::ofstream(root_ / "dir/b") << "678";
  }
  if (asRoot_) {
    ASSERT_EQ(chown((root_ / "dir").c_str(), kNobody, gid_t(kNobody)), 0);
  }
  starter->send("DownloadFolder", Body().id(5).str32("dir"));
  {
    FopsMsg result = starter->next("DownloadFolderResult");
    rdr::MemInStream in(result.body.data(), result.body.size());
    EXPECT_EQ(in.readU32(), 5u);
    in.readU32();
    Entry e = readEntry(in);
    ErrorPair err = readError(in);
    EXPECT_EQ(e.size, 8u);
    EXPECT_EQ(err.text + err.type, "");
  }
  starter->send("UploadFolder",
                Body().id(6).str32("new").u64(0).u64(0).u64(0).u64(0).u32(1).u8(0).str32("dir"));
  {
    FopsMsg result = starter->next("UploadFolderResult");
    rdr::MemInStream in(result.body.data(), result.body.size());
    EXPECT_EQ(in.readU32(), 6u);
    in.readU32();
    EXPECT_EQ(std::string(in.readString32(10240).str()), "dir/new");
    ErrorPair err = readError(in);
    EXPECT_EQ(err.text + err.type, "");
  }
  ASSERT_TRUE(starter->runUntil([&] { return starter->completions.size() == 4; }));
  EXPECT_EQ(starter->completions[2].first, 5u);
  EXPECT_EQ(starter->completions[2].toDevice, 0);
  EXPECT_EQ(starter->completions[2].path, root_ / "dir");
  EXPECT_EQ(starter->completions[2].size, 8u);
  EXPECT_EQ(starter->completions[3].first, 6u);
  EXPECT_EQ(starter->completions[3].toDevice, 1);
  EXPECT_EQ(starter->completions[3].path, root_ / "dir/new");
  struct stat made;
  ASSERT_EQ(stat((root_ / "dir/new").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_uid, uid_);

  // A file the user may not read: the error pair, and the session goes on.
  starter->send("DownloadFile", Body().id(3).str32("secret"));
  {
    FopsMsg result = starter->next("DownloadFileResult");
    rdr::MemInStream in(result.body.data(), result.body.size());
    in.skip(8);
    readEntry(in);
    ErrorPair err = readError(in);
    EXPECT_EQ(err.type, "System-13");
    EXPECT_TRUE(contains(err.text, "Permission denied")) << err.text;
  }
  // A cancelled download is no completed transfer.
  starter->send("DownloadFile", Body().id(4).str32("hello.txt"));
  starter->next("DownloadFileResult");
  starter->send("CancelByReceiver", Body().id(4).str8("stopped").str8(""));
  starter->send("GetRoot");
  starter->next("GetRootResult");
  EXPECT_EQ(starter->completions.size(), 4u);

  starter->send("ClientClose");
  ASSERT_TRUE(starter->runUntil([&] { return starter->notifications.size() == 2; }));
  EXPECT_EQ(starter->notifications, (std::vector<int>{1, 0}));

  // The program's log lines reach its starter.
  EXPECT_TRUE(starter->logged("SFopsProto", "Session started, fops version 4 client version 4"));
  EXPECT_TRUE(starter->logged("SFopsProto", "File transfer session has ended"));

  starter->close();
  EXPECT_EQ(exitStatus(), 1);
}

// An upload whose own name is no single path element gets the refusal as
// the transfer's cancel; nothing is written, in the share or beside it, and
// the program goes on serving.
TEST_F(FopsHelperSession, BadUploadNamesAreRefusedAndServingGoesOn) {
  struct Case {
    const char* name;
    const char* request;
    const char* error;
  };
  const Case cases[] = {
      {"../escape.txt", "UploadFile", "Invalid path: element contains /"},
      {"a/b", "UploadFile", "Invalid path: element contains /"},
      {".", "UploadFile", "Invalid path: . or .."},
      {"..", "UploadFile", "Invalid path: . or .."},
      {"../escape", "UploadFolder", "Invalid path: element contains /"},
      {".", "UploadFolder", "Invalid path: . or .."},
  };
  ASSERT_EQ(mkdir((root_ / "a").c_str(), 0755), 0);
  if (asRoot_) {
    ASSERT_EQ(chown((root_ / "a").c_str(), kNobody, gid_t(kNobody)), 0);
  }
  start();
  clientInit();
  uint32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + c.name);
    id++;
    ErrorPair err;
    if (std::string(c.request) == "UploadFile") {
      starter->send("UploadFile", Body().id(id).entry(c.name, 5).str32(""));
      FopsMsg cancel = starter->next("CancelByReceiver");
      ASSERT_GE(cancel.body.size(), 8u);
      rdr::MemInStream in(cancel.body.data(), cancel.body.size());
      EXPECT_EQ(in.readU32(), id);
      in.readU32();
      err = readError(in);
    } else {
      starter->send("UploadFolder", Body()
                                        .id(id)
                                        .str32(c.name)
                                        .u64(0)
                                        .u64(0)
                                        .u64(0)
                                        .u64(0)
                                        .u32(1)
                                        .u8(0)
                                        .str32(""));
      FopsMsg result = starter->next("UploadFolderResult");
      ASSERT_GE(result.body.size(), 8u);
      rdr::MemInStream in(result.body.data(), result.body.size());
      EXPECT_EQ(in.readU32(), id);
      in.readU32();
      in.readString32(10240);
      err = readError(in);
    }
    EXPECT_EQ(err.text, c.error);
    EXPECT_EQ(err.type, "BadPath");
    starter->send("GetRoot");
    starter->next("GetRootResult");
    EXPECT_FALSE(starter->closed_);
  }
  std::vector<std::string> inShare;
  for (const auto& e : std::filesystem::directory_iterator(root_.path()))
    inShare.push_back(e.path().filename().string());
  EXPECT_EQ(inShare, std::vector<std::string>{"a"});
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "a"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.path()).parent_path() /
                                       "escape.txt"));
  EXPECT_TRUE(starter->completions.empty());

  starter->close();
  EXPECT_EQ(exitStatus(), 1);
}

// Failures that end the session: the reason as a log line, then the channel
// closes and the program ends with status 1.
TEST_F(FopsHelperSession, ReadExceptionEndsTheProgram) {
  struct Case {
    const char* name;
    const char* type;
    Body body;
    const char* logged;
  };
  const Case cases[] = {
      {"request before ClientInit", "GetRoot", Body(),
       "Read exception: [ProtocolError] Protocol error: The fops server is not initialised"},
      {"client version 2", "ClientInit", Body().u8(2),
       "Read exception: [ProtocolError] Protocol error: Invalid fops client version: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    starter = std::make_unique<Starter>();
    start();
    starter->send(c.type, c.body);
    EXPECT_TRUE(starter->logged("FopsHelper", c.logged));
    EXPECT_TRUE(starter->runUntil([&] { return starter->closed_; }));
    EXPECT_EQ(exitStatus(), 1);
  }
}

TEST_F(FopsHelperSession, SignalEndsTheProgramWithStatusZero) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    starter = std::make_unique<Starter>();
    start();
    clientInit();
    // As root the program runs as nobody: its pid is the launched one,
    // since the helper mode replaces itself with the program.
    ASSERT_EQ(kill(launch_->getPid(), c.signal), 0);
    EXPECT_TRUE(starter->logged("FopsHelper", std::string("Got signal ") + c.name));
    EXPECT_EQ(exitStatus(), 0);
  }
}

}  // namespace
