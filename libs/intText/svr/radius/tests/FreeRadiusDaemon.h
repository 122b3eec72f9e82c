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

#include <sstream>
#include <string>

#include "FreeRadiusProcess.h"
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
  bool ok() const { return proc_.running(); }
  const std::string& why() const { return proc_.why(); }
  std::string server() const { return "127.0.0.1::" + std::to_string(port_); }
  std::string log() const { return proc_.log(); }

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

  explicit FreeRadiusDaemon(const std::string& extraUser) : proc_("zel-radius-verifier") {
    {
      io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
      port_ = probe.myInfo().getPort();
    }
    std::ostringstream conf;
    conf << radiustest::baseConfig(proc_.dir().path(), kSecret)
         << "listen {\n  type = auth\n  ipaddr = 127.0.0.1\n  port = " << port_
         << "\n  virtual_server = verifier\n}\n"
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
    proc_.start(conf.str());
  }

  radiustest::FreeRadiusProcess proc_;
  int port_ = 0;
};

}  // namespace radiusverifiertest
