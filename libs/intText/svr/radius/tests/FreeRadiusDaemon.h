#pragma once

// A real FreeRADIUS for the verifier's tests, started once per test program
// on a free loopback port with the secret "testing123" and the users below.
// Every reply carries a Message-Authenticator.
//   alice, and the extra user given to instance(): password "wonderland"
//   (PAP and CHAP)
//   bob: always rejected with the Reply-Message "Account locked"
//   carol, dave, erin, frank: a challenge first (short text, 51 bytes of
//   text, two lines joined by CR LF, no text), then accepted when the
//   answer is "4711"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TempDir.h"
#include "io/IpInfo.h"
#include "io/UdpDgram.h"

namespace radiusverifiertest {

inline const char kSecret[] = "testing123";
// 51 bytes.
inline const char kLongChallenge[] = "Enter the six-digit code sent to the phone ending 7";
// Two lines joined by CR LF, as the daemon's configuration writes them.
inline const char kTwoLineChallengeConf[] = "Line one\\r\\nLine two";

class FreeRadiusDaemon {
 public:
  static FreeRadiusDaemon& instance(const std::string& extraUser) {
    static FreeRadiusDaemon daemon(extraUser);
    return daemon;
  }
  bool ok() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  std::string server() const { return "127.0.0.1::" + std::to_string(port_); }
  std::string log() const {
    std::ifstream in(dir_ / "out.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ~FreeRadiusDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  static std::string challenged(const std::string& user, const std::string& message) {
    std::string s = "    if (User-Name == \"" + user + "\") {\n      if (!&State) {\n";
    s += "        update reply {\n";
    if (!message.empty()) s += "          &Reply-Message := \"" + message + "\"\n";
    s += R"(          &State := "round1"
        }
        update control {
          &Response-Packet-Type := Access-Challenge
        }
        handled
      }
      elsif (&State == "round1" && &User-Password == "4711") {
        update control {
          &Auth-Type := Accept
        }
      }
      else {
        reject
      }
    }
)";
    return s;
  }

  explicit FreeRadiusDaemon(const std::string& extraUser) : dir_("zel-radius-verifier") {
    const char* program = "/usr/sbin/freeradius";
    if (access(program, X_OK) != 0) {
      why_ = "freeradius not installed (Debian package freeradius)";
      return;
    }
    {
      io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
      port_ = probe.myInfo().getPort();
    }
    std::ofstream conf(dir_ / "radiusd.conf");
    conf << "prefix = /usr\nraddbdir = " << dir_.path()
         << "\nconfdir = ${raddbdir}\nlogdir = ${raddbdir}\nrun_dir = ${raddbdir}\n"
            "libdir = /usr/lib/freeradius\npidfile = ${run_dir}/radiusd.pid\nname = freeradius\n"
            "log {\n  destination = stdout\n}\n"
            "client local {\n  ipaddr = 127.0.0.1\n  secret = "
         << kSecret << "\n}\n"
         << "listen {\n  type = auth\n  ipaddr = 127.0.0.1\n  port = " << port_
         << "\n  virtual_server = verifier\n}\n"
         << "modules {\n  pap {\n  }\n  chap {\n  }\n"
            "  always reject {\n    rcode = reject\n  }\n"
            "  always handled {\n    rcode = handled\n  }\n}\n"
         << "server verifier {\n  authorize {\n"
            "    update reply {\n      &Message-Authenticator := 0x00\n    }\n"
            "    if (User-Name == \"alice\" || User-Name == \""
         << extraUser << R"(") {
      update control {
        &Cleartext-Password := "wonderland"
      }
    }
    if (User-Name == "bob") {
      update reply {
        &Reply-Message := "Account locked"
      }
      reject
    }
)" << challenged("carol", "Enter the code")
         << challenged("dave", kLongChallenge) << challenged("erin", kTwoLineChallengeConf)
         << challenged("frank", "") << R"(    chap
    pap
  }
  authenticate {
    Auth-Type PAP {
      pap
    }
    Auth-Type CHAP {
      chap
    }
  }
}
)";
    conf.close();
    symlink("/usr/share/freeradius/dictionary", (dir_ / "dictionary").c_str());

    std::string out = dir_ / "out.log";
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(program, program, "-X", "-d", dir_.path().c_str(), nullptr);
      _exit(127);
    }
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log().find("Ready to process requests") == std::string::npos) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until) {
        why_ = "freeradius did not start: " + log();
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  zeltest::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace radiusverifiertest
