#pragma once

// A real OpenLDAP slapd for tests: a slapd.conf and an mdb database in a
// temporary folder, plain LDAP and LDAPS on free loopback ports and an
// ldapi socket, certificates made with openssl, entries loaded with slapadd
// before it starts or with ldapadd while it runs; stopped and removed at
// the end.
//
//   std::string why;
//   auto slapd = pubkeytest::TestSlapd::start(why);
//   if (!slapd) ZEL_SKIP_MISSING() << why;
//   slapd->add("dn: cn=alice,ou=people,dc=zel,dc=test\n...");
//   // ldap://127.0.0.1:<port()>, ldaps://127.0.0.1:<tlsPort()>
//
// The certificates are made once per process. start() points the client
// library at them through the environment (LDAPTLS_CACERT, and with
// clientCert LDAPTLS_CERT and LDAPTLS_KEY): libldap reads its environment
// once per process, so every server of a process shares them. A server
// started with rogueCert presents a certificate of another CA, which the
// client must refuse.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace pubkeytest {

class TestSlapd {
 public:
  struct Options {
    // The LDIF loaded with slapadd before start; the suffix entry and
    // "ou=people" and "ou=cas" below it are always there.
    std::string ldif;
    // Serve a certificate signed by a CA that the client does not trust.
    bool rogueCert = false;
    // Present the client certificate (cn=client,o=zel) on TLS connections.
    bool clientCert = false;
    // Accept a simple bind of a DN with an empty password, as anonymous.
    bool allowUnauthenticatedBind = false;
    // Account entries as directories hold them: the POSIX schema (nis:
    // posixAccount, uidNumber) and the Active Directory names of a user
    // (objectClass "user" below inetOrgPerson, objectCategory,
    // userPrincipalName, sAMAccountName), the last two with substring
    // matching.
    bool accountSchemas = false;
    // The most entries a search returns; 0 leaves slapd's own (500).
    int sizeLimit = 0;
  };

  // Null with why set when slapd, slapadd or openssl is missing or slapd
  // does not start.
  static std::unique_ptr<TestSlapd> start(std::string& why);
  static std::unique_ptr<TestSlapd> start(const Options& options, std::string& why);
  ~TestSlapd();
  TestSlapd(const TestSlapd&) = delete;
  TestSlapd& operator=(const TestSlapd&) = delete;

  int port() const { return port_; }        // plain LDAP and StartTLS
  int tlsPort() const { return tlsPort_; }  // LDAPS
  std::string url() const;                  // "ldap://127.0.0.1:<port>"
  std::string ldapsUrl() const;             // "ldaps://127.0.0.1:<tlsPort>"
  const std::string& ldapiPath() const { return socket_; }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  static const char* suffix() { return "dc=zel,dc=test"; }
  static const char* rootDn() { return "cn=admin,dc=zel,dc=test"; }
  static const char* rootPassword() { return "ldap-secret"; }
  // The subject of the client certificate, as slapd sees it.
  static const char* clientDn() { return "cn=client,o=zel"; }

  // PEM files of the process's certificates.
  static std::string caFile();          // the CA the client trusts
  static std::string serverCertFile();  // 127.0.0.1 and localhost, by that CA
  static std::string otherCaFile();     // the rogue CA

  // DER bytes of a fresh self-signed certificate with the subject (e.g.
  // "/CN=alice"), for userCertificate and cACertificate values.
  static std::vector<uint8_t> makeCertificate(const std::string& subject);
  // An LDIF value line "attr:: <base64>".
  static std::string ldifBinary(const std::string& attr, const std::vector<uint8_t>& value);

  // ldapadd as the root DN over plain LDAP; raises std::runtime_error with
  // its output.
  void add(const std::string& ldif);
  // SIGSTOP and SIGCONT: a server that accepts connections and answers
  // nothing.
  void pause();
  void resume();

  // The file of the system's libldap, for an "ldaplib" link ("" if none).
  static std::string systemLdapLibrary();
  // Makes dir/ldaplib point at it; false when it cannot. dir must pass the
  // link's check (zeltest::TrustedDir); then
  // pubKey::setLdapConfigDirForTests(dir) lets LdapApi load it.
  static bool linkLdapLib(const std::string& dir);

 private:
  TestSlapd() = default;
  bool launch(const Options& options, std::string& why);

  int port_ = 0;
  int tlsPort_ = 0;
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool paused_ = false;
};

}  // namespace pubkeytest
