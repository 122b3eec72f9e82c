// The server program's feature set: creation order, enabling and the
// permissions its features bring; a server core of the feature set accepts
// viewers on its TCP port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScratchConfig.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "io/FdSelectManager.h"
#include "kxauth/Permissions.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "score/ZelServerCore.h"
#include "vorSvr/VorSvrManager.h"

namespace {

using vorsvrtest::useScratchConfig;

// Looks at the feature set first on its own and then behind a running core. One test builds only a
// manager and compares its features, log lines and permission letters with fixed lists; the other
// starts a core and reads its greeting through a real socket. Both point the configuration at
// scratch folders before they construct the manager. The second also sets global parameters, which
// it takes back once core and manager are gone.
TEST(VorSvrManager, CreatesEnablesAndDefinesPermissionsInOrder) {
  zeltest::TempDir dir("vorsvr");
  useScratchConfig(dir);
  // Has to exist before the manager, whose construction logs the "Enable" lines collected below.
  plattest::LogCapture log({"Feature"});
  vorSvr::VorSvrManager manager(0, 0);
  const std::vector<const char*> order = vorSvr::VorSvrManager::featureOrder();
  // The features of this build, in the order every broadcast follows.
  const std::vector<std::string> names = {
      "ProductUri",
      "CoreStatus",
      "HostUuid",
      "CloudJoin",
      "VlmDeviceRegistration",
      "HostCAFetch",
      "UiProcess",
      "AgentParams",
      "ImportOldConfig",
      "ServiceMode",
      "ConfigFile",
      "Clipboard",
      "Bell",
      "CtrlCommsListen",
      "CtrlCommsMisc",
      "QueryConnect",
      "CmdLineConfigFile",
      "ShowStatus",
      "InstanceControl",
      "Proxy",
      "UnattendedAccess",
      "DisplayMode",
      "UserPasswdVerifier",
      "InteractiveTextVerifier",
      "SecurityZelAuth",
      "RsaKeyFile",
      "CloudAccess",
      "Parlo",
      "UpdateNotification",
      "PermissionsControl",
      "Rfb6",
      "Audio",
      "UdpRelay",
      "Permissions",
      "SystemAuth",
      "RadiusAuth",
      "PubkeyAuth",
      "ExtendedZelAuth",
      "FloorControl",
      "Chat",
      "FileTransfer",
      "Fops",
      "Printing",
      "MonitorSelect",
      "ScreenRecorder",
      "SecurityNone",
      "SecurityNoneCiphers",
      "SecurityRA2",
      "SecurityRA4",
      "SecurityRA4Psk",
      "SingleSignOn",
      "CloudAuth",
      "MaxEncryption",
      "RootSecurity",
      "AddClient",
      "GroupPolicy",
      "GuestLogin",
      "DisableTrayIcon",
      "Dscp",
      "IpListen",
      "TcpListen",
      "UdpListen",
      "Zeroconf",
      "BindToAddress",
      "ConnTransfer",
      "DuoAuth",
      "DynamicResolution",
      "SessionLog",
      "MultiSurface",
  };
  // A mismatch must stop the test here, because the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(order.size(), names.size());
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(order[i], names[i]) << i;
  ASSERT_EQ(manager.features().size(), order.size());
  std::vector<std::string> expected;
  for (size_t i = 0; i < order.size(); i++) {
    SCOPED_TRACE(order[i]);
    EXPECT_STREQ(manager.features()[i]->getName(), order[i]);
    EXPECT_TRUE(manager.features()[i]->enabledFlag());
    expected.push_back(std::string("Enable ") + order[i]);
  }
  // One "Enable" line per feature, in creation order.
  std::vector<std::string> enables;
  for (const std::string& t : log.texts)
    if (t.rfind("Enable ", 0) == 0) enables.push_back(t);
  ASSERT_EQ(enables.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    // A feature whose own conditions keep it off says so.
    const std::string& got = enables[i];
    // For Bell, both "Enable Bell" and "Enable Bell (overridden)" pass. The enabled flag checked
    // above must be set either way.
    EXPECT_TRUE(got == expected[i] || got == expected[i] + " (overridden)") << got;
  }

  struct Case {
    char letter;
    const char* groups;
    const char* notIn;
  };
  // The letter h must come with f and with d but not with v, whereas l comes with all three and
  // its empty notIn skips the second loop.
  const std::vector<Case> cases = {
      {'l', "fdv", ""}, {'h', "fd", "v"}, {'t', "fd", "v"}, {'r', "fd", "v"}, {'w', "fd", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    EXPECT_NE(kxauth::Permissions::lookupPermissionDefn(c.letter), nullptr);
    // Each group letter gets a Permissions object of its own, so "fd" means f alone and then d
    // alone, not the two combined.
    for (const char* g = c.groups; *g; g++)
      EXPECT_TRUE(kxauth::Permissions(std::string(1, *g).c_str()).granted(c.letter)) << *g;
    for (const char* g = c.notIn; *g; g++)
      EXPECT_FALSE(kxauth::Permissions(std::string(1, *g).c_str()).granted(c.letter)) << *g;
  }
}

struct Host : score::ZelServerCore::Callback {
  void terminate() override {}
  int queryHost() override { return 0; }
};

// A TCP port free on loopback now.
int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  // sin_port is still 0 here, which lets the kernel pick a free port; getsockname then reads back
  // its choice. If either call fails, port stays 0 and the caller's ASSERT_GT stops the test.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

TEST(VorSvrManager, CoreListensOnItsTcpPort) {
  zeltest::TempDir dir("vorsvrlisten");
  useScratchConfig(dir);
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  plat::Configuration* config = plat::Configuration::global();
  // As on the command line.
  ASSERT_TRUE(config->setParam("RfbPort", std::to_string(port).c_str(), plat::kPriorityPreference));
  ASSERT_TRUE(config->setParam("localhost", "1", plat::kPriorityPreference));
  // Loop, desktop and host sit outside the inner block, because the core is given pointers to the
  // last two and must be destroyed before them.
  io::FdSelectManager loop{true};
  svrtest::StillDesktop desktop{16, 16};
  Host host;
  {
    vorSvr::VorSvrManager manager(0, 0);
    score::ZelServerCore core(&desktop, &host, 0, 0, false);
    // The branches the modules write under.
    score::StatusDbOwner branches;
    // Parents come before children: Dgn is opened before Dgn/Server.
    for (const char* path : {"Dgn", "Dgn/Server", "Dlg"})
      core.getInfoDb()->openNode(path, 0, &branches, false);
    try {
      core.startFeatures();
    } catch (plat::Exception& e) {
      FAIL() << e.str();
    }

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds without the event loop running, as the kernel completes the handshake for a
    // listening socket. The port must therefore be open once startFeatures() returns.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // The core's RFB server greets the viewer with its protocol version.
    std::string got;
    auto start = std::chrono::steady_clock::now();
    while (got.size() < 12 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      loop.processEvents(10);
      char buf[12];
      // A blocking read would stall the very loop that has to send the greeting. The size shrinks
      // with what has arrived: after 5 bytes it asks for 7, so got never exceeds 12. A failed read
      // just leads to another round until the deadline.
      ssize_t n = recv(fd, buf, sizeof(buf) - got.size(), MSG_DONTWAIT);
      if (n > 0) got.append(buf, size_t(n));
    }
    // The index checks below need the full length. In "RFB 005.000" plus its line break, the dot
    // is at index 7 and the break at 11; the version digits are left open.
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got.substr(0, 4), "RFB ");
    EXPECT_EQ(got[7], '.');
    EXPECT_EQ(got.back(), '\n');
    close(fd);
    manager.coreStarted(&core, false);
  }
  // The configuration is global to the process, so later tests would otherwise inherit this port.
  // The priority is the one both values were set with.
  for (const char* name : {"RfbPort", "localhost"})
    config->findParam(name)->unset(plat::kPriorityPreference, true);
}

}  // namespace
