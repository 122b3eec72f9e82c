#include "TestCupsd.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// libcups keeps per-thread state it frees only when a thread ends, and the
// main thread and the pool's workers live to the end; the library is kept
// mapped (below) so that these frames can be named.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcups\nleak:libgnutls\nleak:libavahi\nleak:libgssapi\nleak:libkrb5\n";
}

namespace printtest {

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kSystemServerBin = "/usr/lib/cups";
constexpr const char* kDefaultSocket = "/run/cups/cups.sock";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool accepts(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The administration operations need an administrator (root, through the
// socket's peer credentials); printing is open to everyone the queue allows,
// and under "authenticated" (as in Debian's cupsd.conf) to the user the
// socket's peer credentials show.
const char* const kPolicy = R"(<Location />
  Order allow,deny
  Allow localhost
</Location>
<Location /admin>
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
<Policy authenticated>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Default
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)";

// libcups keeps the server it was first pointed at for the life of each
// thread: every server of a process listens at the same path, in a folder
// made once and removed at exit.
const std::string& socketDir() {
  // Never destroyed: the removal at exit still reads it.
  static const std::string* dir = [] {
    char templ[] = "/tmp/zel-cupsd-sock-XXXXXX";
    if (!mkdtemp(templ)) return new std::string();
    chmod(templ, 0755);
    atexit([] { std::filesystem::remove_all(*dir); });
    return new std::string(templ);
  }();
  return *dir;
}

}  // namespace

std::unique_ptr<TestCupsd> TestCupsd::start(std::string& why) {
  return start(Options{}, why);
}

std::unique_ptr<TestCupsd> TestCupsd::start(const Options& options, std::string& why) {
  if (access(kCupsd, X_OK) != 0) {
    why = std::string(kCupsd) + " missing (Debian package cups-daemon)";
    return nullptr;
  }
  if (geteuid() != 0) {
    why = "cupsd runs its back-ends as root: the test must run as root";
    return nullptr;
  }
  dlopen("libcups.so.2", RTLD_LAZY | RTLD_NODELETE);
  std::unique_ptr<TestCupsd> s(new TestCupsd());
  if (!s->launch(options, why)) return nullptr;
  return s;
}

bool TestCupsd::launch(const Options& options, std::string& why) {
  std::string extraListen;
  if (options.defaultSocket) {
    mkdir("/run/cups", 0755);
    defaultLock_ = open("/run/zel-test-cupsd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (defaultLock_ < 0 || flock(defaultLock_, LOCK_EX) != 0) {
      why = "cannot lock /run/zel-test-cupsd.lock";
      return false;
    }
    if (accepts(kDefaultSocket)) {
      why = std::string("something listens at ") + kDefaultSocket + " (the system's cupsd?)";
      close(defaultLock_);
      defaultLock_ = -1;  // not ours to remove
      return false;
    }
    unlink(kDefaultSocket);
    extraListen = std::string("Listen ") + kDefaultSocket + "\n";
  }
  // /tmp, not TMPDIR: the socket's path must fit a sockaddr_un.
  char templ[] = "/tmp/zel-cupsd-XXXXXX";
  if (!mkdtemp(templ)) {
    why = "mkdtemp failed";
    return false;
  }
  dir_ = templ;
  // Filters run as lp and must reach the spool.
  chmod(dir_.c_str(), 0755);
  if (socketDir().empty()) {
    why = "mkdtemp failed";
    return false;
  }
  socket_ = socketDir() + "/cups.sock";
  unlink(socket_.c_str());
  serverBin_ = dir_ + "/bin";
  for (const char* sub : {"/conf", "/conf/ppd", "/bin", "/bin/backend", "/spool", "/spool/tmp",
                          "/cache", "/state", "/log"})
    mkdir((dir_ + sub).c_str(), 0755);
  for (const char* sub : {"filter", "daemon", "driver", "notifier", "monitor", "cgi-bin"}) {
    const std::string from = std::string(kSystemServerBin) + "/" + sub;
    if (access(from.c_str(), F_OK) == 0) symlink(from.c_str(), (serverBin_ + "/" + sub).c_str());
  }
  const std::string files = dir_ + "/conf/cups-files.conf";
  writeFile(files, "ServerRoot " + dir_ + "/conf\n" + "ServerBin " + serverBin_ + "\n" +
                       "DataDir /usr/share/cups\n"
                       "DocumentRoot /usr/share/cups/doc-root\n"
                       "RequestRoot " +
                       dir_ + "/spool\n" + "TempDir " + dir_ + "/spool/tmp\n" + "CacheDir " + dir_ +
                       "/cache\n" + "StateDir " + dir_ + "/state\n" + "ErrorLog " + dir_ +
                       "/log/error_log\n" + "AccessLog " + dir_ + "/log/access_log\n" + "PageLog " +
                       dir_ +
                       "/log/page_log\n"
                       "LogFilePerm 0644\n"
                       "User lp\n"
                       "Group lp\n"
                       "SystemGroup root\n"
                       "PeerCred on\n"
                       "FileDevice No\n");
  const std::string conf = dir_ + "/conf/cupsd.conf";
  writeFile(conf,
            "LogLevel debug\n"
            "MaxLogSize 0\n"
            "Listen " +
                socket_ + "\n" + extraListen +
                "Browsing No\n"
                "BrowseLocalProtocols none\n"
                "DefaultShared No\n"
                "WebInterface No\n"
                "DefaultAuthType Basic\n"
                "ErrorPolicy abort-job\n" +
                kPolicy);
  const std::string out = dir_ + "/log/cupsd.out";
  pid_t pid = fork();
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // Nothing of the test's environment reaches cupsd's children.
    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    execl(kCupsd, "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // Start-up takes real time; bounded and generous.
  for (int i = 0; i < 800; ++i) {
    if (accepts(socket_)) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = -1;
      why = "cupsd exited: " + readFile(out) + readFile(dir_ + "/log/error_log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  why = "cupsd did not listen: " + readFile(out) + readFile(dir_ + "/log/error_log");
  return false;
}

TestCupsd::~TestCupsd() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  unlink(socket_.c_str());
  if (defaultLock_ >= 0) {
    unlink(kDefaultSocket);
    close(defaultLock_);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void TestCupsd::installBackend(const std::string& name, const std::string& content, mode_t mode,
                               uid_t uid, gid_t gid) const {
  const std::string path = backendDir() + "/" + name;
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + strerror(errno));
  const bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
  const bool owned = fchown(fd, uid, gid) == 0 && fchmod(fd, mode) == 0;
  close(fd);
  if (!written || !owned) throw std::runtime_error("cannot write " + path);
}

void TestCupsd::useFromThisProcess() const {
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  // A thread that asked libcups before keeps its answer: this one is told.
  if (void* lib = dlopen("libcups.so.2", RTLD_LAZY | RTLD_NODELETE)) {
    if (auto* set = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "cupsSetServer")))
      set(socket_.c_str());
    dlclose(lib);
  }
}

int TestCupsd::run(const std::string& command, std::string* output) const {
  const std::string full =
      "(CUPS_SERVER='" + socket_ + "'; export CUPS_SERVER; " + command + ") 2>&1 </dev/null";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  const int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestCupsd::errorLog() const {
  return readFile(dir_ + "/log/error_log");
}

}  // namespace printtest
