// The LDAP key store against a real slapd holding user entries in both
// name mappings, with certificates made by openssl: a root, an intermediate
// below it, a second root, RSA and EC user certificates, an expired one and
// a weak one. Trust material comes from files and from the directory.

#include "pubKey/PubkeysLdapService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "TestSlapd.h"
#include "TrustedDir.h"
#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "io/FdSelectManager.h"
#include "plat/BinToHex.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "pubKey/KeyId.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"
#include "pubKey/LdapRevocationChecker.h"
#include "pubKey/ldapStoreForTests.h"
#include "rdr/MemInStream.h"
#include "ssl/SslException.h"

namespace {

using pubKey::PubkeysLdapService;
using pubkeytest::TestSlapd;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string hex(const plat::MBuf<unsigned char>& b) {
  std::unique_ptr<char[]> h(plat::binToHex(b.length(), b.data()));
  return h.get();
}

const char* kPeople = "ou=people,dc=zel,dc=test";

// A value above ScopedParam's for a scope; its end is announced, as a
// configuration reload announces it.
class Override {
 public:
  Override(const char* name, const std::string& value) : name_(name) {
    ok_ = plat::Configuration::global()->setParam(name, value.c_str(), 20);
  }
  ~Override() {
    if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name_))
      p->unset(20, true);
  }
  bool ok() const { return ok_; }

 private:
  const char* name_;
  bool ok_;
};

class LdapStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new zeltest::TempDir("zel-store-certs");
    std::string cmd = "sh '" ZEL_TEST_DATA_DIR "/make-store-certs.sh' '" + certs_->path() + "'";
    if (system(cmd.c_str()) != 0) {
      why_ = "openssl could not make the certificates";
      return;
    }
    config_ = new zeltest::TrustedDir("zel-ldaplib");
    if (!config_->ok()) {
      why_ = config_->whyNot();
      return;
    }
    if (!TestSlapd::linkLdapLib(config_->path())) {
      why_ = "the system's libldap";
      return;
    }
    TestSlapd::Options options;
    options.accountSchemas = true;
    // Room for an account held by a thousand entries.
    options.sizeLimit = 2000;
    options.ldif = directoryLdif();
    slapd_ = TestSlapd::start(options, why_).release();
  }
  static void TearDownTestSuite() {
    delete slapd_;
    delete config_;
    delete certs_;
    slapd_ = nullptr;
    config_ = nullptr;
    certs_ = nullptr;
  }

  static std::vector<uint8_t> der(const std::string& name) {
    std::string d = readFile(certs_->file(name + ".der"));
    return std::vector<uint8_t>(d.begin(), d.end());
  }
  static std::string certValues(const char* attr, std::initializer_list<const char*> names) {
    std::string out;
    for (const char* n : names)
      out += TestSlapd::ldifBinary(attr, der(n)) + "\n";
    return out;
  }
  static std::string caEntry(const std::string& dn, const char* cert, const char* crl = nullptr) {
    std::string crlValue = "certificateRevocationList;binary:: AA==";
    if (crl) {
      std::string d = readFile(certs_->file(crl));
      crlValue = TestSlapd::ldifBinary("certificateRevocationList;binary",
                                       std::vector<uint8_t>(d.begin(), d.end()));
    }
    return "dn: " + dn +
           "\nobjectClass: applicationProcess\nobjectClass: certificationAuthority\ncn: " +
           dn.substr(3, dn.find(',') - 3) + "\nauthorityRevocationList;binary:: AA==\n" + crlValue +
           "\n" + certValues("cACertificate;binary", {cert}) + "\n";
  }
  // An Active Directory user, and a POSIX account when uidNumber is set.
  static std::string user(const std::string& cn, const std::string& sam, const char* upn,
                          int uidNumber, std::initializer_list<const char*> certs) {
    std::string e = "dn: cn=" + cn + "," + kPeople + "\nobjectClass: user\n";
    if (uidNumber) e += "objectClass: posixAccount\n";
    e += "cn: " + cn + "\nsn: " + cn + "\nobjectCategory: person\nsAMAccountName: " + sam + "\n";
    if (upn) e += std::string("userPrincipalName: ") + upn + "\n";
    if (uidNumber) {
      e += "uid: " + cn + "\nuidNumber: " + std::to_string(uidNumber) +
           "\ngidNumber: 100\nhomeDirectory: /home/" + cn + "\n";
    }
    return e + certValues("userCertificate;binary", certs) + "\n";
  }
  static std::string directoryLdif() {
    return "dn: ou=roots,dc=zel,dc=test\nobjectClass: organizationalUnit\nou: roots\n\n"
           "dn: ou=aia,dc=zel,dc=test\nobjectClass: organizationalUnit\nou: aia\n\n" +
           caEntry("cn=store-root,ou=roots,dc=zel,dc=test", "root") +
           caEntry("cn=store-inter,ou=aia,dc=zel,dc=test", "inter", "inter.crl") +
           user("alice", "alice", "ally@zel.test", 1500, {"alice-rsa", "alice-ec"}) +
           user("carol", "carol", nullptr, 1501, {"carol", "expired"}) +
           user("dave", "dave", nullptr, 0, {"dave"}) +
           user("twin1", "twin", nullptr, 0, {"twin1"}) +
           user("twin2", "twin", nullptr, 0, {"twin2"}) +
           // Their CRL lies in the directory, under the intermediate.
           user("frank", "frank", nullptr, 0, {"frank"}) +
           user("grace", "grace", nullptr, 0, {"grace"}) +
           // A name with a filter character, held literally.
           user("astar", "a*", nullptr, 0, {"weak"});
  }

  // The SHA-256 key id of a user's key, from the public key openssl wrote.
  static std::string keyId(const std::string& name) {
    if (name.find("rsa") != std::string::npos || name == "weak") {
      crypto::RsaPublicKey k;
      k.readPem(readFile(certs_->file(name + ".pub.pem")).c_str());
      return hex(pubKey::sha256KeyId(k));
    }
    std::string spki = readFile(certs_->file(name + ".pub.der"));
    std::string wire = "\xff\xfe\xcd\x5a\x41" + spki.substr(spki.size() - 65);
    crypto::EcKey k(crypto::EcKey::P256);
    rdr::MemInStream in(wire.data(), int(wire.size()));
    EXPECT_TRUE(k.readPublic(in));
    return hex(pubKey::sha256KeyId(k));
  }
  static std::set<std::string> keyIds(std::initializer_list<const char*> names) {
    std::set<std::string> out;
    for (const char* n : names)
      out.insert(keyId(n));
    return out;
  }
  static std::set<std::string> idsOf(const pubKey::LdapKeys& keys) {
    std::set<std::string> out;
    for (const pubKey::AuthorizedKey& k : keys.keys)
      out.insert(hex(k.sha256Id));
    return out;
  }

  static std::string fileUrl(const std::string& name) { return "file://" + certs_->file(name); }
  static std::string ldapUrl(const char* dn, const char* host = "127.0.0.1") {
    return "ldap://" + std::string(host) + ":" + std::to_string(slapd_->port()) + "/" + dn;
  }

  void SetUp() override {
    if (!slapd_) return;
    pubKey::setLdapConfigDirForTests(config_->path().c_str());
    pubKey::setFullHostNameForTests("host.zel.test");
    // The timers' manager.
    io::FdSelectManager::mainInstance();
  }
  void TearDown() override {
    pubKey::setLdapConfigDirForTests(nullptr);
    pubKey::setFullHostNameForTests(nullptr);
  }
  static void runTimers() { io::FdSelectManager::mainInstance().timers().runDue(); }

  // The store's parameters for a scope: files for the trust material,
  // anonymous plain LDAP for the users.
  struct Params {
    Params(const std::string& trust, const std::string& inter, const std::string& users)
        : security("LdapSecurity", "None"),
          trustStore("LdapCertificateTrustStore", trust.c_str()),
          intermediates("LdapCertificateIntermediateStore", inter.c_str()),
          userStore("LdapCertificateUserStore", users.c_str()) {}
    Params() : Params(fileUrl("root.pem"), fileUrl("inter.pem"), ldapUrl(kPeople)) {}
    zeltest::ScopedParam security, trustStore, intermediates, userStore;
  };

  inline static zeltest::TempDir* certs_ = nullptr;
  inline static zeltest::TrustedDir* config_ = nullptr;
  inline static TestSlapd* slapd_ = nullptr;
  inline static std::string why_;
};

#define NEED_DIRECTORY() \
  if (!slapd_) ZEL_SKIP_MISSING() << "slapd, openssl or libldap: " << why_

TEST_F(LdapStoreTest, BothNameMappingsWithEscapedNames) {
  NEED_DIRECTORY();
  Params params;
  struct Case {
    const char* mapping;
    const char* account;
    long uid;
    std::initializer_list<const char*> keys;
    std::initializer_list<const char*> entries;  // cn of each
  };
  const Case kCases[] = {
      {"ActiveDirectory", "alice", 0, {"alice-rsa", "alice-ec"}, {"alice"}},
      {"ActiveDirectory", "ZEL\\alice", 0, {"alice-rsa", "alice-ec"}, {"alice"}},
      // With "@": the whole name is the userPrincipalName.
      {"ActiveDirectory", "ally@zel.test", 0, {"alice-rsa", "alice-ec"}, {"alice"}},
      {"ActiveDirectory", "alice@zel.test", 0, {}, {}},
      {"ActiveDirectory", "ZEL\\ally@zel.test", 0, {}, {}},
      {"ActiveDirectory", "ally", 0, {}, {}},
      // Filter characters match themselves only.
      {"ActiveDirectory", "a*", 0, {"weak"}, {"astar"}},
      {"ActiveDirectory", "ZEL\\a*", 0, {"weak"}, {"astar"}},
      {"ActiveDirectory", "*", 0, {}, {}},
      {"ActiveDirectory", "alice)(sAMAccountName=*", 0, {}, {}},
      {"ActiveDirectory", "twin", 0, {"twin1", "twin2"}, {"twin1", "twin2"}},
      {"RFC2307", "alice", 1500, {"alice-rsa", "alice-ec"}, {"alice"}},
      {"RFC2307", "alice", 1501, {}, {}},
      {"RFC2307", "ZEL\\alice", 1500, {}, {}},
      {"RFC2307", "ally@zel.test", 1500, {}, {}},
      {"RFC2307", "a*", 1500, {}, {}},
      {"RFC2307", "*", 1501, {}, {}},
      {"RFC2307", "carol)(uid=*", 1501, {}, {}},
  };
  PubkeysLdapService store;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mapping) + " " + c.account + " " + std::to_string(c.uid));
    zeltest::ScopedParam mapping("LdapCertificateNameMapping", c.mapping);
    ASSERT_TRUE(mapping.ok());
    pubKey::LdapKeys keys = store.readKeys(c.account, c.uid);
    EXPECT_EQ(idsOf(keys), keyIds(c.keys));
    EXPECT_EQ(keys.keys.size(), c.keys.size());
    if (c.entries.size() == 0) {
      EXPECT_TRUE(keys.detail.isNull()) << keys.detail.str();
      continue;
    }
    // The DNs in double quotes, joined with ", ", in search order.
    std::set<std::string> expected, got;
    for (const char* cn : c.entries)
      expected.insert("\"cn=" + std::string(cn) + "," + kPeople + "\"");
    std::string detail = keys.detail.str();
    for (size_t at = 0;;) {
      size_t comma = detail.find(", ", at);
      got.insert(detail.substr(at, comma == std::string::npos ? comma : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 2;
    }
    EXPECT_EQ(got, expected) << detail;
  }
}

TEST_F(LdapStoreTest, EntriesCarryTheKeyAndARevocationCheckerUnlessIgnored) {
  NEED_DIRECTORY();
  Params params;
  zeltest::ScopedParam limit("LdapCertificateCrlLimit", "1245184");
  struct Case {
    const char* mode;
    bool checker;
  };
  const Case kCases[] = {
      {"EnforceOcsp", true}, {"Enforce", true}, {"CheckIfAvailable", true}, {"Ignore", false}};
  PubkeysLdapService store;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    zeltest::ScopedParam mode("LdapCertificateRevocation", c.mode);
    ASSERT_TRUE(mode.ok());
    pubKey::LdapKeys keys = store.readKeys("alice", 1500);
    ASSERT_EQ(keys.keys.size(), 2u);
    for (const pubKey::AuthorizedKey& k : keys.keys) {
      EXPECT_EQ(k.sha256Id.length(), 32);
      EXPECT_EQ(k.spkiSha1Id.length(), 0);
      EXPECT_TRUE(k.name.isNull());
      EXPECT_TRUE(k.advertize);
      EXPECT_EQ(bool(k.revocationChecker), c.checker);
      if (!c.checker) continue;
      auto* checker = dynamic_cast<pubKey::LdapRevocationChecker*>(k.revocationChecker.get());
      ASSERT_TRUE(checker);
      // The CRL limit reached it: two seconds of download time.
      EXPECT_EQ(checker->fetchTimeLimit(), 2);
    }
  }
}

TEST_F(LdapStoreTest, AnExpiredCertificateIsSkippedWithALine) {
  NEED_DIRECTORY();
  Params params;
  PubkeysLdapService store;
  plattest::LogCapture log({"PubkeysLdap"});
  pubKey::LdapKeys keys = store.readKeys("carol", 1501);
  EXPECT_EQ(idsOf(keys), keyIds({"carol"}));
  std::vector<std::string> skipped;
  for (size_t i = 0; i < log.texts.size(); i++) {
    if (log.texts[i].rfind("Skipping certificate", 0) != 0) continue;
    skipped.push_back(log.texts[i]);
    EXPECT_EQ(log.levels[i], 100);
  }
  EXPECT_EQ(
      skipped,
      std::vector<std::string>{std::string("Skipping certificate (subject=\"CN=expired\"): ") +
                               ssl::SslException(ssl::SslException::kExpired).message()})
      << log.all();
}

TEST_F(LdapStoreTest, TrustMaterialFromFilesAndFromTheDirectory) {
  NEED_DIRECTORY();
  struct Case {
    const char* what;
    std::string trust, inter;
    std::initializer_list<const char*> keys;  // alice's, then the weak one's
    int skipped;
  };
  const Case kCases[] = {
      {"files", fileUrl("root.pem"), fileUrl("inter.pem"), {"alice-rsa", "alice-ec", "weak"}, 0},
      {"directory",
       ldapUrl("ou=roots,dc=zel,dc=test"),
       ldapUrl("ou=aia,dc=zel,dc=test"),
       {"alice-rsa", "alice-ec", "weak"},
       0},
      {"either letter case and localhost",
       "FILE://localhost" + certs_->file("root.pem"),
       "LDAP://127.0.0.1:" + std::to_string(slapd_->port()) + "/ou=aia,dc=zel,dc=test",
       {"alice-rsa", "alice-ec", "weak"},
       0},
      // No intermediates is no error: the chains end short of a root.
      {"no intermediates", fileUrl("root.pem"), "", {}, 3},
      // An empty file holds no intermediates: the same, and no error.
      {"empty intermediates file", fileUrl("root.pem"), fileUrl("empty.pem"), {}, 3},
      {"another root", fileUrl("other.pem"), fileUrl("inter.pem"), {}, 3},
  };
  writeFile(certs_->file("empty.pem"), "");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Params params(c.trust, c.inter, ldapUrl(kPeople));
    plattest::LogCapture log({"PubkeysLdap"});
    PubkeysLdapService store;
    pubKey::LdapKeys keys = store.readKeys("alice", 1500);
    pubKey::LdapKeys weak = store.readKeys("a*", 0);
    for (const auto& k : weak.keys)
      keys.keys.push_back(k);
    EXPECT_EQ(idsOf(keys), keyIds(c.keys));
    int skipped = 0;
    for (const std::string& t : log.texts)
      skipped += t.rfind("Skipping certificate", 0) == 0;
    EXPECT_EQ(skipped, c.skipped) << log.all();
    // The roots are loaded leniently: SHA-1 and RSA-1024 pass.
    EXPECT_EQ(store.strictProfile(), 0);
  }
}

TEST_F(LdapStoreTest, UnusableStoresFailTheConstructor) {
  NEED_DIRECTORY();
  struct Case {
    std::string trust, inter;
    const char* error;  // the start of the message
  };
  const Case kCases[] = {
      {"", fileUrl("inter.pem"), "Unsupported scheme in LdapCertificateTrustStore"},
      {"enterprise://", fileUrl("inter.pem"), "Unsupported scheme in LdapCertificateTrustStore"},
      {"http://127.0.0.1/root.pem", "", "Unsupported scheme in LdapCertificateTrustStore"},
      {fileUrl("root.pem"), "enterprise://",
       "Unsupported scheme in LdapCertificateIntermediateStore"},
      {"file://elsewhere" + certs_->file("root.pem"), "", "Unsupported server name in file:// URL"},
      {fileUrl("missing.pem"), "", "Error opening"},
      {"ldap://127.0.0.1:" + std::to_string(slapd_->port()) + "/ou=roots?x?bad", "",
       "Invalid LDAP URI: bad scope 'bad'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.trust + " " + c.inter);
    Params params(c.trust, c.inter, ldapUrl(kPeople));
    try {
      PubkeysLdapService store;
      ADD_FAILURE() << "made";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()).rfind(c.error, 0), 0u) << e.message();
    }
  }
}

TEST_F(LdapStoreTest, ChangedTrustStoreCountsAtTheNextLookup) {
  NEED_DIRECTORY();
  Params params;
  PubkeysLdapService store;
  EXPECT_EQ(store.readKeys("dave", 0).keys.size(), 0u);
  {
    Override other("LdapCertificateTrustStore", fileUrl("other.pem"));
    EXPECT_EQ(idsOf(store.readKeys("dave", 0)), keyIds({"dave"}));
    EXPECT_EQ(store.readKeys("alice", 1500).keys.size(), 0u);
  }
  EXPECT_EQ(store.readKeys("dave", 0).keys.size(), 0u);
  EXPECT_EQ(store.readKeys("alice", 1500).keys.size(), 2u);
}

TEST_F(LdapStoreTest, RootsAreReloadedFifteenMinutesAfterTheLastLoad) {
  NEED_DIRECTORY();
  zeltest::TempDir dir("zel-store-trust");
  const std::string trust = dir.file("trust.pem");
  writeFile(trust, readFile(certs_->file("root.pem")));
  Params params("file://" + trust, fileUrl("inter.pem"), ldapUrl(kPeople));
  zeltest::ScopedFakeClock clock;
  PubkeysLdapService store;
  EXPECT_EQ(store.readKeys("dave", 0).keys.size(), 0u);
  // The file changes; its parameter does not.
  writeFile(trust, readFile(certs_->file("other.pem")));
  struct Step {
    int64_t afterMs;
    size_t daveKeys;
  };
  const Step kSteps[] = {{0, 0}, {899999, 0}, {1, 1}, {600000, 1}};
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.afterMs);
    clock.advanceMs(s.afterMs);
    runTimers();
    EXPECT_EQ(store.readKeys("dave", 0).keys.size(), s.daveKeys);
  }
}

TEST_F(LdapStoreTest, OneConnectionWhileUsedAndAnotherForAnotherHost) {
  NEED_DIRECTORY();
  Params params;
  zeltest::ScopedFakeClock clock;
  plattest::LogCapture log({"LdapConnection"});
  PubkeysLdapService store;
  auto opened = [&] {
    int n = 0;
    for (const std::string& t : log.texts)
      n += t.rfind("Opening LDAP(S) connection to", 0) == 0;
    return n;
  };
  struct Step {
    int64_t afterMs;
    const char* host;
    bool bound;  // as the root DN, else anonymous
    int opened;  // in all
  };
  const Step kSteps[] = {
      {0, "127.0.0.1", false, 1},
      {10000, "127.0.0.1", false, 1},
      // Each use gives it another 15 s.
      {14999, "127.0.0.1", false, 1},
      {15000, "127.0.0.1", false, 2},
      {0, "localhost", false, 3},
      {1000, "localhost", false, 3},
      {0, "127.0.0.1", false, 4},
      // Another identity on the same server gets a connection of its own.
      {0, "127.0.0.1", true, 5},
      {0, "127.0.0.1", true, 5},
      {0, "127.0.0.1", false, 6},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(std::to_string(s.afterMs) + " " + s.host + (s.bound ? " bound" : ""));
    clock.advanceMs(s.afterMs);
    runTimers();
    std::string url = ldapUrl(kPeople, s.host);
    if (s.bound)
      url.insert(
          7, "cn%3Dadmin%2Cdc%3Dzel%2Cdc%3Dtest:" + std::string(TestSlapd::rootPassword()) + "@");
    Override users("LdapCertificateUserStore", url);
    EXPECT_EQ(store.readKeys("alice", 1500).keys.size(), 2u);
    EXPECT_EQ(opened(), s.opened) << log.all();
  }
}

// Takes one connection, reads the request and answers with a message head
// that announces 2 GiB and a little of its body, then closes.
void hostileAnswer(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return;
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  char req[1024];
  pollfd r{fd, POLLIN, 0};
  if (poll(&r, 1, 10000) > 0 && read(fd, req, sizeof req) > 0) {
    std::string head("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9);
    head += std::string(64, 'x');
    (void)!write(fd, head.data(), head.size());
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

// A search that fails drops the cached connection: the next lookup opens
// another instead of failing at once on the dead one.
TEST_F(LdapStoreTest, AFailedSearchDropsTheConnection) {
  NEED_DIRECTORY();
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 2), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::thread server([listener] {
    hostileAnswer(listener);
    hostileAnswer(listener);
  });
  {
    Params params;
    plattest::LogCapture log({"LdapConnection"});
    PubkeysLdapService store;
    Override users("LdapCertificateUserStore",
                   "ldap://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/" + kPeople);
    for (int i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      EXPECT_THROW(store.readKeys("alice", 1500), plat::Exception);
    }
    int opened = 0;
    for (const std::string& t : log.texts)
      opened += t.rfind("Opening LDAP(S) connection to", 0) == 0;
    EXPECT_EQ(opened, 2) << log.all();
  }
  server.join();
  close(listener);
}

// What a checker answers, and whether it answered before check returned.
struct Answer : pubKey::PubkeyRevocationCheckerCallback {
  void revocationResult(const plat::Exception* e) override {
    calls++;
    message = e ? e->message() : "";
    type = e ? e->type() : "";
  }
  int calls = 0;
  std::string message, type;
};

TEST_F(LdapStoreTest, CheckersFetchTheCrlOverTheStoresConnection) {
  NEED_DIRECTORY();
  const std::string bound =
      "ldap://cn%3Dadmin%2Cdc%3Dzel%2Cdc%3Dtest:" + std::string(TestSlapd::rootPassword()) +
      "@127.0.0.1:" + std::to_string(slapd_->port()) + "/" + kPeople;
  Params params(fileUrl("root.pem"), fileUrl("inter.pem"), bound);
  struct Case {
    const char* account;
    const char* mode;
    const char* message;  // empty: not revoked
    const char* type;
  };
  const Case kCases[] = {
      {"frank", "Enforce", "", ""},
      {"grace", "Enforce", "Authentication is denied because the certificate has been revoked",
       "AuthFailure"},
      {"grace", "CheckIfAvailable",
       "Authentication is denied because the certificate has been revoked", "AuthFailure"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.account) + " " + c.mode);
    zeltest::ScopedParam mode("LdapCertificateRevocation", c.mode);
    plattest::LogCapture log({"LdapConnection", "RevocationChecker"});
    PubkeysLdapService store;
    pubKey::LdapKeys keys = store.readKeys(c.account, 0);
    ASSERT_EQ(keys.keys.size(), 1u);
    ASSERT_TRUE(keys.keys[0].revocationChecker);
    Answer answer;
    keys.keys[0].revocationChecker->check(&answer);
    // The CRL comes over LDAP, searched off the loop.
    EXPECT_EQ(answer.calls, 0) << "answered inside the call";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answer.calls == 0 && std::chrono::steady_clock::now() < end)
      io::FdSelectManager::mainInstance().processEvents(20);
    EXPECT_EQ(answer.calls, 1) << log.all();
    EXPECT_EQ(answer.message, c.message) << log.all();
    EXPECT_EQ(answer.type, c.type);
    // The hostless distribution point is the store's server: the lookup's
    // connection, bound with the store's credentials, serves it.
    int opened = 0;
    for (const std::string& t : log.texts)
      opened += t.rfind("Opening LDAP(S) connection to", 0) == 0;
    EXPECT_EQ(opened, 1) << log.all();
    EXPECT_EQ(store.revocationCache().crlCount(), 1);
  }
}

TEST_F(LdapStoreTest, AFailedReloadLeavesTheRevocationSourcesInPlace) {
  NEED_DIRECTORY();
  Params params;
  PubkeysLdapService store;
  pubKey::LdapKeys keys = store.readKeys("alice", 1500);
  ASSERT_EQ(keys.keys.size(), 2u);
  {
    Override broken("LdapCertificateTrustStore", "enterprise://");
    try {
      store.readKeys("alice", 1500);
      ADD_FAILURE() << "read";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Unsupported scheme in LdapCertificateTrustStore");
    }
    // The checkers of the keys already handed out still find a client and
    // a profile.
    EXPECT_TRUE(store.httpClient());
    EXPECT_EQ(store.strictProfile(), 0);
  }
  // And the next lookup loads again.
  EXPECT_EQ(store.readKeys("alice", 1500).keys.size(), 2u);
}

TEST_F(LdapStoreTest, CredentialsOfTheStoreUrlAreNeverLogged) {
  NEED_DIRECTORY();
  const std::string secret = TestSlapd::rootPassword();
  const std::string wrong = "wrong-Secret-9137";
  const std::string root = "cn%3Dadmin%2Cdc%3Dzel%2Cdc%3Dtest";
  auto url = [&](const std::string& password, const char* dn) {
    return "ldap://" + root + ":" + password + "@127.0.0.1:" + std::to_string(slapd_->port()) +
           "/" + dn;
  };
  std::vector<std::string> sources;
  for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
    sources.emplace_back(s->getName());
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  std::vector<std::string> messages;
  {
    // From the setting of the parameters, and the log of the values in force.
    plattest::LogCapture log(sources, 110);
    Params params(url(secret, "ou=roots,dc=zel,dc=test"), fileUrl("inter.pem"),
                  url(secret, kPeople));
    plat::Configuration::global()->logParamValues();
    EXPECT_TRUE(log.contains("LdapCertificateUserStore=ldap://" + root + ":***@")) << log.all();
    PubkeysLdapService store;
    EXPECT_EQ(store.readKeys("alice", 1500).keys.size(), 2u);
    EXPECT_EQ(store.readKeys("carol", 1501).keys.size(), 1u);
    Override bad("LdapCertificateUserStore", url(wrong, kPeople));
    try {
      store.readKeys("alice", 1500);
      ADD_FAILURE() << "read with a wrong password";
    } catch (const plat::Exception& e) {
      messages.emplace_back(e.message());
      EXPECT_NE(messages.back().find("Invalid credentials"), std::string::npos) << e.message();
    }
    for (const std::string& l : log.lines) {
      EXPECT_EQ(l.find(secret), std::string::npos) << l;
      EXPECT_EQ(l.find(wrong), std::string::npos) << l;
    }
    EXPECT_TRUE(log.contains("Opening LDAP(S) connection")) << log.all();
  }
  for (const std::string& m : messages)
    EXPECT_EQ(m.find(wrong), std::string::npos) << m;
}

TEST_F(LdapStoreTest, AvailableWithAUserStoreAndTheLibrary) {
  NEED_DIRECTORY();
  zeltest::TrustedDir empty("zel-noldaplib");
  ASSERT_TRUE(empty.ok()) << empty.whyNot();
  struct Case {
    const char* users;
    bool library;
    bool available;
  };
  const Case kCases[] = {
      {"ldap://127.0.0.1/dc=zel", true, true},
      {"", true, false},
      {"ldap://127.0.0.1/dc=zel", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.users) + (c.library ? " with" : " without") + " the library");
    zeltest::ScopedParam users("LdapCertificateUserStore", c.users);
    pubKey::setLdapConfigDirForTests(c.library ? config_->path().c_str() : empty.path().c_str());
    EXPECT_EQ(PubkeysLdapService::isAvailable(), c.available);
  }
}

TEST(LdapStoreDefaults, FromTheHostsDomain) {
  struct Case {
    const char* host;
    const char* domain;  // what follows each container; "" for none
  };
  const Case kCases[] = {
      {"h.d1.d2", ",DC=d1,DC=d2"},
      {"desk.corp.example.com", ",DC=corp,DC=example,DC=com"},
      {"a.b", ",DC=b"},
      {"h.d1.d2.", ",DC=d1,DC=d2"},
      // No domain: the containers alone, not a DN ending in a comma.
      {"standalone", ""},
  };
  plat::Configuration* config = plat::Configuration::global();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    pubKey::setFullHostNameForTests(c.host);
    PubkeysLdapService::setDirectoryDefaults();
    const std::string d = c.domain;
    struct Expect {
      const char* param;
      std::string url;
      std::string dn;
    };
    const Expect kExpected[] = {
        {"LdapCertificateUserStore", "ldap://GSSAPI@/CN=Users" + d, "CN=Users" + d},
        {"LdapCertificateIntermediateStore",
         "ldap://GSSAPI@/CN=AIA,CN=Public Key Services,CN=Services,CN=Configuration" + d,
         "CN=AIA,CN=Public Key Services,CN=Services,CN=Configuration" + d},
        {"LdapCertificateTrustStore",
         "ldap://GSSAPI@/CN=NTAuthCertificates,CN=Public Key Services,CN=Services,"
         "CN=Configuration" +
             d,
         "CN=NTAuthCertificates,CN=Public Key Services,CN=Services,CN=Configuration" + d},
    };
    for (const Expect& e : kExpected) {
      SCOPED_TRACE(e.param);
      plat::ConfigParameter* p = config->findParam(e.param);
      ASSERT_TRUE(p);
      EXPECT_EQ(std::string(p->getValueStrAt(0).str()), e.url);
      // Kerberos to the library's default server, below the domain.
      pubKey::LdapUrl url;
      url.parse(e.url.c_str());
      EXPECT_STREQ(url.user.get(), "GSSAPI");
      EXPECT_TRUE(url.password.isNull());
      EXPECT_TRUE(url.host.isNull());
      EXPECT_EQ(std::string(url.dn.str()), e.dn);
    }
  }
  pubKey::setFullHostNameForTests(nullptr);
}

TEST(LdapStoreDefaults, ParametersAsDeclared) {
  struct Case {
    const char* name;
    const char* value;  // in force with nothing set
    const char* description;
  };
  const Case kCases[] = {
      {"LdapCertificateNameMapping", "ActiveDirectory", "pubKey_param_ldapnamemapping"},
      {"LdapCertificateRevocation", "Enforce", "pubKey_param_ldaprevocation"},
      {"LdapCertificateCrlLimit", "26214400", "pubKey_param_ldapcrllimit"},
      {"LdapCertificateUserStore", nullptr, "pubKey_param_ldaphost"},
      {"LdapCertificateTrustStore", nullptr, "pubKey_param_ldaptrust"},
      {"LdapCertificateIntermediateStore", nullptr, "pubKey_param_ldapintermediate"},
  };
  plat::Configuration* config = plat::Configuration::global();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    plat::ConfigParameter* p = config->findParam(c.name);
    ASSERT_TRUE(p);
    if (c.value) {
      EXPECT_STREQ(p->getValueStr().str(), c.value);
    }
    EXPECT_STREQ(p->getLocDesc(), c.description);
  }
  // The revocation modes in the order the checker numbers them; the limit's
  // range.
  plat::ConfigParameter* mode = config->findParam("LdapCertificateRevocation");
  const char* const kModes[] = {"EnforceOcsp", "Enforce", "CheckIfAvailable", "Ignore"};
  for (int i = 0; i < 4; i++)
    EXPECT_STREQ(mode->optionName(i).str(), kModes[i]);
  plat::ConfigParameter* limit = config->findParam("LdapCertificateCrlLimit");
  struct Limit {
    const char* text;
    bool taken;
  };
  const Limit kLimits[] = {
      {"16383", false}, {"16384", true}, {"1073741824", true}, {"1073741825", false}};
  for (const Limit& l : kLimits) {
    SCOPED_TRACE(l.text);
    EXPECT_EQ(limit->setParam(l.text, 10), l.taken);
  }
  limit->unset(10, true);
}

}  // namespace

namespace {

// One lookup's answer, and how often the loop turned before it came.
struct LoopProbe : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override {
    ticks++;
    return true;
  }
  int ticks = 0;
};

struct ReadAnswer {
  bool answered = false;
  pubKey::LdapKeys keys;
  std::string error;
  int ticksBefore = -1;
};

pubKey::PubkeysLdapService::ReadDone record(ReadAnswer& a, const LoopProbe& probe) {
  return [&a, &probe](pubKey::LdapKeys keys, std::exception_ptr error) {
    a.answered = true;
    a.ticksBefore = probe.ticks;
    a.keys = std::move(keys);
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (plat::Exception& e) {
      a.error = e.message();
    }
  };
}

// Turns the loop until the answer came or a generous deadline passed;
// then, in turn, `at` ticks.
void turnUntil(const ReadAnswer& a, const LoopProbe& probe, int at = -1,
               const std::function<void()>& then = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool done = false;
  while (!a.answered && std::chrono::steady_clock::now() < deadline) {
    io::FdSelectManager::mainInstance().processEvents(50);
    if (!done && then && probe.ticks >= at) {
      done = true;
      then();
    }
  }
}

// Listens on loopback and never accepts: the kernel completes connections,
// and nobody ever answers what they carry.
struct SilentDirectory {
  SilentDirectory() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~SilentDirectory() { close(fd); }
  int fd = -1;
  int port = 0;
};

}  // namespace

TEST_F(LdapStoreTest, LookupsWaitOffTheLoopForALateOrSilentDirectory) {
  NEED_DIRECTORY();
  SilentDirectory silent;
  ASSERT_NE(silent.port, 0);
  pubKey::setLdapCertSearchTimeLimitForTests(2);
  struct Case {
    const char* name;
    bool paused;  // else the silent directory
  };
  for (const Case& c : {Case{"a paused directory answers later", true},
                        Case{"a silent directory ends at the time limit", false}}) {
    SCOPED_TRACE(c.name);
    Params params;
    PubkeysLdapService store;
    std::unique_ptr<Override> users;
    if (!c.paused)
      users = std::make_unique<Override>(
          "LdapCertificateUserStore",
          "ldap://127.0.0.1:" + std::to_string(silent.port) + "/" + kPeople);
    LoopProbe probe;
    plat::Timer tick(&probe);
    tick.start(20);
    ReadAnswer answer;
    if (c.paused) slapd_->pause();
    std::unique_ptr<PubkeysLdapService::ReadRequest> request =
        store.beginReadKeys("alice", 1500, record(answer, probe));
    EXPECT_FALSE(answer.answered) << "answered inside the call";
    turnUntil(answer, probe, 5, [&] {
      if (c.paused) slapd_->resume();
    });
    if (c.paused) slapd_->resume();  // whatever happened
    ASSERT_TRUE(answer.answered);
    // The loop went on serving its timers while the search waited.
    EXPECT_GE(answer.ticksBefore, 5);
    if (c.paused) {
      EXPECT_EQ(answer.error, "");
      EXPECT_EQ(idsOf(answer.keys), keyIds({"alice-rsa", "alice-ec"}));
    } else {
      EXPECT_NE(answer.error.find("ldap_result"), std::string::npos) << answer.error;
      EXPECT_NE(answer.error.find("(-5)"), std::string::npos) << answer.error;  // LDAP_TIMEOUT
    }
  }
  pubKey::setLdapCertSearchTimeLimitForTests(0);
}

TEST_F(LdapStoreTest, AnAbandonedLookupCallsNobodyAndTheNextOneWorks) {
  NEED_DIRECTORY();
  Params params;
  PubkeysLdapService store;
  LoopProbe probe;
  plat::Timer tick(&probe);
  tick.start(20);
  // The first lookup opens the connection that the second would reuse.
  ReadAnswer first;
  slapd_->pause();
  auto request = store.beginReadKeys("alice", 1500, record(first, probe));
  while (probe.ticks < 3)
    io::FdSelectManager::mainInstance().processEvents(50);
  request.reset();
  slapd_->resume();
  ReadAnswer second;
  request = store.beginReadKeys("carol", 1501, record(second, probe));
  turnUntil(second, probe);
  ASSERT_TRUE(second.answered);
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(idsOf(second.keys), keyIds({"carol"}));
  // Turn a little more: the abandoned one never answers.
  for (int i = 0; i < 5; i++)
    io::FdSelectManager::mainInstance().processEvents(20);
  EXPECT_FALSE(first.answered);
}

TEST_F(LdapStoreTest, ACertificateHeldAThousandTimesIsCheckedOnce) {
  NEED_DIRECTORY();
  static bool loaded = false;
  if (!loaded) {
    std::string ldif = "dn: ou=dups,dc=zel,dc=test\nobjectClass: organizationalUnit\nou: dups\n\n";
    const std::string cert = certValues("userCertificate;binary", {"alice-rsa"});
    for (int i = 0; i < 1000; i++) {
      const std::string cn = "dup" + std::to_string(i);
      ldif += "dn: cn=" + cn +
              ",ou=dups,dc=zel,dc=test\nobjectClass: user\n"
              "objectClass: posixAccount\ncn: " +
              cn + "\nsn: " + cn +
              "\nobjectCategory: person\nsAMAccountName: dup\nuid: dup\nuidNumber: 1600\n"
              "gidNumber: 100\nhomeDirectory: /home/dup\n" +
              cert + "\n";
    }
    ASSERT_NO_THROW(slapd_->add(ldif));
    loaded = true;
  }
  Params params(fileUrl("root.pem"), fileUrl("inter.pem"), ldapUrl("ou=dups,dc=zel,dc=test"));
  zeltest::ScopedParam mapping("LdapCertificateNameMapping", "RFC2307");
  PubkeysLdapService store;
  LoopProbe probe;
  ReadAnswer answer;
  auto request = store.beginReadKeys("dup", 1600, record(answer, probe));
  EXPECT_FALSE(answer.answered);
  turnUntil(answer, probe);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.error, "");
  ASSERT_EQ(answer.keys.keys.size(), 1u);
  EXPECT_EQ(idsOf(answer.keys), keyIds({"alice-rsa"}));
  const std::string detail = answer.keys.detail.isNull() ? "" : answer.keys.detail.str();
  size_t dns = 0;
  for (size_t at = detail.find("\"cn=dup"); at != std::string::npos;
       at = detail.find("\"cn=dup", at + 1))
    dns++;
  EXPECT_EQ(dns, 1000u);
}

// Roots and intermediates kept in the directory are searched off the loop
// too: neither the store's making nor its lookup waits for a directory that
// answers late, and the certificates found there count for the lookup.
TEST_F(LdapStoreTest, DirectoryTrustStoresLoadOffTheLoop) {
  NEED_DIRECTORY();
  Params params(ldapUrl("ou=roots,dc=zel,dc=test"), ldapUrl("ou=aia,dc=zel,dc=test"),
                ldapUrl(kPeople));
  LoopProbe probe;
  plat::Timer tick(&probe);
  tick.start(20);
  slapd_->pause();
  const auto before = std::chrono::steady_clock::now();
  std::unique_ptr<PubkeysLdapService> store;
  try {
    store = std::make_unique<PubkeysLdapService>();
  } catch (const plat::Exception& e) {
    slapd_->resume();
    FAIL() << "the store searched the directory while made: " << e.message();
  }
  const auto madeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - before)
                          .count();
  ReadAnswer answer;
  auto request = store->beginReadKeys("alice", 1500, record(answer, probe));
  EXPECT_FALSE(answer.answered) << "answered inside the call";
  turnUntil(answer, probe, 5, [&] { slapd_->resume(); });
  slapd_->resume();  // whatever happened
  ASSERT_TRUE(answer.answered);
  EXPECT_GE(answer.ticksBefore, 5) << "made in " << madeMs << " ms";
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(idsOf(answer.keys), keyIds({"alice-rsa", "alice-ec"}));
  // Loaded now: the next lookup searches the user store alone.
  ReadAnswer again;
  request = store->beginReadKeys("alice", 1500, record(again, probe));
  turnUntil(again, probe);
  EXPECT_EQ(idsOf(again.keys), keyIds({"alice-rsa", "alice-ec"}));
}

// A checker that goes while its CRL search waits on the directory (its
// viewer left) answers nobody, and the loop turns meanwhile.
TEST_F(LdapStoreTest, ACheckerGoneDuringItsCrlSearchAnswersNobody) {
  NEED_DIRECTORY();
  const std::string bound =
      "ldap://cn%3Dadmin%2Cdc%3Dzel%2Cdc%3Dtest:" + std::string(TestSlapd::rootPassword()) +
      "@127.0.0.1:" + std::to_string(slapd_->port()) + "/" + kPeople;
  Params params(fileUrl("root.pem"), fileUrl("inter.pem"), bound);
  zeltest::ScopedParam mode("LdapCertificateRevocation", "Enforce");
  PubkeysLdapService store;
  pubKey::LdapKeys keys = store.readKeys("frank", 0);
  ASSERT_EQ(keys.keys.size(), 1u);
  ASSERT_TRUE(keys.keys[0].revocationChecker);
  LoopProbe probe;
  plat::Timer tick(&probe);
  tick.start(20);
  Answer answer;
  slapd_->pause();
  keys.keys[0].revocationChecker->check(&answer);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (probe.ticks < 5 && std::chrono::steady_clock::now() < end)
    io::FdSelectManager::mainInstance().processEvents(20);
  EXPECT_GE(probe.ticks, 5);
  EXPECT_EQ(answer.calls, 0);
  keys.keys.clear();
  slapd_->resume();
  for (int i = 0; i < 20; i++)
    io::FdSelectManager::mainInstance().processEvents(20);
  EXPECT_EQ(answer.calls, 0);
}
