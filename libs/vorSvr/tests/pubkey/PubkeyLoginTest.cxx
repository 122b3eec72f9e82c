// Viewers log in with public keys and certificates: a core of the real
// feature set over loopback, a local account made for the test with its
// authorized-keys file in a temporary home, and the account's certificates
// in a real slapd, checked against real OCSP responders and a CRL server
// on loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "LogReadyDaemon.h"
#include "PkViewer.h"
#include "Skip.h"
#include "TestAccount.h"
#include "TestSlapd.h"
#include "TrustedDir.h"
#include "io/IpInfo.h"
#include "plat/Base64.h"
#include "pubKey/LdapApi.h"
#include "sysauth/PamConversation.h"

namespace {

using namespace vorsvrtest;
using pubKeyTest::PkViewer;
using pubkeytest::TestSlapd;
using pubKeyTest::ViewerKey;

// The tests compare the viewer's close text with this in full, so it must match the server's
// wording to the letter.
const char* const kRevokedText =
    "Authentication is denied because the certificate has been revoked";

// A file that cannot be opened reads as an empty string; no error is raised.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Binding to port 0 makes the kernel pick an unused port, whose number is read back from the
// socket. The socket is closed again so that a daemon started later can bind that number itself.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  io::IpInfo any("127.0.0.1", 0);
  bind(fd, any.sockAddr(), any.length());
  const int port = io::IpInfo(fd, true).getPort();
  close(fd);
  return port;
}

// The shell's own lookup decides: exit status 0 means the tool is on the PATH. The name goes into
// the command unquoted, so it must be a plain word.
bool haveTool(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

using Daemon = pubkeytest::LogReadyDaemon;

// The DER bytes of a PEM certificate.
std::vector<uint8_t> derOf(const std::string& pem) {
  std::string body;
  std::istringstream lines(pem);
  // Joins the base64 lines and leaves out the BEGIN and END lines, which start with five dashes.
  // Everything else is taken as base64, so the text must hold a single certificate and no prose
  // around it.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("-----", 0) != 0) body += line;
  plat::MBuf<unsigned char> der;
  // Text that does not decode gives an empty vector.
  if (!plat::base64Decode(body.c_str(), der)) return {};
  return std::vector<uint8_t>(der.data(), der.data() + der.length());
}

// How one attempt ended.
struct Outcome {
  int result = -1;  // the Result message, -1 when none came
  // Set once both the end of authentication and the client init went through, so it means more
  // than a result of 1.
  bool loggedIn = false;
  bool reoffered = false;  // the method was offered again
  std::string closed;      // the close type, empty while open
  std::string text;        // the text the viewer was sent
};

// The static members belong to the test suite and are made once for it; SetUp and TearDown set and
// clear parameters around each test. CertificateLogin builds on both levels by calling these
// functions explicitly.
class PubkeyLogin : public CoreFixture {
 protected:
  // One account for the program: the directory entry names its uid.
  static void SetUpTestSuite() {
    // Each early return here leaves accountReady_ false, which SetUp turns into a skip.
    if (geteuid() != 0) return;
    homeRoot_ = new zeltest::TempDir("zel-pk-home");
    // The account's user has to pass through this folder, made by root, to reach its home.
    chmod(homeRoot_->path().c_str(), 0755);
    home_ = homeRoot_->path() + "/home";
    account_ = new pubKeyTest::TestAccount(home_);
    if (!account_->ok()) return;
    pam_ = new zeltest::TempDir("zel-pk-pam");
    noLdap_ = new zeltest::TempDir("zel-pk-noldap");
    // The file's name is the PAM service name and must equal the PamApplicationName that SetUp
    // sets.
    std::ofstream(pam_->path() + "/zeltest") << "account required pam_permit.so\n";
    // The empty string stands for the home itself, made with mode 0755; "/.zel" gets 0700. The
    // home comes first because mkdir makes one level only. A folder that could not be made shows
    // up as a failing chown.
    for (const char* d : {"", "/.zel"}) {
      const std::string p = home_ + d;
      mkdir(p.c_str(), *d ? 0700 : 0755);
      if (chown(p.c_str(), account_->uid(), account_->gid()) != 0) return;
    }
    // Set last, so true means the account, the PAM and LDAP folders and the home are all there.
    accountReady_ = true;
  }
  static void TearDownTestSuite() {
    delete account_;
    delete pam_;
    delete noLdap_;
    delete homeRoot_;
    // The statics outlive the suite. Clearing them keeps a following suite whose setup returns
    // early from using or deleting the old objects again.
    account_ = nullptr;
    pam_ = nullptr;
    noLdap_ = nullptr;
    homeRoot_ = nullptr;
    accountReady_ = false;
  }

  void SetUp() override {
    // The skips come first because the lines below dereference pam_ and noLdap_, which are null
    // when the suite's setup stopped early.
    if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to make a test account";
    if (!accountReady_) ZEL_SKIP_MISSING() << "useradd could not make a test account";
    if (access("/lib/x86_64-linux-gnu/security/pam_permit.so", R_OK) != 0)
      ZEL_SKIP_MISSING() << "pam_permit.so of libpam-modules is not installed";
    sysauth::setPamConfDir(pam_->path().c_str());
    // The machine's own "ldaplib" is never read: no LDAP library unless a
    // test links one of its own.
    pubKey::setLdapConfigDirForTests(noLdap_->path().c_str());
    setParam("PamApplicationName", "zeltest");
    setParam("Authentication", "Certificate");
    // The account's own entry: the process owner's would not cover it.
    setParam("Permissions", user() + ":f");
    setParam("_EnablePublicKeyFiles", "1");
    serverKey();
  }
  void TearDown() override {
    sysauth::setPamConfDir(nullptr);
    pubKey::setLdapConfigDirForTests(nullptr);
    unsetParam("_EnablePublicKeyFiles");
    // Empties the file so that no key of this test can log in during the next.
    writeKeys("");
  }

  // Dereferences account_, so it may be called only once SetUp has got past its skips.
  static const std::string& user() { return account_->name(); }

  // The account's authorized-keys file, as its owner would keep it.
  void writeKeys(const std::string& text) {
    // GoogleTest runs TearDown after a skipped SetUp too, and there may be no account then.
    if (!account_ || !account_->ok()) return;
    const std::string path = home_ + "/.zel/authorizedKeys";
    // The stream is a temporary, so the text is flushed and the file closed before its owner and
    // mode are set.
    std::ofstream(path, std::ios::trunc) << text;
    // A failing ASSERT leaves only this function; the calling test goes on, marked as failed.
    ASSERT_EQ(chown(path.c_str(), account_->uid(), account_->gid()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
  static std::string keyLine(const ViewerKey& key, const char* name) {
    return key.sha256IdBase64() + " " + name + "\n";
  }

  // A viewer past the choice of method 3 on an RA4 suite.
  std::unique_ptr<RfbTestClientV5> chosen() {
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
    std::vector<RfbTestClientV5::Method> methods = v->authenticateUpToOffer();
    EXPECT_EQ(methods.size(), 1u);
    // ASSERT macros cannot be used in a function that returns a value, so an empty offer is
    // recorded as a failure above and returned from here, before methods[0] is touched.
    if (methods.empty()) return v;
    EXPECT_EQ(methods[0].number, 3);
    v->chooseMethod(3);
    return v;
  }

  // Sends the attempt's body and follows the server to its end.
  Outcome attempt(RfbTestClientV5& v, const std::string& body) {
    Outcome o;
    // closes_ grows with every connection of the test, so only an entry beyond this count belongs
    // to the attempt.
    const size_t closedBefore = closes_.size();
    PkViewer pk(v);
    pk.sendBody(body);
    // A server that closes the connection makes the reads throw. The exception is swallowed
    // because the fields filled so far tell the story: a close before any result leaves result at
    // -1, a close after a refusal leaves 0 with reoffered false.
    try {
      o.result = pk.readResult();
      if (o.result == 1) {
        v.readAuthDone();
        v.clientInit(true);
        o.loggedIn = true;
      } else {
        std::vector<RfbTestClientV5::Method> again = v.readMethodOffer();
        // Counts only an offer of method 3 alone; a different or longer list leaves this false.
        o.reoffered = again.size() == 1 && again[0].number == 3;
      }
    } catch (rfbtest::ClientError&) {
    }
    // Neither logged in nor offered again means the server is closing, but the close is recorded
    // only when its event loop runs. For a revoked certificate the result is 0, no offer follows,
    // and this wait brings in "AuthFailure" and its text.
    if (!o.loggedIn && !o.reoffered) runUntil([&] { return closes_.size() > closedBefore; });
    if (closes_.size() > closedBefore) {
      o.closed = closes_.back();
      o.text = closeTexts_.back();
    }
    return o;
  }

  // Raw owning pointers: SetUpTestSuite makes the objects and TearDownTestSuite deletes them.
  inline static zeltest::TempDir* homeRoot_ = nullptr;
  inline static zeltest::TempDir* pam_ = nullptr;
  inline static zeltest::TempDir* noLdap_ = nullptr;  // holds no "ldaplib"
  inline static pubKeyTest::TestAccount* account_ = nullptr;
  inline static std::string home_;
  inline static bool accountReady_ = false;
};

// Made at first use and then kept, so the line written to the keys file and the later signature
// come from the same key.
const ViewerKey& ecKey() {
  static const ViewerKey k = ViewerKey::ec(crypto::EcKey::P256);
  return k;
}
const ViewerKey& rsaKey() {
  static const ViewerKey k = ViewerKey::rsa(2048);
  return k;
}
// A second, separate key that is never put in the keys file or the directory.
const ViewerKey& strangerKey() {
  static const ViewerKey k = ViewerKey::ec(crypto::EcKey::P256);
  return k;
}

TEST_F(PubkeyLogin, KeysOfTheAccountsFile) {
  struct Case {
    const char* what;
    const ViewerKey* key;
    // The number that goes with the key's type in the attempt: 4 with the EC key, 1 with the RSA
    // key.
    int algorithm;
    bool asOtherUser;  // presented under root's name
    int result;
    bool loggedIn;
  };
  const Case cases[] = {
      {"EC key", &ecKey(), 4, false, 1, true},
      {"RSA key", &rsaKey(), 1, false, 1, true},
      // Refused keys leave the method for another attempt.
      {"unknown key", &strangerKey(), 4, false, 0, false},
      {"another user's key", &ecKey(), 4, true, 0, false},
  };
  // Both keys are on file for all the cases, so the third fails for its unlisted key and the
  // fourth only for the name it is presented under.
  writeKeys(keyLine(ecKey(), "laptop") + keyLine(rsaKey(), "desktop"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<RfbTestClientV5> v = chosen();
    const std::string name = c.asOtherUser ? "root" : user();
    Outcome o =
        attempt(*v, PkViewer::attemptBody(c.algorithm, *c.key, name, PkViewer::binding(*v)));
    EXPECT_EQ(o.result, c.result) << o.closed << ": " << o.text;
    EXPECT_EQ(o.loggedIn, c.loggedIn);
    EXPECT_EQ(o.reoffered, !c.loggedIn);
    // Even a refused key leaves the connection open: result 0, then a new offer.
    EXPECT_EQ(o.closed, "");
  }
}

// A changed signature and a signature replayed from another connection
// close the connection without a result.
TEST_F(PubkeyLogin, BadAndReplayedSignaturesAreRefused) {
  writeKeys(keyLine(ecKey(), "laptop"));
  std::string captured;
  {
    std::unique_ptr<RfbTestClientV5> first = chosen();
    captured = PkViewer::attemptBody(4, ecKey(), user(), PkViewer::binding(*first));
    Outcome o = attempt(*first, captured);
    // The captured body must have worked once. Otherwise its refusal later would say nothing about
    // replay.
    ASSERT_TRUE(o.loggedIn) << o.closed << ": " << o.text;
  }
  struct Case {
    const char* what;
    bool replay;
  };
  for (const Case& c : {Case{"bad signature", false}, Case{"replayed signature", true}}) {
    SCOPED_TRACE(c.what);
    // Each case has a fresh connection with a binding of its own, while the captured body was
    // signed over the first connection's.
    std::unique_ptr<RfbTestClientV5> v = chosen();
    std::string body = captured;
    if (!c.replay) {
      body = PkViewer::attemptBody(4, ecKey(), user(), PkViewer::binding(*v));
      // Flipping one bit always changes the byte and keeps the length, so the body still parses
      // and only the signature check can fail.
      body.back() = char(body.back() ^ 0x01);
    }
    Outcome o = attempt(*v, body);
    EXPECT_EQ(o.result, -1);
    EXPECT_FALSE(o.loggedIn);
    EXPECT_EQ(o.closed, "ProtocolError");
    EXPECT_NE(o.text.find("Invalid signature"), std::string::npos) << o.text;
  }
}

// A suite that gives the method nothing to bind to does not offer it.
TEST_F(PubkeyLogin, NotOfferedWithoutABindingSuite) {
  // With a usable key on file, the refusal below comes from the suite and not from a missing key.
  writeKeys(keyLine(ecKey(), "laptop"));
  EXPECT_EQ(negotiate(0x0101), "refused: NoAuthMethods");
}

// The account's certificates in the directory, with their revocation
// checked through OCSP and CRLs.
class CertificateLogin : public PubkeyLogin {
 protected:
  // The order matters: the ports are chosen first because the chain script takes them as
  // arguments, the daemons need the files it writes, and slapd's entry holds its certificates. A
  // return on the way leaves slapd_ null, on which SetUp skips.
  static void SetUpTestSuite() {
    PubkeyLogin::SetUpTestSuite();
    if (!accountReady_) return;
    if (!haveTool("openssl") || !haveTool("python3")) {
      why_ = "openssl or python3";
      return;
    }
    certs_ = new zeltest::TempDir("zel-pk-certs");
    const int ocsp = freePort(), ocsp2 = freePort(), web = freePort(), dead = freePort();
    // This socket listens but is never accepted from. The kernel still completes the handshake, so
    // a client connects, sends its request and waits for an answer that does not come.
    stalledFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    io::IpInfo any("127.0.0.1", 0);
    if (bind(stalledFd_, any.sockAddr(), any.length()) != 0 || listen(stalledFd_, 16) != 0) return;
    const int stalled = io::IpInfo(stalledFd_, true).getPort();
    const std::string d = certs_->path();
    const std::string cmd = "sh '" ZEL_PUBKEY_TEST_DATA "/make-chain.sh' '" + d + "' " +
                            std::to_string(ocsp) + " " + std::to_string(ocsp2) + " " +
                            std::to_string(web) + " " + std::to_string(dead) + " " +
                            std::to_string(stalled);
    if (system(cmd.c_str()) != 0) {
      why_ = "openssl could not make the chain";
      return;
    }
    // The file names are relative to the chain's folder, which is handed to the daemon along with
    // them.
    auto responder = [&](const char* index, int port) {
      return std::vector<std::string>{
          "openssl",  "ocsp",      "-index", index,       "-port", std::to_string(port),
          "-rsigner", "inter.crt", "-rkey",  "inter.key", "-CA",   "inter.crt",
          "-nmin",    "60"};
    };
    ocsp_ = new Daemon(d, d + "/ocsp.log", responder("index.txt", ocsp), "ACCEPT");
    // Python's -u switches off output buffering, so the "Serving HTTP" line reaches the log as
    // soon as it is printed.
    http_ = new Daemon(
        d, d + "/http.log",
        {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(web)},
        "Serving HTTP");
    if (!ocsp_->ready() || !http_->ready()) {
      why_ = "openssl ocsp or python3 http.server did not start";
      return;
    }
    config_ = new zeltest::TrustedDir("zel-pk-ldaplib");
    if (!config_->ok()) {
      why_ = config_->whyNot();
      return;
    }
    if (!TestSlapd::linkLdapLib(config_->path())) {
      why_ = "the system's libldap";
      return;
    }
    std::string entry =
        "dn: cn=" + user() +
        ",ou=people,dc=zel,dc=test\n"
        "objectClass: user\nobjectClass: posixAccount\n"
        "cn: " +
        user() + "\nsn: " + user() +
        "\nobjectCategory: person\n"
        "sAMAccountName: " +
        user() + "\nuid: " + user() + "\nuidNumber: " + std::to_string(account_->uid()) +
        "\ngidNumber: " + std::to_string(account_->gid()) + "\nhomeDirectory: " + home_ + "\n";
    // All four certificates sit in the one entry, so every key leads to the same account and the
    // cases differ only in revocation.
    for (const char* name : {"good", "revoked", "crlrevoked", "stalled"})
      entry += TestSlapd::ldifBinary("userCertificate;binary",
                                     derOf(readFile(d + "/" + name + ".crt"))) +
               "\n";
    TestSlapd::Options options;
    options.accountSchemas = true;
    // The added newline makes the blank line that ends an LDIF record.
    options.ldif = entry + "\n";
    // Ownership passes to the raw pointer, which TearDownTestSuite deletes.
    slapd_ = TestSlapd::start(options, why_).release();
  }
  static void TearDownTestSuite() {
    delete slapd_;
    delete config_;
    delete ocsp_;
    delete http_;
    delete certs_;
    if (stalledFd_ >= 0) close(stalledFd_);
    slapd_ = nullptr;
    config_ = nullptr;
    ocsp_ = http_ = nullptr;
    certs_ = nullptr;
    stalledFd_ = -1;
    PubkeyLogin::TearDownTestSuite();
  }

  void SetUp() override {
    PubkeyLogin::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be asked for
    // here.
    if (IsSkipped()) return;
    if (!slapd_) ZEL_SKIP_MISSING() << "slapd, openssl or libldap: " << why_;
    // A proxy set in the environment could draw the OCSP and CRL requests away from the loopback
    // servers.
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    // Replaces the empty folder the base SetUp chose, so it has to come after that call.
    pubKey::setLdapConfigDirForTests(config_->path().c_str());
    const std::string d = certs_->path();
    setParam("LdapSecurity", "None");
    setParam("LdapCertificateNameMapping", "RFC2307");
    setParam("LdapCertificateRevocation", "Enforce");
    setParam("LdapCertificateTrustStore", "file://" + d + "/root.crt");
    setParam("LdapCertificateIntermediateStore", "file://" + d + "/inter.crt");
    // The search base is the parent of the entry's dn built in SetUpTestSuite; the two must change
    // together.
    setParam("LdapCertificateUserStore", slapd_->url() + "/ou=people,dc=zel,dc=test");
    // Takes back the base fixture's setting. No test of this fixture writes a key line, so its
    // logins rest on the directory.
    unsetParam("_EnablePublicKeyFiles");
  }
  void TearDown() override {
    for (const char* p : {"LdapSecurity", "LdapCertificateNameMapping", "LdapCertificateRevocation",
                          "LdapCertificateTrustStore", "LdapCertificateIntermediateStore",
                          "LdapCertificateUserStore"})
      unsetParam(p);
    pubKey::setLdapConfigDirForTests(nullptr);
    PubkeyLogin::TearDown();
  }

  // The private key lies beside the certificate under the same name: "good" reads good.key, whose
  // good.crt is in the account's entry.
  static ViewerKey certKey(const char* name) {
    return ViewerKey::ecP256FromPem(readFile(certs_->path() + "/" + name + ".key"));
  }

  inline static zeltest::TempDir* certs_ = nullptr;
  inline static zeltest::TrustedDir* config_ = nullptr;
  inline static TestSlapd* slapd_ = nullptr;
  inline static Daemon* ocsp_ = nullptr;
  inline static Daemon* http_ = nullptr;
  inline static int stalledFd_ = -1;
  inline static std::string why_;
};

// Every answer comes from the event loop after the attempt was read: the
// revocation check's download runs while the connection waits.
TEST_F(CertificateLogin, RevokedCertificatesAreRefused) {
  struct Case {
    const char* what;
    const char* cert;  // null: a key the directory does not hold
    int result;
    bool loggedIn;
    const char* closed;
    const char* text;
  };
  // A revoked certificate and an unknown key both give result 0 but end differently: the first
  // closes the connection with a reason, the second leaves it open for another attempt.
  const Case cases[] = {
      {"certificate in good standing", "good", 1, true, "", ""},
      {"revoked by its OCSP responder", "revoked", 0, false, "AuthFailure", kRevokedText},
      {"revoked by its CRL", "crlrevoked", 0, false, "AuthFailure", kRevokedText},
      {"key of no certificate", nullptr, 0, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewerKey key = c.cert ? certKey(c.cert) : strangerKey();
    ASSERT_TRUE(key.valid());
    std::unique_ptr<RfbTestClientV5> v = chosen();
    Outcome o = attempt(*v, PkViewer::attemptBody(4, key, user(), PkViewer::binding(*v)));
    EXPECT_EQ(o.result, c.result) << o.closed << ": " << o.text;
    EXPECT_EQ(o.loggedIn, c.loggedIn);
    EXPECT_EQ(o.closed, c.closed);
    EXPECT_EQ(o.text, c.text);
  }
}

// The viewer leaves while its certificate's responder has not answered:
// the connection goes and the check with it.
TEST_F(CertificateLogin, ViewerLeavingDuringTheCheck) {
  std::unique_ptr<RfbTestClientV5> v = chosen();
  const ViewerKey key = certKey("stalled");
  ASSERT_TRUE(key.valid());
  // Only sends the body. attempt() would wait for a result, which the stalled responder holds
  // back.
  PkViewer(*v).sendBody(PkViewer::attemptBody(4, key, user(), PkViewer::binding(*v)));
  runFor(300);
  // Still connected with no close recorded: the check is pending when the viewer leaves, which is
  // what the test needs.
  EXPECT_EQ(core_->getServer()->connectionCount(), 1);
  EXPECT_TRUE(closes_.empty());
  for (int fd : clientFds_)
    close(fd);
  // The closed numbers may be given to the next connection, so they must not stay in the list.
  clientFds_.clear();
  ASSERT_TRUE(runUntil([&] { return core_->getServer()->connectionCount() == 0; }));
  // A later login still works.
  std::unique_ptr<RfbTestClientV5> next = chosen();
  const ViewerKey good = certKey("good");
  Outcome o = attempt(*next, PkViewer::attemptBody(4, good, user(), PkViewer::binding(*next)));
  EXPECT_TRUE(o.loggedIn) << o.closed << ": " << o.text;
}

}  // namespace
