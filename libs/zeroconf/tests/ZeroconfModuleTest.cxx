/*
 * Runs a real ZelServerCore with two listener features and the zeroconf feature, and checks that
 * the module announces the ports the listeners really have and keeps the status entries in step.
 * TestListener owns a bound socket, and TestAccess is how the zeroconf module reads its port and
 * address. Tests change a socket, a parameter or the daemon, let the module react, and compare the
 * registrations, the info and event databases and what browsing finds. The features are shared by
 * the whole process while each CoreFixture has its own core, so the fixture puts back the global
 * settings when it ends.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AvahiDaemon.h"
#include "AvahiLoop.h"
#include "LogCapture.h"
#include "StillDesktop.h"
#include "agent/SDesktop.h"
#include "agent/SServer.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "rfb/ManagedPixelBuffer.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "score/ZelServerCore.h"
#include "zeroconf/AvahiApi.h"
#include "zeroconf/AvahiException.h"
#include "zeroconf/SFeatureZeroconf.h"
#include "zeroconf/SModuleZeroconf.h"

namespace {

using zctest::AvahiDaemon;
using zctest::Browsed;

// Where the next listener sockets are bound.
std::string gBindAddress = "0.0.0.0";

// A listener module with one real socket of its kind on an ephemeral port.
class TestListener : public score::SModule {
 public:
  // The body runs after fd_ has been given its -1, so this first rebind has no socket to close.
  TestListener(score::SModuleMgr* core, int type) : score::SModule(core), type_(type) { rebind(); }
  ~TestListener() override { close(fd_); }
  // Replaces the socket with a new one on the current gBindAddress. The zeroed address leaves the
  // port at 0, which lets the kernel choose a free one; getsockname reads the choice back. The new
  // port can equal the old one, so a test that needs a difference must check for it. Nobody is
  // told of the change.
  void rebind() {
    if (fd_ >= 0) close(fd_);
    fd_ = socket(AF_INET, type_ | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, gBindAddress.c_str(), &a.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // Only a stream socket listens; a datagram socket is ready once bound.
    if (type_ == SOCK_STREAM) listen(fd_, 4);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int type_;
  int fd_ = -1;
  int port_ = 0;
};

class TestListenFeature : public score::SFeature {
 public:
  TestListenFeature(const char* name, score::SFeatureManager* m, int type)
      : score::SFeature(name, m), type_(type) {}
  score::SModule* createModule(score::SModuleMgr* core) override {
    return new TestListener(core, type_);
  }

 private:
  int type_;
};

// The casts hold because both features given to zeroconf are TestListenFeature objects, whose
// modules are TestListener objects. Port and address are read from the listener at each call, so a
// rebind shows the next time the module asks.
class TestAccess : public zeroconf::ListenerAccess {
 public:
  int listenPort(score::SModule* m) override { return static_cast<TestListener*>(m)->port(); }
  std::vector<std::string> boundAddresses(score::SModule* m) override {
    return {zeroconf::socketAddress(static_cast<TestListener*>(m)->fd())};
  }
};

// The listener features are made first because the zeroconf feature takes both in its constructor.
// Enabling comes last, when all three exist.
struct Features {
  Features() {
    tcp = new TestListenFeature("TcpListen", &manager, SOCK_STREAM);
    udp = new TestListenFeature("UdpListen", &manager, SOCK_DGRAM);
    zeroconf =
        new zeroconf::SFeatureZeroconf(&manager, tcp, udp, std::make_unique<TestAccess>());
    manager.enableAll(true);
  }
  score::SFeatureManager manager;
  TestListenFeature* tcp;
  TestListenFeature* udp;
  zeroconf::SFeatureZeroconf* zeroconf;
};

// One set for the process, built on first use and never deleted, so its destructors do not run at
// exit.
Features& features() {
  static Features* f = new Features;
  return *f;
}

struct BlackDesktop : svrtest::StillDesktop {
  BlackDesktop() : StillDesktop(16, 16) {}
};

struct CoreFixture : zctest::AvahiLoop {
  explicit CoreFixture(int mode = score::kModeUser, int display = 0) {
    // The features must exist and the mode must be set before the core starts, as the service name
    // depends on the mode.
    features();
    score::setMode(mode);
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, display, 0, false);
    core->startFeatures();
  }
  // The core goes first, so its modules are destroyed while the loop still exists, and the passes
  // after it let pending work finish. The global settings are put back last, when this core has no
  // module left to react, so the next test starts from the same values even if this one stopped
  // halfway.
  ~CoreFixture() {
    core.reset();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
    score::setMode(score::kModeUser);
    gBindAddress = "0.0.0.0";
    zeroconf::serviceDiscoveryEnabledParam().setParam("1", 10);
  }
  // Null while the feature is switched off. Switching it off and on makes a new module, so fetch
  // the pointer again instead of keeping it.
  zeroconf::SModuleZeroconf* module() {
    return static_cast<zeroconf::SModuleZeroconf*>(features().zeroconf->findModule(core.get()));
  }
  TestListener* listener(bool udp) {
    return static_cast<TestListener*>((udp ? features().udp : features().tcp)->findModule(core.get()));
  }
  // Gives "(none)" for a missing node and an empty string for a node without text, so a withdrawn
  // entry can be told from a blank one.
  std::string info(const char* path) {
    score::StatusDbNode* n = core->getInfoDb()->findNode(path);
    if (!n) return "(none)";
    const char* t = n->data.getValue("text");
    return t ? t : "";
  }
  // Both helpers must have reached kRegistered. A missing module or registration gives false, so
  // this can be polled at any time during start-up or after a change.
  bool registered() {
    zeroconf::SModuleZeroconf* m = module();
    if (!m) return false;
    for (zeroconf::ZcRegHelper* h : {m->tcpHelper(), m->udpHelper()})
      if (!h->registration() || h->registration()->state != zeroconf::ZcRegistration::kRegistered)
        return false;
    return true;
  }
  BlackDesktop desktop;
  std::unique_ptr<score::ZelServerCore> core;
};

TEST(ZeroconfModule, AnnouncesBothServicesOnTheListenersPorts) {
  NEED_AVAHI();
  struct Case {
    const char* what;
    int mode, display;
  };
  const Case cases[] = {{"user mode", score::kModeUser, 0}, {"virtual mode", score::kModeVirtual, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreFixture f(c.mode, c.display);
    ASSERT_NE(f.module(), nullptr);
    const std::string name = f.module()->serviceName();
    if (c.mode == score::kModeVirtual) {
      // Display 7 is part of the name in virtual mode, which keeps several displays on one host
      // apart.
      EXPECT_NE(name.find(":7"), std::string::npos) << name;
    }
    EXPECT_NE(name.find(" (Kovalt Server)"), std::string::npos) << name;
    EXPECT_EQ(f.info("Dgn/Zeroconf"), "Advertised Services");
    ASSERT_TRUE(f.runUntil([&] { return f.registered(); }));
    const int tcpPort = f.listener(false)->port(), udpPort = f.listener(true)->port();
    EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, tcpPort}, true));
    EXPECT_TRUE(f.browsedUntil("_rfb._udp", {name, udpPort}, true));
    EXPECT_EQ(f.info("Dgn/Zeroconf/TCP"),
              zeroconf::fullServiceName(name.c_str(), "_rfb._tcp", "local").str());
    EXPECT_EQ(f.info("Dgn/Zeroconf/UDP"),
              zeroconf::fullServiceName(name.c_str(), "_rfb._udp", "local").str());
    EXPECT_EQ(f.info("Dlg/ConnOther/Zeroconf"), "Computer is shared as '" + name + "'");
    // While both services are announced, neither the missing-library entry nor a status event may
    // be present.
    EXPECT_EQ(f.info("Dgn/Zeroconf/NoLib"), "(none)");
    EXPECT_EQ(f.core->getEventDb()->getEvent("Zeroconf"), nullptr);
  }
}

TEST(ZeroconfModule, PortChangeReplacesTheRegistration) {
  NEED_AVAHI();
  CoreFixture f;
  ASSERT_TRUE(f.runUntil([&] { return f.registered(); }));
  const std::string name = f.module()->serviceName();
  const int before = f.listener(false)->port();
  // Kept only to compare addresses. Once the registration has been replaced, this pointer must not
  // be followed.
  zeroconf::ZcRegistration* first = f.module()->tcpHelper()->registration();
  f.listener(false)->rebind();
  const int after = f.listener(false)->port();
  // The kernel may hand out the same port again, and then there would be no change to test.
  ASSERT_NE(before, after);
  plattest::LogCapture log({"ZcRegHelper"}, 30);
  // Makes the module ask for the ports again, since rebind itself notifies nobody.
  f.core->configChanged();
  ASSERT_TRUE(f.runUntil([&] {
    zeroconf::ZcRegistration* r = f.module()->tcpHelper()->registration();
    return r && r->port == after && r->state == zeroconf::ZcRegistration::kRegistered;
  }));
  EXPECT_NE(f.module()->tcpHelper()->registration(), first);
  // The capture must hold this line and no other: an update of the UDP helper, whose port is
  // unchanged, or a second one for TCP would add a line.
  EXPECT_EQ(log.lines, std::vector<std::string>{"ZcRegHelper: Update \"" + name +
                                                "\" type _rfb._tcp port " +
                                                std::to_string(after)});
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, after}, true));
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, before}, false));
}

TEST(ZeroconfModule, LoopbackOnlyIsNotAnnounced) {
  NEED_AVAHI();
  // Set before the fixture, because the listeners bind their sockets while the core starts.
  gBindAddress = "127.0.0.1";
  CoreFixture f;
  ASSERT_NE(f.module(), nullptr);
  // Nothing is supposed to happen, so there is no condition to wait for; the fixed time gives an
  // unwanted registration the chance to appear.
  f.pump(300);
  EXPECT_EQ(f.module()->tcpHelper()->registration(), nullptr);
  EXPECT_EQ(f.module()->udpHelper()->registration(), nullptr);
  EXPECT_FALSE(f.module()->tcpHelper()->wantRegistered());
  EXPECT_EQ(f.info("Dgn/Zeroconf/TCP"), "(none)");
  EXPECT_EQ(f.info("Dlg/ConnOther/Zeroconf"), "(none)");
  const std::string name = f.module()->serviceName();
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, f.listener(false)->port()}, false));
  // Bound to every address: announced at the next update.
  gBindAddress = "0.0.0.0";
  // Both listeners are moved, since registered() needs both services.
  f.listener(false)->rebind();
  f.listener(true)->rebind();
  f.core->configChanged();
  ASSERT_TRUE(f.runUntil([&] { return f.registered(); }));
}

TEST(ZeroconfModule, SwitchedOffWithdrawsBothServices) {
  NEED_AVAHI();
  CoreFixture f;
  ASSERT_TRUE(f.runUntil([&] { return f.registered(); }));
  const std::string name = f.module()->serviceName();
  // Noted while the module still exists, since its name cannot be asked for after the switch-off.
  // The listeners keep their sockets, so the TCP pair must be found again once the feature is
  // back.
  const Browsed tcp{name, f.listener(false)->port()}, udp{name, f.listener(true)->port()};
  zeroconf::serviceDiscoveryEnabledParam().setParam("0", 10);
  EXPECT_FALSE(features().zeroconf->isEnabled());
  // No loop pass has run since setParam, so the module must have been removed within that call.
  EXPECT_EQ(f.module(), nullptr);
  EXPECT_EQ(f.info("Dgn/Zeroconf"), "(none)");
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", tcp, false));
  EXPECT_TRUE(f.browsedUntil("_rfb._udp", udp, false));
  zeroconf::serviceDiscoveryEnabledParam().setParam("1", 10);
  ASSERT_NE(f.module(), nullptr);
  ASSERT_TRUE(f.runUntil([&] { return f.registered(); }));
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", tcp, true));
}

TEST(ZeroconfModule, StoppedDaemonIsReportedAndFollowed) {
  NEED_AVAHI();
  AvahiDaemon& d = AvahiDaemon::instance();
  CoreFixture f;
  ASSERT_TRUE(f.runUntil([&] { return f.registered(); }));
  // Still valid after the restart, because the helper keeps this registration while the daemon is
  // away; the comparison near the end relies on that.
  zeroconf::ZcRegistration* tcp = f.module()->tcpHelper()->registration();
  d.stop();
  // Waits for both texts, as the two registrations need not notice the stop in the same pass.
  ASSERT_TRUE(f.runUntil([&] {
    return f.info("Dgn/Zeroconf/TCP") == "Zeroconf daemon not running (TCP)" &&
           f.info("Dgn/Zeroconf/UDP") == "Zeroconf daemon not running (UDP)";
  }));
  EXPECT_EQ(tcp->state, zeroconf::ZcRegistration::kDaemonNotRunning);
  EXPECT_EQ(f.module()->tcpHelper()->status(), -65563);
  std::unique_ptr<score::StatusEvent> e = f.core->getEventDb()->getEvent("Zeroconf");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->title.str(), "Service discovery daemon not running");
  EXPECT_STREQ(e->description.str(),
               "Kovalt Server cannot advertise its presence on the network because the Avahi "
               "service is not running.");
  EXPECT_EQ(e->recovery, 3);
  EXPECT_STREQ(e->resolver.str(), "expert/ServiceDiscoveryEnabled");
  // Nothing is announced now, so the text saying that the computer is shared must be gone too.
  EXPECT_EQ(f.info("Dlg/ConnOther/Zeroconf"), "(none)");
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(f.runUntil([&] { return f.registered(); }));
  // The same registrations publish again.
  EXPECT_EQ(f.module()->tcpHelper()->registration(), tcp);
  const std::string full =
      zeroconf::fullServiceName(f.module()->serviceName(), "_rfb._tcp", "local").str();
  // The report comes on the next pass.
  ASSERT_TRUE(f.runUntil([&] { return f.info("Dgn/Zeroconf/TCP") == full; }));
  // The event describes a condition and not a past incident, so it must disappear once the daemon
  // is back.
  EXPECT_EQ(f.core->getEventDb()->getEvent("Zeroconf"), nullptr);
}

TEST(ZeroconfModule, WithoutTheLibrariesNothingIsTriedAndTheStatusSaysSo) {
  // Needs no daemon and therefore has no NEED_AVAHI. The core is here for its listeners and its
  // status databases.
  CoreFixture f;
  const zeroconf::AvahiApi none("zel-no-such-avahi-client[3]", "zel-no-such-avahi-common[3]");
  ASSERT_FALSE(none.available);
  int made = 0;
  TestAccess access;
  // A second module, built by hand beside the core's own and sharing its listeners. Its factory
  // counts the calls, and its check reports the library as missing. Declared last, it is destroyed
  // before the objects it refers to.
  zeroconf::SModuleZeroconf m(
      f.core.get(), f.listener(false), f.listener(true), &access,
      [&](zeroconf::ZcRegistration::Callback*, const char*, const char*, int)
          -> std::unique_ptr<zeroconf::ZcRegistration> {
        made++;
        return nullptr;
      },
      [&] { return none.available; });
  // With a port set and the listeners bound to every address, the missing library is the one thing
  // left to prevent a registration, so a count of 0 can be put down to it.
  m.tcpHelper()->setPort(5999);
  f.pump(50);
  // Called directly, so the text is written at a known moment and replaces whatever the core's own
  // module reported before.
  m.updateStatus(f.core.get());
  EXPECT_EQ(made, 0);
  EXPECT_EQ(m.tcpHelper()->registration(), nullptr);
  EXPECT_EQ(f.info("Dgn/Zeroconf/NoLib"),
            "The Avahi library is not installed or needs to be updated.");
}

}  // namespace
