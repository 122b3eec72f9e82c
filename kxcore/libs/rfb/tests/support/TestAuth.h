#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthProtoImpl.h"
#include "kxauth/SAuthUserPasswd.h"
#include "kxauth/UserPasswdVerifier.h"
#include "kxauth/UserPasswdVerifierMgr.h"

namespace rfbtest {

// A password verifier for the tests: by default any user name with the
// password "secret"; with users added, only those. Passwords are compared
// in constant time.
class TestPasswdVerifier : public kxauth::UserPasswdVerifierSync {
 public:
  explicit TestPasswdVerifier(const char* name = "TestAuth") : name_(name) {}

  void addUser(const std::string& user, const std::string& password,
               const std::string& permissions);

  const char* name() override { return name_.c_str(); }
  bool needsUserName(kxauth::SConn&) override { return true; }
  bool needsPassword(kxauth::SConn&) override { return true; }
  kxauth::SSession* verify(kxauth::SConn& conn, const char* user, const char* password) override;

  // The password and permissions of any user while no user was added.
  std::string password = "secret";
  std::string permissions = "skpcl";
  // Non-zero: verify raises plat::SystemException with this error.
  int raiseError = 0;
  int calls = 0;
  std::string lastUser;

 private:
  struct User {
    std::string name, password, permissions;
  };
  std::string name_;
  std::vector<User> users_;
};

// What a test method does with the viewer's message 24.
enum class MethodBehaviour {
  kAccept,  // a session for the step at once
  kFail,    // finishes without success: its flows are pruned
  kRefuse,  // closes the connection ("AuthFailure")
  kDefer,   // accepts later, when the test calls finishDeferred
};

class TestAuthFactory;

// A method for the numbers 2 to 6: message 24 carries u8 length and a
// text; the session it makes carries the step's text.
class TestAuthMethod : public kxauth::SAuth {
 public:
  TestAuthMethod(uint32_t method, kxauth::SConn* conn, TestAuthFactory* factory);
  ~TestAuthMethod() override;

  bool processMsg() override;
  // Hands over a deferred acceptance outside message processing; the
  // engine destroys this method inside the call.
  void finishDeferred();

  std::string received;
  bool deferred = false;

 private:
  kxauth::SSession* makeSession();

  TestAuthFactory* factory_;  // not owned; outlives this
};

class TestAuthFactory : public kxauth::SAuthFactory {
 public:
  TestAuthFactory(kxauth::SAuthFactoryMgr* mgr, uint32_t method) : SAuthFactory(mgr, method) {}

  kxauth::SAuth* create(uint32_t method, kxauth::SConn* conn, int dataLength,
                        const uint8_t* data) override;
  // Writes "Test<number>"; answers offerable.
  bool writeOffer(uint32_t method, kxauth::SConn* conn, rdr::OutStream& os) override;

  MethodBehaviour behaviour = MethodBehaviour::kAccept;
  std::string permissions = "skpcl";
  bool offerable = true;
  int created = 0;
  TestAuthMethod* last = nullptr;  // not owned; null once it is destroyed
};

// The real authentication engine, the user-name and password method and
// the verifier manager with the test verifier, for a server connection's
// owner to hand out. Flows default to [(1 "TestAuth")]; "None" flows get
// anonymous sessions, and steps named "None" the None verifier.
struct TestAuth {
  // verifierName: the name of the test verifier (and of the default flow's
  // step).
  explicit TestAuth(const char* verifierName = "TestAuth");
  ~TestAuth();

  // Registers a test method under number (2 to 6) if none is.
  TestAuthFactory& method(uint32_t number);
  // Replaces the ordinary flows by steps of (method, text), one list per flow.
  void setFlows(const std::vector<std::vector<std::pair<uint32_t, const char*>>>& flows);

  // Declared first: the factories unregister from it when destroyed.
  kxauth::SAuthFactoryMgr mgr;
  kxauth::UserPasswdVerifierMgr verifiers;
  TestPasswdVerifier verifier;  // enabled
  kxauth::SAuthUserPasswdFactory userPasswd{&mgr, &verifiers};
  kxauth::SAuthProtoFactoryImpl protoFactory{&mgr};
  std::map<uint32_t, std::unique_ptr<TestAuthFactory>> methods;
  // How many engines protoFactory made (through the owner).
  int created = 0;
};

}  // namespace rfbtest
