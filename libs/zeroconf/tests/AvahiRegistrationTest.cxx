/*
 * Checks AvahiRegistration first without a daemon, where bad arguments or a missing library make
 * the constructor throw, then against a running one through publishing, a name collision, a
 * restart and a late start. Registration is asynchronous: the constructor returns, and changes
 * arrive while the test runs its loop, both in the object's state and through the callback that
 * Reports records. What is really published is checked separately by browsing. Service names carry
 * the process id, so that test processes running side by side do not collide.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AvahiDaemon.h"
#include "AvahiLoop.h"
#include "LogCapture.h"
#include "Skip.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "zeroconf/AvahiApi.h"
#include "zeroconf/AvahiRegistration.h"

namespace {

using zctest::AvahiDaemon;
using zctest::Browsed;

// A line the capture holds that opens with prefix.
bool logged(const plattest::LogCapture& log, const std::string& prefix) {
  // rfind with position 0 can match only at the very start of the line, so a prefix further along
  // does not count.
  for (const std::string& l : log.lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// The states a registration reported, in order.
struct Reports : zeroconf::ZcRegistration::Callback {
  void registrationChanged(zeroconf::ZcRegistration* r) override { states.push_back(r->state); }
  std::vector<int> states;
};

// Runs a few passes without waiting while the inherited loop still exists, so that work left over
// from a destroyed registration can finish. Declare the fixture before the registration, so that
// it is destroyed after it.
struct Fixture : zctest::AvahiLoop {
  ~Fixture() {
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
  }
};

TEST(AvahiRegistration, RefusesBadInput) {
  if (!zeroconf::AvahiApi::get().available) ZEL_SKIP_MISSING() << "Avahi libraries not installed";
  struct Case {
    const char *name, *type, *domain, *host;
    int port;
    const char* error;
  };
  // Each row spoils one argument and leaves the others valid, so the message can come from that
  // argument alone. Ports 0 and 65536 are the nearest values outside 1 to 65535.
  const Case cases[] = {
      {"x", "_rfb._tcp", nullptr, nullptr, 0, "Invalid port number 0"},
      {"x", "_rfb._tcp", nullptr, nullptr, 65536, "Invalid port number 65536"},
      {"x", "_rfb._tcp", nullptr, nullptr, -1, "Invalid port number -1"},
      {"x", "rfb", nullptr, nullptr, 5900, "Avahi does not support \"rfb\""},
      {"", "_rfb._tcp", nullptr, nullptr, 5900, "Invalid service name \"\""},
      {"x", "_rfb._tcp", "a..b", nullptr, 5900, "Invalid domain name \"a..b\""},
      {"x", "_rfb._tcp", nullptr, "bad..host", 5900, "Invalid host name \"bad..host\""},
  };
  Fixture f;
  Reports reports;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      zeroconf::AvahiRegistration r(&reports, c.name, c.type, c.domain, c.host, c.port);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }
  // Gives a report left behind by a refused registration time to arrive; none may come for an
  // object whose constructor threw.
  f.pump(20);
  EXPECT_TRUE(reports.states.empty());
}

TEST(AvahiRegistration, WithoutTheLibrariesNothingIsAttempted) {
  // The client library present without the common one counts as missing.
  const zeroconf::AvahiApi half("avahi-client[3]", "zel-no-such-avahi-common[3]");
  EXPECT_FALSE(half.available);
  Reports reports;
  try {
    // The library table is passed in as the last argument, so the missing library can be tested on
    // a host that has both installed.
    zeroconf::AvahiRegistration r(&reports, "x", "_rfb._tcp", nullptr, nullptr, 5900, &half);
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Avahi library not found");
  }
}

TEST(AvahiRegistration, PublishesAndWithdraws) {
  NEED_AVAHI();
  Fixture f;
  plattest::LogCapture log({"AvahiRegistration"});
  Reports reports;
  const std::string name = "zel reg " + std::to_string(getpid());
  {
    zeroconf::AvahiRegistration r(&reports, name.c_str(), "_rfb._tcp", nullptr, nullptr, 5911);
    ASSERT_TRUE(f.runUntil([&] { return r.state == zeroconf::ZcRegistration::kRegistered; }));
    EXPECT_STREQ(r.currentName.str(), name.c_str());
    EXPECT_STREQ(r.domain.str(), "local");
    EXPECT_EQ(r.errorCode(), 0);
    // The report is awaited on its own, so the test does not depend on whether the state or the
    // callback comes first.
    ASSERT_TRUE(f.runUntil([&] { return !reports.states.empty() && reports.states.back() == 3; }));
    EXPECT_TRUE(logged(log, "AvahiRegistration: Registered \"" + name + "._rfb._tcp.local.\" "));
    EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, 5911}, true));
  }
  // The destructor has run at the end of the inner scope, and its log line must be there at once.
  // The daemon may take longer to drop the service, which the repeated browsing below allows for.
  EXPECT_TRUE(logged(log, "AvahiRegistration: Deregistered \"" + name + "._rfb._tcp.local.\""));
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, 5911}, false));
}

TEST(AvahiRegistration, NameCollisionRenames) {
  NEED_AVAHI();
  Fixture f;
  const std::string name = "zel clash " + std::to_string(getpid());
  zctest::Child other;
  // The name is taken before the registration starts, so the clash is certain. The registration
  // then publishes as "#2" on its own port 5921, while requestedName keeps the name that was asked
  // for.
  ASSERT_TRUE(AvahiDaemon::instance().publish(other, name, "_rfb._udp", 5920));
  Reports reports;
  zeroconf::AvahiRegistration r(&reports, name.c_str(), "_rfb._udp", nullptr, nullptr, 5921);
  ASSERT_TRUE(f.runUntil([&] { return r.state == zeroconf::ZcRegistration::kRegistered; }));
  EXPECT_EQ(std::string(r.currentName.str()), name + " #2");
  EXPECT_STREQ(r.requestedName(), name.c_str());
  EXPECT_EQ(r.collisionCount(), 1);
  EXPECT_TRUE(f.browsedUntil("_rfb._udp", {name + " #2", 5921}, true));
  other.stop();
}

TEST(AvahiRegistration, FollowsTheDaemonThroughStopAndStart) {
  NEED_AVAHI();
  Fixture f;
  AvahiDaemon& d = AvahiDaemon::instance();
  const std::string name = "zel restart " + std::to_string(getpid());
  Reports reports;
  zeroconf::AvahiRegistration r(&reports, name.c_str(), "_rfb._tcp", nullptr, nullptr, 5931);
  ASSERT_TRUE(f.runUntil([&] { return !reports.states.empty() && reports.states.back() == 3; }));
  d.stop();
  // The wait above returned with at least one report, and the list only grows, so back() is valid
  // from here on.
  ASSERT_TRUE(f.runUntil([&] { return reports.states.back() == 1; }));
  EXPECT_EQ(r.state, zeroconf::ZcRegistration::kDaemonNotRunning);
  // A stopped daemon is a state to wait through and not an error, so the code stays 0.
  EXPECT_EQ(r.errorCode(), 0);
  ASSERT_TRUE(d.start());
  // The same object publishes again, under the requested name.
  ASSERT_TRUE(f.runUntil([&] { return reports.states.back() == 3; }));
  EXPECT_STREQ(r.currentName.str(), name.c_str());
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, 5931}, true));
}

TEST(AvahiRegistration, WaitsForADaemonNotYetStarted) {
  NEED_AVAHI();
  Fixture f;
  AvahiDaemon& d = AvahiDaemon::instance();
  // NEED_AVAHI has just started the daemon; stopping it gives a host where Avahi is installed but
  // not running.
  d.stop();
  const std::string name = "zel late " + std::to_string(getpid());
  Reports reports;
  zeroconf::AvahiRegistration r(&reports, name.c_str(), "_rfb._tcp", nullptr, nullptr, 5941);
  // Waits for a report of whatever kind, so a wrong state fails on the next line instead of using
  // up the 10-second limit.
  ASSERT_TRUE(f.runUntil([&] { return !reports.states.empty(); }));
  EXPECT_EQ(reports.states.back(), zeroconf::ZcRegistration::kDaemonNotRunning);
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(f.runUntil([&] { return reports.states.back() == 3; }));
  EXPECT_TRUE(f.browsedUntil("_rfb._tcp", {name, 5941}, true));
}

}  // namespace
