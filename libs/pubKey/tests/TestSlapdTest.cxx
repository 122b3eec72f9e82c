// The test slapd itself: it starts, serves its entries over plain LDAP,
// StartTLS and LDAPS to the stock tools, and takes entries while running.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Skip.h"
#include "TestSlapd.h"

namespace {

std::string run(const std::string& command, int* status) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(TestSlapd, ServesOverEachTransport) {
  std::string why;
  auto slapd = pubkeytest::TestSlapd::start(why);
  if (!slapd) ZEL_SKIP_MISSING() << why;
  slapd->add("dn: cn=alice,ou=people,dc=zel,dc=test\nobjectClass: inetOrgPerson\ncn: alice\n"
             "sn: A\n");
  const std::string base = " -b ou=people,dc=zel,dc=test '(cn=alice)' dn";
  for (std::string how : {"-H " + slapd->url(), "-ZZ -H " + slapd->url(),
                          "-H " + slapd->ldapsUrl()}) {
    SCOPED_TRACE(how);
    int status = 0;
    std::string out = run("ldapsearch -x -LLL " + how + base, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("dn: cn=alice,ou=people,dc=zel,dc=test"), std::string::npos) << out;
  }
}

}  // namespace
