/*
 * Checks what action a filter's rule text gives an address, and what becomes of a connection once
 * an action is dispatched. A table pairs rule texts with their printed form, the address families
 * they admit, decisions and complaints, and one test walks it. Log lines are recorded only while a
 * recorder lives, so its place before or after the filter's construction decides whether parsing
 * complaints are seen. The dispatch tests skip address matching, pass an action in directly and
 * tell from the far end of a socket pair whether the connection is still open.
 */
#include "io/IpFilter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "io/FdIo.h"
#include "io/GetAddrInfoException.h"
#include "io/IoAcceptor.h"
#include "io/IpInfo.h"
#include "io/SocketUtil.h"

namespace {

// Records the lines of the "IpFilter" source.
class FilterLog {
 public:
  FilterLog() : src_(findLogSrc("IpFilter")) {
    if (src_) src_->setDestLevel(&dest_, 1000);
  }
  // Level -1 detaches the destination before it is destroyed; the log source itself lives on and
  // would otherwise keep writing to it.
  ~FilterLog() {
    if (src_) src_->setDestLevel(&dest_, -1);
  }
  std::vector<std::string> texts() const { return dest_.texts(); }
  std::vector<CaptureDest::Line> lines() const { return dest_.lines; }

 private:
  CaptureDest dest_;
  plat::LogSrc* src_;
};

int check(const io::IpFilter& f, const char* host) {
  return f.check(io::IpInfo(host, 5900));
}

constexpr int A = io::IpFilter::kAccept;
constexpr int R = io::IpFilter::kReject;
constexpr int Q = io::IpFilter::kQuery;

struct Decision {
  const char* host;
  int action;
};

struct FilterCase {
  const char* text;
  const char* printed;
  // Whether some address of the family can get through. A query counts as well, so "?::/0" admits
  // IPv6.
  bool may4, may6;
  std::vector<Decision> decisions;
  std::vector<std::string> logged;  // "Ignoring bad IP filter" lines
};

const FilterCase kFilters[] = {
    {"+192.168.0.0/16",
     "+192.168.0.0/16,-",
     true,
     false,
     {{"192.168.3.4", A}, {"10.0.0.1", R}, {"::1", R}},
     {}},
    {"?10.0.0.0/8,+",
     "?10.0.0.0/8,+",
     true,
     true,
     {{"10.1.2.3", Q}, {"11.0.0.1", A}, {"2001:db8::1", A}},
     {}},
    {"+,-10.0.0.1", "+", true, true, {{"10.0.0.1", A}, {"::1", A}}, {}},
    {"", "-", false, false, {{"10.0.0.1", R}, {"::1", R}}, {}},
    {",,", "-", false, false, {{"10.0.0.1", R}}, {}},
    {"+10.0.0.0/8,-::/0",
     "+10.0.0.0/8,-::/0",
     true,
     false,
     {{"10.9.9.9", A}, {"11.0.0.1", R}, {"2001:db8::1", R}},
     {}},
    {"-10.0.0.1,+0.0.0.0/0",
     "-10.0.0.1,+0.0.0.0/0",
     true,
     false,
     {{"10.0.0.1", R}, {"10.0.0.2", A}, {"::1", R}},
     {}},
    {"+::1,-0.0.0.0/0", "+::1,-0.0.0.0/0", false, true, {{"::1", A}, {"127.0.0.1", R}}, {}},
    {"?::/0", "?::/0", false, true, {{"2001:db8::1", Q}, {"10.0.0.1", R}}, {}},
    // A rule that does not parse stands as reject-all at its position.
    {"x1.2.3.4,-1.2.3.4/33,+1.2.3.4",
     "-",
     false,
     false,
     {{"1.2.3.4", R}, {"5.6.7.8", R}},
     {"Ignoring bad IP filter 'x1.2.3.4'"}},
    {"+1.2.3.4,-10.0.0.0/33,+0.0.0.0/0",
     "+1.2.3.4,-",
     true,
     false,
     {{"1.2.3.4", A}, {"10.1.1.1", R}, {"8.8.8.8", R}, {"::1", R}},
     {"Ignoring bad IP filter '-10.0.0.0/33'"}},
    {"+1.2.3.4,-1.2.3.x,+",
     "+1.2.3.4,-",
     true,
     false,
     {{"1.2.3.4", A}, {"1.2.3.5", R}},
     {"Ignoring bad IP filter '-1.2.3.x'"}},
    {"+1.2.3.4,-::1/255.0.0.0,+",
     "+1.2.3.4,-",
     true,
     false,
     {{"::1", R}, {"1.2.3.4", A}},
     {"Ignoring bad IP filter '-::1/255.0.0.0'"}},
};

TEST(IpFilter, RulesDecisionsAndAdmissionOfFamilies) {
  for (const FilterCase& c : kFilters) {
    SCOPED_TRACE(c.text);
    // Must exist before the filter, because bad rules are logged while the text is parsed.
    FilterLog log;
    io::IpFilter filter(c.text);
    std::vector<std::string> bad;
    for (const std::string& line : log.texts()) {
      if (line.rfind("Ignoring", 0) == 0) bad.push_back(line);
    }
    EXPECT_EQ(bad, c.logged);
    EXPECT_STREQ(filter.toString().str(), c.printed);
    // The argument is the address length in bytes: 4 for IPv4, 16 for IPv6.
    EXPECT_EQ(filter.mayAccept(4), c.may4);
    EXPECT_EQ(filter.mayAccept(16), c.may6);
    for (const Decision& d : c.decisions) {
      SCOPED_TRACE(d.host);
      EXPECT_EQ(check(filter, d.host), d.action);
    }
  }
}

TEST(IpFilter, BadRuleIsLoggedAtLevel30) {
  FilterLog log;
  io::IpFilter filter("+10.0.0.0/8,*1.2.3.4");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, 30);
  EXPECT_EQ(log.lines()[0].text, "Ignoring bad IP filter '*1.2.3.4'");
  EXPECT_EQ(check(filter, "10.1.1.1"), A);
  // The bad rule rejects everything from its position on, while the good rule before it still
  // accepts 10.1.1.1.
  EXPECT_EQ(check(filter, "1.2.3.4"), R);
}

TEST(IpFilter, DecisionsAreLoggedWithTheNumericHost) {
  io::IpFilter filter("?10.0.0.0/8,+::1");
  // Created after the filter, unlike in the tests above, so the list holds decisions only and can
  // be compared as a whole.
  FilterLog log;
  check(filter, "10.0.0.7");
  check(filter, "::1");
  check(filter, "192.0.2.1");
  std::vector<std::string> expected = {"QUERY 10.0.0.7", "ACCEPT [::1]", "REJECT 192.0.2.1"};
  EXPECT_EQ(log.texts(), expected);
  for (const CaptureDest::Line& l : log.lines())
    EXPECT_EQ(l.level, 100);
}

TEST(IpFilter, AddressWithoutHostTextLeavesCheck) {
  io::IpFilter filter("+");
  // Thrown even though "+" would accept any address, so a caller of check() has to expect an
  // exception as well as an action.
  EXPECT_THROW(filter.check(io::IpInfo()), io::GetAddrInfoException);
}

TEST(IpFilter, ActionCharacters) {
  EXPECT_EQ(io::IpFilter::actionFromChar('+'), A);
  EXPECT_EQ(io::IpFilter::actionFromChar('-'), R);
  EXPECT_EQ(io::IpFilter::actionFromChar('?'), Q);
  for (char c : {'x', '!', ' ', '\0'}) {
    // Traced as a number because the null character would not show as text.
    SCOPED_TRACE(static_cast<int>(c));
    try {
      io::IpFilter::actionFromChar(c);
      FAIL() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Invalid IP filter action");
    }
  }
}

// Takes the connections the filter passes on.
class Taker : public io::IoAcceptor {
 public:
  // Taking over the handle keeps the connection open, so the tests can go on using their raw
  // pointer after dispatch.
  void ioAccept(io::IoPtr io) override { taken.push_back(std::move(io)); }
  std::vector<io::IoPtr> taken;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    os::makeSocketPair(fds);
    peer_ = fds[1];
    io_ = new io::FdIo(fds[0]);
    filter_.setNextAcceptor(&taker_);
  }
  void TearDown() override { close(peer_); }

  // What the peer sees: -1 while the connection is open, else the bytes.
  ssize_t peerRead() {
    char buf[16];
    return recv(peer_, buf, sizeof(buf), MSG_DONTWAIT);
  }

  io::IpFilter filter_{"+"};
  Taker taker_;
  io::FdIo* io_ = nullptr;  // owned until dispatched
  int peer_ = -1;
};

TEST_F(DispatchTest, RejectClosesWithoutWritingOrPassingOn) {
  // The temporary handle takes ownership. After a rejection the raw pointer no longer refers to a
  // live connection, so only the far end is examined.
  filter_.dispatch(io::IoPtr(io_), io::IpFilter::kReject);
  EXPECT_TRUE(taker_.taken.empty());
  EXPECT_EQ(peerRead(), 0);  // end of stream, no data
}

TEST_F(DispatchTest, AcceptPassesOnUnflagged) {
  filter_.dispatch(io::IoPtr(io_), io::IpFilter::kAccept);
  ASSERT_EQ(taker_.taken.size(), 1u);
  EXPECT_EQ(taker_.taken[0].get(), io_);
  EXPECT_FALSE(io_->hasFlag("requiresQuery"));
  EXPECT_EQ(peerRead(), -1);  // still open
}

TEST_F(DispatchTest, QueryPassesOnWithRequiresQuery) {
  filter_.dispatch(io::IoPtr(io_), io::IpFilter::kQuery);
  ASSERT_EQ(taker_.taken.size(), 1u);
  // The flag is the one visible difference from an accepted connection. The filter does not hold a
  // query back, so the next acceptor has to look for the flag.
  EXPECT_TRUE(io_->hasFlag("requiresQuery"));
  EXPECT_EQ(peerRead(), -1);
}

}  // namespace
