// Connections and searches against a real slapd: every transport and
// binding, refused certificates and credentials, SASL EXTERNAL with a TLS
// client certificate and the Kerberos tools run as root, time limits
// against a stopped server, and the bounds on what a directory sends.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TestSlapd.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"

namespace {

using pubkeytest::TestSlapd;

// Serves both as bob's stored password and as the text searched for in captured log lines, so it
// must not be a string that could occur there by chance.
const char* kUserPassword = "alice-Pass-4242";

// The directory: alice with a user certificate (as ";binary") and a value
// that is no certificate, bob with a password, and a CA entry.
std::string directoryLdif() {
  // Tests count on this content: ou=people holds three userCertificate values, two on alice and
  // one on bob. LdapAttrSearch returns all three, while LdapCertSearch drops the one that does not
  // parse. An entry ends at a blank line, so the "\n\n" after a binary value closes the entry, and
  // a single "\n" keeps the next attribute in the same one.
  return std::string("dn: cn=alice,ou=people,dc=zel,dc=test\nobjectClass: inetOrgPerson\n"
                     "cn: alice\nsn: A\nuid: alice\n") +
         TestSlapd::ldifBinary("userCertificate;binary", TestSlapd::makeCertificate("/CN=alice")) +
         "\n" + TestSlapd::ldifBinary("userCertificate;binary", {0x30, 0x03, 0x02, 0x01, 0x05}) +
         "\n\n"
         "dn: cn=bob,ou=people,dc=zel,dc=test\nobjectClass: inetOrgPerson\ncn: bob\nsn: B\n"
         "uid: bob\nuserPassword: " + kUserPassword + "\n" +
         TestSlapd::ldifBinary("userCertificate;binary", TestSlapd::makeCertificate("/CN=bob")) +
         "\n\n"
         "dn: cn=root-ca,ou=cas,dc=zel,dc=test\nobjectClass: applicationProcess\n"
         "objectClass: certificationAuthority\ncn: root-ca\n"
         "authorityRevocationList;binary:: AA==\ncertificateRevocationList;binary:: AA==\n" +
         TestSlapd::ldifBinary("cACertificate;binary", TestSlapd::makeCertificate("/CN=root-ca")) +
         "\n";
}

// A slapd, and LdapApi bound to the system's libldap through a checked
// link.
struct Directory {
  // Every early return leaves slapd null and puts the reason in why, so a test must check slapd
  // before anything else and skip if it is null. The library link is made before LdapApi is
  // pointed at its directory, and the server is started last.
  explicit Directory(TestSlapd::Options options = {}) {
    if (!config.ok()) {
      why = config.whyNot();
      return;
    }
    if (!TestSlapd::linkLdapLib(config.path())) {
      why = "the system's libldap (libldap-2.5-0)";
      return;
    }
    pubKey::setLdapConfigDirForTests(config.path().c_str());
    // Nothing reaches the system's Kerberos tools.
    pubKey::setKerberosToolDirForTests(tools.path().c_str());
    // Building the default LDIF creates certificates, which can throw. Catching that here turns it
    // into a skip reason instead of a failed test. LDIF supplied by the caller is left as it is.
    try {
      if (options.ldif.empty()) options.ldif = directoryLdif();
    } catch (std::exception& e) {
      why = e.what();
      return;
    }
    slapd = TestSlapd::start(options, why);
  }
  // Runs after an early return too, since the constructor has completed by then. The body clears
  // both process-wide overrides before the members go, so neither still names a directory whose
  // owner is destroyed. The server, declared after the directories, is destroyed before them.
  ~Directory() {
    pubKey::setLdapConfigDirForTests(nullptr);
    pubKey::setKerberosToolDirForTests(nullptr);
  }
  zeltest::TrustedDir config{"zel-ldaplib"};
  zeltest::TrustedDir tools{"zel-krbtools"};
  std::unique_ptr<TestSlapd> slapd;
  // Meaningful only while slapd is null.
  std::string why;
};

TEST(LdapSearch, EachTransportAndBinding) {
  Directory d;
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  const char* bobDn = "cn=bob,ou=people,dc=zel,dc=test";
  // One row is one connection attempt. A null user means an anonymous connection, and logged is
  // checked whether opening succeeds or fails.
  struct Case {
    const char* what;
    bool ldaps;
    const char* security;
    const char* user;
    const char* password;
    const char* failure;  // start of what opening raises; null: opens
    const char* logged;   // a logged line, or null
  };
  const Case cases[] = {
      {"plain, anonymous", false, "None", nullptr, nullptr, nullptr, nullptr},
      {"Auto, anonymous: no StartTLS", false, "Auto", nullptr, nullptr, nullptr, nullptr},
      {"StartTLS, anonymous", false, "StartTLS", nullptr, nullptr, nullptr,
       "LdapConnection:   Negotiated StartTLS"},
      {"LDAPS, anonymous", true, "Auto", nullptr, nullptr, nullptr, nullptr},
      {"Auto, simple bind after StartTLS", false, "Auto", bobDn, kUserPassword, nullptr,
       "LdapConnection:   Negotiated StartTLS"},
      {"None, simple bind in plaintext", false, "None", bobDn, kUserPassword, nullptr,
       "LdapConnection:   Warning, sending LDAP credentials in plaintext"},
      {"LDAPS, simple bind", true, "None", bobDn, kUserPassword, nullptr, nullptr},
      {"StartTLS, wrong password", false, "StartTLS", bobDn, "not-the-password",
       "ldap_sasl_bind_s(LDAP_SASL_SIMPLE): <no diagnostic> [Invalid credentials (49)]",
       "LdapConnection:   Negotiated StartTLS"},
      {"LDAPS with StartTLS", true, "StartTLS", nullptr, nullptr,
       "LDAPS cannot be used with StartTLS", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must be in place before the connection is constructed, as the constructor acts on the
    // setting. It is scoped to one pass of the loop, so no row inherits the security mode of the
    // row before.
    zeltest::ScopedParam security("LdapSecurity", c.security);
    ASSERT_TRUE(security.ok());
    // Declared outside the try block so that its lines can still be examined after an exception.
    plattest::LogCapture log({"LdapConnection", "LdapAttrSearch", "LdapApi"});
    try {
      pubKey::LdapConnection conn(c.ldaps, "127.0.0.1",
                                  c.ldaps ? d.slapd->tlsPort() : d.slapd->port(), c.user,
                                  c.password);
      // Reached only if opening raised nothing, so a row that expects a failure stops here.
      ASSERT_EQ(c.failure, nullptr);
      pubKey::LdapCertSearch search(conn, "ou=people,dc=zel,dc=test", "(cn=alice)", true);
      // alice carries two userCertificate values, but only one parses, hence one result.
      ASSERT_EQ(search.certs.size(), 1u);
      EXPECT_STREQ(search.certs[0]->subjectName.str(), "CN=alice");
      EXPECT_EQ(search.dns, std::vector<std::string>{"cn=alice,ou=people,dc=zel,dc=test"});
      // The value that is no certificate is logged and skipped.
      EXPECT_TRUE(log.contains("LdapAttrSearch:   Failed to parse certificate (fingerprint="))
          << log.all();
      EXPECT_TRUE(log.contains("LdapAttrSearch:   LDAP search found attribute: "
                               "userCertificate;binary"))
          << log.all();
    } catch (pubKey::LdapException& e) {
      ASSERT_NE(c.failure, nullptr) << e.message();
      // rfind with position 0 matches only at the very start, so this is a prefix test: the row
      // gives the beginning of the message and whatever follows is ignored.
      EXPECT_EQ(std::string(e.message()).rfind(c.failure, 0), 0u) << e.message();
      EXPECT_STREQ(e.type(), "Ldap");
    } catch (plat::Exception& e) {
      // Errors of other types must match the row's text completely, not just at the start.
      ASSERT_NE(c.failure, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.failure);
    }
    if (c.logged) {
      // For the wrong password row this runs after the exception: StartTLS was negotiated first
      // and only then was the bind rejected, so the line must be there.
      EXPECT_TRUE(log.has(c.logged)) << log.all();
    }
    // The bind password is a secret.
    for (const std::string& line : log.lines) {
      EXPECT_EQ(line.find(kUserPassword), std::string::npos) << line;
    }
  }
}

TEST(LdapSearch, AttributeSearches) {
  Directory d;
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  zeltest::ScopedParam security("LdapSecurity", "None");
  // All rows share this connection, so a search that fails must leave it usable for the ones after
  // it.
  pubKey::LdapConnection conn(false, "127.0.0.1", d.slapd->port(), nullptr, nullptr);
  struct Case {
    const char* what;
    const char* base;
    const char* attribute;
    // LDAP scope numbers: 0 is the base entry, 1 its direct children, 2 the whole subtree. The row
    // with -1 leaves the scope unspecified and expects just the named entry.
    int scope;
    const char* filter;
    size_t values;
    // Entries that matched, in sorted order, including those without the attribute: asking bob for
    // "mail" gives no values but still one DN.
    std::vector<std::string> dns;
    const char* failure;  // null: succeeds
  };
  // The first row expects 3 values from 2 entries, and finds them although the attribute is named
  // without ";binary". In the one-level row the uid values sit two levels under the suffix, so
  // nothing matches. The last two rows fail in different places: error 32 is the server's answer,
  // while -7 comes from the library, which rejects the filter before sending anything.
  const Case cases[] = {
      {"user certificates, subtree", "ou=people,dc=zel,dc=test", "userCertificate", 2,
       "(objectClass=inetOrgPerson)", 3,
       {"cn=alice,ou=people,dc=zel,dc=test", "cn=bob,ou=people,dc=zel,dc=test"}, nullptr},
      {"one level finds nothing below the suffix's children", "dc=zel,dc=test", "uid", 1,
       "(uid=*)", 0, {}, nullptr},
      {"base of an entry, no filter", "cn=bob,ou=people,dc=zel,dc=test", "uid", -1, nullptr, 1,
       {"cn=bob,ou=people,dc=zel,dc=test"}, nullptr},
      {"an attribute the entry lacks", "cn=bob,ou=people,dc=zel,dc=test", "mail", 0, nullptr, 0,
       {"cn=bob,ou=people,dc=zel,dc=test"}, nullptr},
      {"CA certificates", "ou=cas,dc=zel,dc=test", "cACertificate", 2, "(cn=root-ca)", 1,
       {"cn=root-ca,ou=cas,dc=zel,dc=test"}, nullptr},
      {"a base that does not exist", "ou=nobody,dc=zel,dc=test", "uid", 2, nullptr, 0, {},
       "LDAP search failed: No such object (32)"},
      {"a bad filter", "dc=zel,dc=test", "uid", 2, "(uid=", 0, {},
       "ldap_search_ext(): Bad search filter (-7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      pubKey::LdapAttrSearch search(conn, c.base, c.attribute, c.scope, c.filter, 10);
      ASSERT_EQ(c.failure, nullptr);
      EXPECT_EQ(search.values.size(), c.values);
      // The server chooses the order.
      std::vector<std::string> dns = search.dns;
      std::sort(dns.begin(), dns.end());
      EXPECT_EQ(dns, c.dns);
    } catch (pubKey::LdapException& e) {
      ASSERT_NE(c.failure, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.failure);
    }
  }
  // Runs after the two failing rows on the same connection. With false as the last argument the
  // search yields the CA entry's certificate, where true yielded alice's user certificate.
  pubKey::LdapCertSearch cas(conn, "ou=cas,dc=zel,dc=test", "(cn=root-ca)", false);
  ASSERT_EQ(cas.certs.size(), 1u);
  EXPECT_STREQ(cas.certs[0]->subjectName.str(), "CN=root-ca");
}

// A bind DN with an empty password would bind as nobody where the server
// allows unauthenticated binds, and look like a successful bind.
TEST(LdapSearch, EmptyBindPasswordIsRefused) {
  TestSlapd::Options options;
  // The server would accept such a bind, so the refusal expected below can only come from the
  // client side.
  options.allowUnauthenticatedBind = true;
  Directory d(options);
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  // The refusal must not depend on whether the connection is encrypted.
  for (const char* security : {"StartTLS", "None"}) {
    SCOPED_TRACE(security);
    zeltest::ScopedParam param("LdapSecurity", security);
    pubKey::LdapUrl url;
    // The equals signs of the DN are percent-encoded inside the user part of the URL. The colon
    // with nothing before the @ gives a password that is present but empty, which is different
    // from a URL with no password.
    url.parse(("ldap://cn%3Dbob,ou%3Dpeople,dc%3Dzel,dc%3Dtest:@127.0.0.1:" +
               std::to_string(d.slapd->port()) + "/")
                  .c_str());
    try {
      pubKey::LdapConnection conn(false, url.host.get(), url.port, url.user.get(),
                                  url.password.get());
      ADD_FAILURE() << "bound with an empty password";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "LDAP simple bind with an empty password refused");
    }
  }
}

// No host: the library's own default server (LDAPURI here), shown as
// "<default>".
TEST(LdapSearch, DefaultServer) {
  Directory d;
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  // libldap reads its environment on first use, which is still to come.
  setenv("LDAPURI", d.slapd->url().c_str(), 1);
  zeltest::ScopedParam security("LdapSecurity", "None");
  plattest::LogCapture log({"LdapConnection"});
  pubKey::LdapUrl url;
  // Three slashes leave the host empty, and the path supplies the search base used below.
  url.parse("ldap:///dc=zel,dc=test");
  pubKey::LdapConnection conn(false, url.host.get(), url.port, nullptr, nullptr);
  EXPECT_TRUE(log.has("LdapConnection: Opening LDAP(S) connection to <default>")) << log.all();
  // Finding bob proves that the default server really was the slapd started here, which the log
  // line alone would not show.
  pubKey::LdapAttrSearch search(conn, url.dn.str(), "uid", 2, "(uid=bob)", 10);
  EXPECT_EQ(search.dns, std::vector<std::string>{"cn=bob,ou=people,dc=zel,dc=test"});
  unsetenv("LDAPURI");
}

// A directory's answers are outside input: one search keeps a bounded
// number of values and bytes, and refuses the rest.
TEST(LdapSearch, AnswersAreBounded) {
  Directory d;
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  zeltest::ScopedParam security("LdapSecurity", "None");
  pubKey::LdapConnection conn(false, "127.0.0.1", d.slapd->port(), nullptr, nullptr);
  struct Case {
    size_t maxValues, maxBytes;
    bool refused;
  };
  // The search yields three values. A limit of 3 is met exactly and passes, 2 is one too few, and
  // 100 bytes is less than the certificates need. A zero does not forbid everything: {3, 0} and
  // {0, 0} both expect all three values. The last row also shows that the connection survives two
  // refusals.
  const Case cases[] = {{3, 0, false}, {2, 0, true}, {0, 100, true}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxValues << " values, " << c.maxBytes << " bytes");
    pubKey::setLdapSearchBoundsForTests(c.maxValues, c.maxBytes);
    try {
      pubKey::LdapAttrSearch search(conn, "ou=people,dc=zel,dc=test", "userCertificate", 2,
                                    nullptr, 10);
      EXPECT_FALSE(c.refused);
      // Also after a refused search on the same connection.
      EXPECT_EQ(search.values.size(), 3u);
    } catch (pubKey::LdapException& e) {
      EXPECT_TRUE(c.refused) << e.message();
      // The same code is expected for too many values and for too many bytes.
      EXPECT_EQ(e.code, LDAP_SIZELIMIT_EXCEEDED);
    }
  }
  // The bounds are global rather than part of the connection, so without this the next test in the
  // process could inherit them.
  pubKey::setLdapSearchBoundsForTests(0, 0);
}

TEST(LdapSearch, ServerCertificateOfAnotherCaIsRefused) {
  TestSlapd::Options options;
  options.rogueCert = true;
  Directory d(options);
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  {
    // The inner block ends this setting before "Auto" is set for the LDAPS half.
    zeltest::ScopedParam security("LdapSecurity", "StartTLS");
    try {
      pubKey::LdapConnection conn(false, "127.0.0.1", d.slapd->port(), nullptr, nullptr);
      ADD_FAILURE() << "StartTLS accepted the certificate";
    } catch (pubKey::LdapException& e) {
      // Only the prefix is fixed, naming the call that failed. The rest is the library's own text.
      EXPECT_EQ(std::string(e.message()).rfind("ldap_start_tls_s(): ", 0), 0u) << e.message();
    }
  }
  zeltest::ScopedParam security("LdapSecurity", "Auto");
  try {
    // LDAPS connects on first use: the bind.
    pubKey::LdapConnection conn(true, "127.0.0.1", d.slapd->tlsPort(), "cn=bob", "x");
    ADD_FAILURE() << "LDAPS accepted the certificate";
  } catch (pubKey::LdapException& e) {
    EXPECT_EQ(std::string(e.message()).rfind("ldap_sasl_bind_s(LDAP_SASL_SIMPLE): ", 0), 0u)
        << e.message();
    // The failure is one of connection, not "Invalid credentials" (49): the handshake broke off
    // before the server could judge the password.
    EXPECT_EQ(e.code, LDAP_SERVER_DOWN);
  }
}

// SASL EXTERNAL with the client certificate; as root the Kerberos tools run
// first, and their outcome never stops the bind.
TEST(LdapSearch, SaslExternalAndKerberosTools) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to run the Kerberos tools";
  TestSlapd::Options options;
  options.clientCert = true;
  Directory d(options);
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  zeltest::ScopedParam principal("KerberosUserPrincipalName", "zel/${MACHINENAME}@ZEL.TEST");
  ASSERT_TRUE(principal.ok());
  // One byte larger than the length passed to gethostname, so the zeroed last byte ends the string
  // even if a long name is cut off without a terminator.
  char host[257] = {};
  gethostname(host, 256);
  std::string machine(host);
  // The principal uses the short host name in capitals: "web1.example.net" becomes "WEB1". With no
  // dot, find returns npos and substr keeps the whole name.
  machine = machine.substr(0, machine.find('.'));
  for (char& ch : machine) ch = char(toupper(static_cast<unsigned char>(ch)));
  const std::string expected = "zel/" + machine + "@ZEL.TEST";
  // Written by the kinit script below, so the file's existence shows that kinit ran and its
  // content shows with which arguments.
  const std::string args = d.tools / "kinit.args";
  struct Case {
    const char* what;
    int klist;           // exit status; -1: no klist
    int kinit;           // exit status; -1: no kinit
    const char* logged;  // a logged line ({} for the principal), or null
    bool kinitRuns;
  };
  // kinit is expected only when klist exists and exits nonzero. In the last row kinit exits with
  // 3, yet the bind must still succeed.
  const Case cases[] = {
      {"no tools", -1, -1, nullptr, false},
      {"a ticket", 0, 0, nullptr, false},
      {"no ticket, kinit works", 1, 0, "LdapConnection: Running 'kinit -k {}'", true},
      {"no ticket, kinit fails", 1, 3, "LdapConnection: kinit failed: kinit: no key for {}",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row left behind. Otherwise a row with -1 would still find the old
    // tool.
    for (const char* name : {"klist", "kinit", "kinit.args"})
      unlink((d.tools / name).c_str());
    // A negative status writes no file, which is how a missing tool is represented.
    auto script = [&](const char* name, int status, const std::string& body) {
      if (status < 0) return;
      const std::string path = d.tools / name;
      // The temporary stream is closed at the end of this statement, so the script is complete
      // before it is made executable and run.
      std::ofstream(path) << "#!/bin/sh\n" << body << "exit " << status << "\n";
      chmod(path.c_str(), 0700);
    };
    script("klist", c.klist, "");
    // Called as "-k principal", the script finds the principal in $2. It prints its error with
    // spaces around it, while the expected log line has none, so the text must be trimmed before
    // it is logged.
    script("kinit", c.kinit,
           "echo \"$@\" > " + args + "\necho '  kinit: no key for '\"$2\"'  ' >&2\n");
    // Puts the computed principal in place of the first {}. Text without one comes back unchanged.
    auto fill = [&](std::string text) {
      size_t at = text.find("{}");
      if (at != std::string::npos) text.replace(at, 2, expected);
      return text;
    };
    for (const bool ldaps : {true, false}) {
      SCOPED_TRACE(ldaps ? "LDAPS" : "StartTLS");
      zeltest::ScopedParam security("LdapSecurity", ldaps ? "Auto" : "StartTLS");
      plattest::LogCapture log({"LdapConnection"});
      // The user name "EXTERNAL" with a null password selects the SASL bind by client certificate
      // instead of a simple bind.
      pubKey::LdapConnection conn(ldaps, "127.0.0.1",
                                  ldaps ? d.slapd->tlsPort() : d.slapd->port(), "EXTERNAL",
                                  nullptr);
      EXPECT_TRUE(log.contains("LdapConnection:   Authenticated as '"
                               "cn=client,o=zel' via EXTERNAL, integrity TLS-protected"))
          << log.all();
      if (c.klist < 0) {
        EXPECT_TRUE(log.contains("LdapConnection: Skipped running kinit: ")) << log.all();
      }
      if (c.logged) {
        EXPECT_TRUE(log.has(fill(c.logged))) << log.all();
      }
      // If kinit did not run, the file is missing, the read fails and recorded stays empty, which
      // is what those rows expect.
      std::ifstream in(args);
      std::string recorded;
      std::getline(in, recorded);
      EXPECT_EQ(recorded, c.kinitRuns ? "-k " + expected : "");
      // Removed between the two transports, so the second pass cannot succeed on the first one's
      // record.
      unlink(args.c_str());
      pubKey::LdapAttrSearch search(conn, "cn=alice,ou=people,dc=zel,dc=test", "uid", 0, nullptr,
                                    10);
      EXPECT_EQ(search.values.size(), 1u);
    }
  }
}

// Time is the behaviour here: a server that takes the connection and then
// answers nothing ends the search at its time limit.
TEST(LdapSearch, TimeLimitAgainstStoppedServer) {
  Directory d;
  if (!d.slapd) ZEL_SKIP_MISSING() << d.why;
  zeltest::ScopedParam security("LdapSecurity", "None");
  pubKey::LdapConnection conn(false, "127.0.0.1", d.slapd->port(), nullptr, nullptr);
  // A first search connects.
  pubKey::LdapAttrSearch first(conn, "cn=alice,ou=people,dc=zel,dc=test", "uid", 0, nullptr, 10);
  ASSERT_EQ(first.values.size(), 1u);
  d.slapd->pause();
  const auto start = std::chrono::steady_clock::now();
  try {
    // The last argument is the time limit in seconds.
    pubKey::LdapAttrSearch search(conn, "ou=people,dc=zel,dc=test", "uid", 2, nullptr, 1);
    ADD_FAILURE() << "a stopped server answered";
  } catch (pubKey::LdapException& e) {
    EXPECT_EQ(std::string(e.message()).rfind("ldap_result: ", 0), 0u) << e.message();
    EXPECT_EQ(e.code, LDAP_TIMEOUT) << e.message();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the search really waited, with 100 ms of slack below the one-second
  // limit. The upper one is loose, to allow for a slow machine, and only rules out a hang.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(30));
  d.slapd->resume();
  // The timed-out search's answers arrive late; the next search on the
  // connection must see its own.
  pubKey::LdapAttrSearch next(conn, "cn=root-ca,ou=cas,dc=zel,dc=test", "cn", 0, nullptr, 10);
  EXPECT_EQ(next.dns, std::vector<std::string>{"cn=root-ca,ou=cas,dc=zel,dc=test"});
  ASSERT_EQ(next.values.size(), 1u);
  EXPECT_EQ(std::string(next.values[0].begin(), next.values[0].end()), "root-ca");
}

}  // namespace

namespace {

// A directory that answers a search with one entry at a time, each just
// within a one-second wait: slapd cannot be made to, so a stand-in on
// loopback speaks the few messages of RFC 4511 involved.
class TricklingDirectory {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reports. If any
  // step fails, port() stays 0 and no thread is started, so callers must check the port. The
  // thread starts last, once the listener is ready.
  explicit TricklingDirectory(int entries, int gapMs) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, entries, gapMs] { serve(entries, gapMs); });
  }
  // The order matters: the thread polls listener_, so it must be told to stop and joined before
  // the descriptor is closed. After a failed setup there is no thread to join.
  ~TricklingDirectory() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  // Polls in 50 ms steps so that stop_ is noticed soon. True means data, an end of connection or
  // an error on the descriptor, as poll reports all of these; false means only that the object is
  // being destroyed.
  bool waitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  // Serves one connection and one request, then ends. The first message received is taken to be
  // the search, so the client must connect without a bind.
  void serve(int entries, int gapMs) {
    if (!waitReadable(listener_)) return;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    unsigned char req[512];
    ssize_t n = waitReadable(fd) ? read(fd, req, sizeof req) : -1;
    // SEQUENCE, length (short or long form), INTEGER message id of one byte.
    size_t at = n > 2 && (req[1] & 0x80) ? 2 + (req[1] & 0x7f) : 2;
    // Checks the length before the bytes at that offset are touched. A short length puts the id's
    // INTEGER at offset 2, and a length byte of 0x84 announces four more, giving 6. A failed read
    // has n of -1 and ends here as well.
    if (n < ssize_t(at + 3) || req[at] != 0x02 || req[at + 1] != 1) {
      close(fd);
      return;
    }
    // Answers must carry the request's message id, or the client would not match them to its
    // search.
    const unsigned char id = req[at + 2];
    for (int i = 0; i < entries && !stop_; ++i) {
      // SearchResultEntry "cn=eN,dc=zel,dc=test" without attributes.
      std::string dn = "cn=e" + std::to_string(i % 10) + ",dc=zel,dc=test";
      // Lengths are written as a single byte, which holds only up to 127. The i % 10 keeps the DN
      // at 20 characters, so op is 24 bytes and the whole message 31. The explicit 2 is needed
      // because the literal contains a zero byte that would otherwise end it.
      std::string op = std::string(1, char(0x04)) + char(dn.size()) + dn + std::string("\x30\x00", 2);
      std::string msg = std::string("\x02\x01", 2) + char(id) + char(0x64) + char(op.size()) + op;
      msg = std::string(1, char(0x30)) + char(msg.size()) + msg;
      if (write(fd, msg.data(), msg.size()) < 0) break;
      // Sleeps in 10 ms slices, so a gap of 600 ms is 60 slices and destruction need not wait for
      // the whole of it.
      for (int t = 0; t < gapMs / 10 && !stop_; ++t) usleep(10000);
    }
    // SearchResultDone, success.
    const unsigned char done[] = {0x30, 0x0c, 0x02, 0x01, id,   0x65, 0x07,
                                  0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
    if (!stop_ && write(fd, done, sizeof done) < 0) {
    }
    // Keeps the connection open until the client sends something or closes it, so the client does
    // not lose the connection while still reading.
    waitReadable(fd);
    close(fd);
  }
  int listener_ = -1;
  // Zero until the listener is set up.
  int port_ = 0;
  // Atomic because the destructor sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Time is the behaviour: the limit bounds the whole search, not each wait
// for its next answer.
TEST(LdapSearch, TimeLimitBoundsATricklingDirectory) {
  zeltest::TrustedDir config("zel-ldaplib");
  if (!config.ok()) ZEL_SKIP_MISSING() << config.whyNot();
  // Both skips come before the override is set, so they leave nothing to restore.
  if (!TestSlapd::linkLdapLib(config.path()))
    ZEL_SKIP_MISSING() << "the system's libldap (libldap-2.5-0)";
  pubKey::setLdapConfigDirForTests(config.path().c_str());
  zeltest::ScopedParam security("LdapSecurity", "None");
  struct Case {
    int entries, gapMs;
    bool timesOut;
  };
  // Six entries 600 ms apart: every wait is short, the whole is not.
  const Case cases[] = {{3, 10, false}, {6, 600, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    // A new one for each row, as it serves a single connection. The connection is declared later
    // and so is closed first.
    TricklingDirectory dir(c.entries, c.gapMs);
    ASSERT_NE(dir.port(), 0);
    pubKey::LdapConnection conn(false, "127.0.0.1", dir.port(), nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    try {
      pubKey::LdapAttrSearch search(conn, "dc=zel,dc=test", "cn", 2, nullptr, 1);
      EXPECT_FALSE(c.timesOut);
      EXPECT_EQ(search.dns.size(), size_t(c.entries));
    } catch (pubKey::LdapException& e) {
      EXPECT_TRUE(c.timesOut) << e.message();
      EXPECT_EQ(std::string(e.message()).rfind("ldap_result: ", 0), 0u) << e.message();
    }
    if (c.timesOut) {
      // Lies between the expected one second and the 3600 ms a complete answer would take, so it
      // tells a limit on the whole search from one on each wait.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    }
  }
  pubKey::setLdapConfigDirForTests(nullptr);
}

}  // namespace
