#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScopedParam.h"
#include "SysauthTestUtil.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "sysauth/NameLookup.h"
#include "sysauth/StdPrinc.h"
#include "sysauth/UnixSession.h"
#include "sysauth/UserPermissions.h"

namespace {

// The accounts of every Debian system: daemon (uid 1, group daemon), sync
// (primary group nogroup, listed in no member list) and the process's own.
std::string processUser() {
  return os::userNameOf(getuid(), "").str();
}

using sysauthtest::ListInForce;
using sysauthtest::SyslogCapture;
using sysauthtest::syslogLines;

std::string text(const kxauth::Permissions& p) {
  return p.toString();
}

TEST(GetUserPermissions, MatchesTheListInForce) {
  struct Case {
    const char* list;
    const char* user;
    const char* expected;  // the text of the set, or a Permissions text it must equal
  };
  const std::string self = processUser();
  const Case cases[] = {
      {"", "daemon", ""},
      {"root:f,bin:v", "daemon", ""},
      {"daemon:d", "daemon", "d"},
      {"*:v", "daemon", "v"},
      {"*:v,daemon:f", "daemon", "f"},
      {"daemon:f,*:!k", "daemon", "f!k"},
      {"*:!k,daemon:f", "daemon", "f!k"},
      {"1:d", "daemon", "d"},        // a numeric uid names its account
      {"%daemon:d", "daemon", "d"},  // the primary group
      {"%1:d", "daemon", "d"},       // the group by gid
      {"%nogroup:v", "sync", "v"},   // primary group, no member list
      {"%nogroup:v", "daemon", ""},
      {"%no-such-group:f", "daemon", ""},
      {":f", "daemon", ""},  // the process's account only
      {":f", self.c_str(), "f"},
      {"daemon", "daemon", ""},  // no ':': an empty set
      {",,daemon:v,,", "daemon", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.user);
    ListInForce list(c.list);
    kxauth::Permissions got = sysauth::getUserPermissions(c.user);
    EXPECT_TRUE(got.equalValues(kxauth::Permissions(c.expected)))
        << text(got) << " want " << c.expected;
  }
}

TEST(GetUserPermissions, LogsTheResult) {
  ListInForce list("");
  plattest::LogCapture log({"getUserPermissions"});
  EXPECT_FALSE(sysauth::getUserPermissions("daemon").anyGranted());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "getUserPermissions: Permissions for daemon are []");
}

TEST(GetUserPermissions, ABadTextGrantsNothing) {
  for (const char* bad : {"daemon:f,*:?", "*:v,daemon:f:x"}) {
    SCOPED_TRACE(bad);
    ListInForce list(bad);
    EXPECT_THROW(sysauth::getUserPermissions("daemon"), kxauth::Permissions::ParseException);
  }
}

TEST(GetUserPermissions, UnknownAccounts) {
  ListInForce list("*:v,ghost:f,:f,%root:f");
  {
    zeltest::ScopedParam basic("BasicNameSearch", "0");
    EXPECT_THROW(sysauth::getUserPermissions("ghost"), plat::Exception);
  }
  zeltest::ScopedParam basic("BasicNameSearch", "1");
  ASSERT_TRUE(basic.ok());
  struct Case {
    const char* user;
    const char* expected;
  };
  // Only "*" and the name itself (or its part before '@') match by name.
  const Case cases[] = {{"ghost", "f"}, {"ghost@EXAMPLE", "f"}, {"phantom", "v"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_TRUE(sysauth::getUserPermissions(c.user).equalValues(kxauth::Permissions(c.expected)));
  }
}

TEST(NameLookup, RealmAndDomainFormsFindTheAccount) {
  zeltest::ScopedParam basic("BasicNameSearch", "1");
  for (const char* user : {"daemon@EXAMPLE.ORG", "daemon@EXAMPLE", "DOMAIN\\daemon"}) {
    SCOPED_TRACE(user);
    std::unique_ptr<sysauth::NameLookup> lookup = sysauth::createNameLookup(user);
    EXPECT_TRUE(lookup->isUser("daemon"));
    EXPECT_TRUE(lookup->isMemberOf("daemon"));
    EXPECT_FALSE(lookup->isUser("bin"));
    EXPECT_FALSE(lookup->isProcessUser());
  }
  sysauth::NameLookupBasic basicLookup("alice@EXAMPLE");
  EXPECT_TRUE(basicLookup.isUser("alice"));
  EXPECT_TRUE(basicLookup.isUser("alice@EXAMPLE"));
  EXPECT_FALSE(basicLookup.isUser("alic"));
  sysauth::NameLookupBasic shortName("alice");
  EXPECT_FALSE(shortName.isUser("alice@EXAMPLE"));
}

TEST(StdPrinc, Sets) {
  EXPECT_STREQ(sysauth::StdPrinc::toString(sysauth::StdPrinc::AllUsers, "v").str(), "*:v");
  EXPECT_STREQ(sysauth::StdPrinc::toString(sysauth::StdPrinc::Admins, "f").str(),
               "%admin:f,%sudo:f,%wheel:f,:f");
  EXPECT_EQ(std::string(sysauth::StdPrinc::toString(sysauth::StdPrinc::CurrentUser, "d").str()),
            std::string(os::userNameOf(geteuid(), "").str()) + ":d");
  EXPECT_THROW(sysauth::StdPrinc::principals(3), plat::Exception);
}

TEST(UnixSession, StartAndEndLines) {
  struct Case {
    const char* list;
    const char* started;
  };
  const Case cases[] = {
      {"daemon:f", "session started: user daemon permissions f"},
      {"bin:f", "session rejected: user daemon permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ListInForce list(c.list);
    SyslogCapture capture;
    {
      sysauth::UnixSession session("daemon", "SystemAuth");
      EXPECT_STREQ(session.name.str(), "daemon");
      ASSERT_EQ(session.texts.size(), 1u);
      EXPECT_STREQ(session.texts[0].str(), "SystemAuth");
    }
    EXPECT_EQ(syslogLines(), (std::vector<std::string>{c.started, "session ended: user daemon"}));
  }
}

// The receiving process never grants more than its own list gives the
// user, whatever the sender wrote.
TEST(UnixSession, TransferKeepsTheUserAndCutsThePermissions) {
  struct Case {
    const char* senderList;
    const char* receiverList;
    const char* expected;
    const char* started;
  };
  const Case cases[] = {
      {"daemon:f", "daemon:f", "f", "session started: user daemon permissions f, transfer in"},
      {"daemon:f", "daemon:v", "v", nullptr},
      {"daemon:f", "*:!k,daemon:f", "f!k", nullptr},
      {"daemon:f", "", "", "session rejected: user daemon permission denied, transfer in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.senderList) + " -> " + c.receiverList);
    SyslogCapture capture;
    rdr::MemOutStream out;
    {
      ListInForce list(c.senderList);
      sysauth::UnixSession sent("daemon", "SystemAuth");
      sent.writeTo(out);
      sent.transferredOut = true;
    }
    EXPECT_EQ(syslogLines().back(), "session ended: user daemon, transfer out");
    ListInForce list(c.receiverList);
    rdr::MemInStream in(out.data(), out.length());
    sysauth::UnixSession received(in);
    EXPECT_STREQ(received.name.str(), "daemon");
    ASSERT_EQ(received.texts.size(), 1u);
    EXPECT_STREQ(received.texts[0].str(), "SystemAuth");
    EXPECT_TRUE(received.permissions.equalValues(kxauth::Permissions(c.expected)))
        << text(received.permissions);
    if (c.started) {
      EXPECT_EQ(syslogLines().back(), c.started);
    }
  }
}

TEST(UnixSession, TruncatedTransferIsRefused) {
  ListInForce list("daemon:f");
  SyslogCapture capture;
  rdr::MemOutStream out;
  {
    sysauth::UnixSession sent("daemon", "SystemAuth");
    sent.writeTo(out);
  }
  for (int cut = 0; cut < int(out.length()); cut++) {
    SCOPED_TRACE(cut);
    rdr::MemInStream in(out.data(), cut);
    EXPECT_THROW(sysauth::UnixSession received(in), plat::Exception);
  }
}

TEST(UnixSession, MergeChecksTheAccount) {
  ListInForce list("*:v");
  SyslogCapture capture;
  {
    sysauth::UnixSession first("daemon", "SystemAuth");
    sysauth::UnixSession second("daemon", "InteractiveSystemAuth");
    first.merge(second);
    EXPECT_STREQ(first.name.str(), "daemon");
    ASSERT_EQ(first.texts.size(), 2u);
    EXPECT_STREQ(first.texts[1].str(), "InteractiveSystemAuth");
    EXPECT_TRUE(first.permissions.equalValues(kxauth::Permissions("v")));
  }
  sysauth::UnixSession alice("daemon", "SystemAuth");
  sysauth::UnixSession bob("bin", "InteractiveSystemAuth");
  try {
    alice.merge(bob);
    ADD_FAILURE() << "merged another account";
  } catch (kxauth::AuthFailure& e) {
    EXPECT_STREQ(e.str(), "The usernames provided did not match");
  }
  // A session of another kind: any name, its methods appended.
  kxauth::SSessionWithPerms radius;
  radius.name = plat::String("carol");
  radius.texts.emplace_back("Radius");
  alice.merge(radius);
  EXPECT_STREQ(alice.name.str(), "daemon");
  EXPECT_EQ(alice.texts.size(), 2u);
}

}  // namespace
