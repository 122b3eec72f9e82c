/*
 * Tests the decisions of ZcRegHelper without Avahi: when it makes, replaces, keeps or drops a
 * registration, and how long it waits before a retry. HelperFixture gives it a factory that
 * returns FakeRegistration objects and a switch for the library's availability; a test sets the
 * state of a fake and then calls registrationChanged as a real registration would. The helper owns
 * the fakes, so the fixture's last pointer is good only until the helper replaces or drops that
 * one. A separate test checks how instanceName composes a service name and cuts it to 63 bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "zeroconf/AvahiException.h"
#include "zeroconf/SModuleZeroconf.h"
#include "zeroconf/ZcRegHelper.h"

namespace {

// A registration whose state the test sets; what the helper does with it
// is the point here, the Avahi one is tested against the daemon.
struct FakeRegistration : zeroconf::ZcRegistration {
  bool handleTimeout(plat::Timer*) override { return false; }
  // Goes through the library's own conversion, so a test sets Avahi's code and checks the
  // converted one: fail(-8) shows up as status -65548, fail(-1) as -65537.
  int errorCode() const override { return zeroconf::dnssdErrorCode(code); }
  int code = 0;
};

struct Owner : zeroconf::ZcRegHelper::Callback {
  void registrationStatusChanged(zeroconf::ZcRegHelper*) override { changes++; }
  bool hasPublicListener(zeroconf::ZcRegHelper*) override { return publicListener; }
  int changes = 0;
  bool publicListener = true;
};

// The helper is declared last, so the owner, the flags and the loop exist before it and outlive
// it. Its two lambdas hold this, so the fixture must stay where it was built.
struct HelperFixture {
  HelperFixture()
      : helper(
            &owner, "_rfb._tcp", "name",
            [this](zeroconf::ZcRegistration::Callback*, const char*, const char*, int port) {
              // Counted before the throw, so a refused attempt counts as well.
              made++;
              if (raise) throw plat::Exception("Invalid port number 0");
              auto r = std::make_unique<FakeRegistration>();
              r->port = port;
              r->state = zeroconf::ZcRegistration::kRegistering;
              // Taken before ownership moves to the helper, so the test can still change the
              // fake's state.
              last = r.get();
              return std::unique_ptr<zeroconf::ZcRegistration>(std::move(r));
            },
            [this] { return available; }) {}
  // State and code are set before the call, since that is when the helper looks at them. Needs a
  // registration that the helper still holds.
  void fail(int code) {
    last->state = zeroconf::ZcRegistration::kFailed;
    last->code = code;
    helper.registrationChanged(last);
  }
  io::FdSelectManager loop{true};
  Owner owner;
  int made = 0;
  bool raise = false;
  bool available = true;
  FakeRegistration* last = nullptr;
  zeroconf::ZcRegHelper helper;
};

TEST(ZcRegHelper, RetriesAfterGrowingDelays) {
  HelperFixture f;
  f.helper.setPort(5900);
  ASSERT_TRUE(f.helper.update(false));
  ASSERT_EQ(f.made, 1);
  // The delay doubles from 15 s up to 960000 ms; the next doubling would be 1920000, so it is
  // capped at 1800000, half an hour. The repeated last value shows that the cap holds.
  const int want[] = {15000, 30000, 60000, 120000, 240000, 480000, 960000, 1800000, 1800000};
  for (int ms : want) {
    SCOPED_TRACE(ms);
    f.fail(-8);
    EXPECT_EQ(f.helper.status(), -65548);
    EXPECT_TRUE(f.helper.timer().isRunning());
    EXPECT_EQ(f.helper.timer().getInterval(), ms);
    // A status refresh keeps the failed registration; the timer replaces it.
    EXPECT_FALSE(f.helper.update(true));
    // Stands in for the timer firing: the failed fake is replaced, and last points to a new one
    // for the next round.
    EXPECT_TRUE(f.helper.update(false));
  }
  // One success resets the next delay.
  f.last->state = zeroconf::ZcRegistration::kRegistered;
  f.helper.registrationChanged(f.last);
  EXPECT_EQ(f.helper.status(), 0);
  EXPECT_EQ(f.helper.retryInterval(), 15000);
  f.fail(-1);
  EXPECT_EQ(f.helper.timer().getInterval(), 15000);
  EXPECT_EQ(f.helper.status(), -65537);
  // The daemon gone: no retry of the helper's own.
  f.helper.update(false);
  f.last->state = zeroconf::ZcRegistration::kDaemonNotRunning;
  // Taken just before the report, so the check below counts the notifications of this one change.
  const int changes = f.owner.changes;
  f.helper.registrationChanged(f.last);
  EXPECT_EQ(f.helper.status(), -65563);
  EXPECT_EQ(f.owner.changes, changes + 1);
}

TEST(ZcRegHelper, RegistersUpdatesAndWithdraws) {
  struct Step {
    const char* what;
    int port;
    bool publicListener, available;
    bool changed;
    int made;  // registrations made so far
    bool registered;
  };
  // The rows build on each other. "public again" makes a third registration although the port is
  // still 5901, because the loopback row dropped the second. Going from registered to none counts
  // as a change; staying at none does not.
  const Step steps[] = {
      {"no port yet", 0, true, true, false, 0, false},
      {"port given", 5900, true, true, true, 1, true},
      {"same port", 5900, true, true, false, 1, true},
      {"port change", 5901, true, true, true, 2, true},
      {"loopback only", 5901, false, true, true, 2, false},
      {"still loopback", 5901, false, true, false, 2, false},
      {"public again", 5901, true, true, true, 3, true},
      {"library gone", 5901, true, false, true, 3, false},
      {"library back", 5901, true, true, true, 4, true},
      {"port off", 0, true, true, true, 4, false},
  };
  HelperFixture f;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Skipped when the port is the same, so the "same port" row shows that update alone leaves the
    // registration in place.
    if (s.port != f.helper.port()) f.helper.setPort(s.port);
    f.owner.publicListener = s.publicListener;
    f.available = s.available;
    EXPECT_EQ(f.helper.update(false), s.changed);
    EXPECT_EQ(f.made, s.made);
    EXPECT_EQ(f.helper.registration() != nullptr, s.registered);
    EXPECT_EQ(f.helper.wantRegistered(), s.registered);
    if (s.registered) {
      EXPECT_EQ(f.helper.registration()->port, s.port);
    }
  }
  // A registration that cannot be made leaves none, and is not retried by
  // itself.
  f.raise = true;
  // The last row left no registration, and the factory now throws. The exception must stay inside
  // update, which still reports a change.
  f.helper.setPort(5902);
  EXPECT_TRUE(f.helper.update(false));
  EXPECT_EQ(f.helper.registration(), nullptr);
  // A timer running with interval 0 is accepted; only a delayed retry fails this check.
  EXPECT_FALSE(f.helper.timer().isRunning() && f.helper.timer().getInterval() > 0);
}

TEST(ZeroconfInstanceName, ByMode) {
  struct Case {
    int mode;
    const char *user, *pretty, *host;
    int display;
    const char* name;
  };
  const std::string longUser(60, 'u');
  // Mode 1 gives the machine's name alone, mode 0 puts the user in front, and mode 2 adds the
  // display too. The display follows a pretty name after a comma but a host name directly: "Ann's
  // Laptop, :5" against "annpc:5". A pretty name that is empty counts as absent.
  const Case cases[] = {
      {1, "ann", "Ann's Laptop", "annpc", 0, "Ann's Laptop (Kovalt Server)"},
      {0, "ann", "Ann's Laptop", "annpc", 0, "ann on Ann's Laptop (Kovalt Server)"},
      {2, "ann", "Ann's Laptop", "annpc", 5, "ann on Ann's Laptop, :5 (Kovalt Server)"},
      {2, "ann", "annpc", "annpc", 5, "ann on annpc:5 (Kovalt Server)"},
      {2, "ann", nullptr, "annpc", 7, "ann on annpc:7 (Kovalt Server)"},
      {2, "ann", "Ann's Laptop", nullptr, 7, "ann on Ann's Laptop, :7 (Kovalt Server)"},
      {2, "ann", nullptr, nullptr, 7, "ann on :7 (Kovalt Server)"},
      {0, "ann", "", "annpc", 0, "ann on annpc (Kovalt Server)"},
      // Bad UTF-8 from the system is repaired.
      {0, "a\xff", "h", "h", 0, "a\xef\xbf\xbd on h (Kovalt Server)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = zeroconf::instanceName(c.mode, c.user, c.pretty, c.host, c.display);
    EXPECT_EQ(got, c.name);
    // A DNS label holds at most 63 bytes, and the instance name is a single label.
    EXPECT_LE(got.size(), 63u);
  }
  // 60 bytes of user name and " on" make exactly 63, so the cut falls before the next space.
  EXPECT_EQ(zeroconf::instanceName(0, longUser.c_str(), "h", "h", 0), longUser + " on");
  // 63 bytes at most, never inside a character: "\xc3\xa9" is 2 bytes.
  std::string accents, cut;
  for (int i = 0; i < 40; i++)
    accents += "\xc3\xa9";
  // 31 characters are 62 bytes and a 32nd would make 64, so the cut stops one byte short of the
  // limit.
  for (int i = 0; i < 31; i++)
    cut += "\xc3\xa9";
  EXPECT_EQ(zeroconf::instanceName(0, accents.c_str(), "h", "h", 0), cut);
}

}  // namespace
