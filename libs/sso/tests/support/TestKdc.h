#pragma once

// A real MIT Kerberos KDC for tests: a realm made with kdb5_util in a
// temporary folder, krb5kdc on a free loopback port, a service principal
// with its keytab, user principals with passwords, kinit into temporary
// caches; and the viewer's side of GSSAPI producing initiator tokens.
//
//   std::string why;
//   auto kdc = ssotest::TestKdc::start(why);
//   if (!kdc) ZEL_SKIP_MISSING() << why;
//   kdc->addUser("alice", "pw");
//   std::string cc = kdc->kinit("alice", "pw");
//   ssotest::Initiator ini(cc, kdc->servicePrincipal(), /*delegate=*/true);
//   std::vector<uint8_t> token = ini.step({});   // feed to an acceptor
//
// start() sets KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5_KTNAME and KRB5RCACHEDIR
// for this process (the acceptor finds its key through them); the
// destructor stops the KDC, removes the folder and restores them.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ssotest {

class TestKdc {
 public:
  // Two realms: realm() with the service, and foreignRealm() trusting each
  // other, so that foreign principals can get tickets for the service.
  // Null with why set when the Kerberos programs are missing or the KDC
  // does not start.
  static std::unique_ptr<TestKdc> start(std::string& why);
  // start, then principals(kdc) adds what a suite needs; null with why set
  // when either fails.
  static std::unique_ptr<TestKdc> startWith(const std::function<void(TestKdc&)>& principals,
                                            std::string& why);
  ~TestKdc();

  const std::string& realm() const { return realm_; }           // "ZEL.TEST"
  const std::string& foreignRealm() const { return foreign_; }  // "OTHER.TEST"
  const std::string& dir() const { return dir_; }
  // "HOST/<hostname>@<realm>": its key is in the keytab.
  std::string servicePrincipal() const;
  // "HOST/<hostname>": the form KerberosServicePrincipalName gives.
  std::string serviceName() const;
  // Adds a principal (name without realm, or with "@realm") with a
  // password; maxLife e.g. "10 hours". Raises std::runtime_error.
  void addPrincipal(const std::string& name, const std::string& password,
                    const std::string& maxLife = "");
  // A principal with a random key, not in the keytab.
  void addServicePrincipal(const std::string& name);
  // kinit (in process, through libkrb5) into a new cache; returns
  // "FILE:<path>". forwardable allows delegation; lifetime in seconds (0:
  // the realm's). Raises std::runtime_error with the library's text.
  std::string kinit(const std::string& principal, const std::string& password,
                    bool forwardable = true, int lifetime = 0);
  // Runs a program with the realm's environment; its exit status.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr);
  // The file of the system's GSSAPI library that this program uses, for
  // an "ssolib" link.
  static std::string systemGssLibrary();
  // Makes dir/ssolib point at that library; false when it cannot. dir must
  // pass the link's check (zeltest::TrustedDir); then
  // sso::setSsoConfigDirForTests(dir) lets the acceptors load it.
  static bool linkSsoLib(const std::string& dir);

 private:
  TestKdc() = default;
  std::string kadmin(const std::string& realm, const std::string& query);
  bool launch(std::string& why);
  int port_ = 0;

  std::string realm_ = "ZEL.TEST";
  std::string foreign_ = "OTHER.TEST";
  std::string dir_;
  std::string host_;
  pid_t kdcPid_ = -1;
  int ccaches_ = 0;
  std::vector<std::pair<std::string, std::string>> savedEnv_;
};

// The viewer's side of one GSSAPI context, from a credential cache.
class Initiator {
 public:
  // ccache: "FILE:..."; target: a principal with its realm.
  Initiator(const std::string& ccache, const std::string& target, bool delegate);
  ~Initiator();
  Initiator(const Initiator&) = delete;
  Initiator& operator=(const Initiator&) = delete;
  // The next token from the acceptor's reply (empty for the first call).
  // Raises std::runtime_error with the library's text.
  std::vector<uint8_t> step(const std::vector<uint8_t>& reply);
  bool complete() const { return complete_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool complete_ = false;
};

}  // namespace ssotest
