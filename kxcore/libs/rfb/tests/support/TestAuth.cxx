/*
 * Supplies the authentication engine with a password verifier and with methods whose outcome the
 * test chooses. The TestAuth constructor wires them to the managers and sets a default flow. A
 * TestAuthMethod reads behaviour and permissions from its factory while it handles the viewer's
 * message, so a test may change them until then. Success on either route yields an
 * SSessionWithPerms, returned by verify or handed to the connection.
 */
#include "TestAuth.h"

#include <memory>

#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierNone.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"

namespace rfbtest {

namespace {

bool equalConstTime(const std::string& a, const char* b) {
  // A null password counts as an empty one.
  const std::string other = b ? b : "";
  // Equal lengths first; the bytes are then compared in constant time.
  if (a.size() != other.size()) return false;
  return plat::memEqualConstTime(a.data(), other.data(), a.size());
}

}  // namespace

void TestPasswdVerifier::addUser(const std::string& user, const std::string& password_,
                                 const std::string& permissions_) {
  users_.push_back({user, password_, permissions_});
}

kxauth::SSession* TestPasswdVerifier::verify(kxauth::SConn&, const char* user,
                                             const char* password_) {
  // Counted and recorded before the possible exception, so a test also sees calls that raise.
  calls++;
  lastUser = user ? user : "";
  if (raiseError) throw plat::SystemException("verify", raiseError);
  const std::string* perms = nullptr;
  if (users_.empty()) {
    if (equalConstTime(password, password_)) perms = &permissions;
  } else {
    // The loop does not stop at a match, so of two entries with the same name and password the
    // later one's permissions win.
    for (const User& u : users_)
      if (u.name == lastUser && equalConstTime(u.password, password_)) perms = &u.permissions;
  }
  if (!perms) return nullptr;
  auto s = std::make_unique<kxauth::SSessionWithPerms>();
  s->name = plat::String(user);
  // The session carries the verifier's name as its text.
  s->texts.emplace_back(name());
  s->permissions.parse(perms->c_str());
  return s.release();
}

TestAuthMethod::TestAuthMethod(uint32_t method, kxauth::SConn* conn_, TestAuthFactory* factory)
    : SAuth(method, conn_), factory_(factory) {}

TestAuthMethod::~TestAuthMethod() {
  // An older method may be destroyed after a newer one was created; the pointer to the newer one
  // must then stay.
  if (factory_->last == this) factory_->last = nullptr;
}

// Needs received to be set, as it becomes the session's name. The step's text is the first of the
// connection's method texts, if there are any.
kxauth::SSession* TestAuthMethod::makeSession() {
  auto s = std::make_unique<kxauth::SSessionWithPerms>();
  s->name = plat::String(received.c_str());
  const std::vector<plat::String>& texts = conn->methodTexts();
  if (!texts.empty()) s->texts.push_back(texts.front());
  s->permissions.parse(factory_->permissions.c_str());
  return s.release();
}

bool TestAuthMethod::processMsg() {
  std::string text = in->readStdString8();
  received = text;
  switch (factory_->behaviour) {
    case MethodBehaviour::kRefuse:
      throw rfb::ConnClose("The test method refuses every viewer", "AuthFailure",
                           rfb::ConnClose::kCodeRefusal);
    case MethodBehaviour::kFail:
      // Finished without succeeded is how a failed step is reported.
      finished = true;
      return true;
    case MethodBehaviour::kDefer:
      // Neither finished nor succeeded is set here, so the step stays open until finishDeferred.
      deferred = true;
      return true;
    case MethodBehaviour::kAccept:
      break;
  }
  finished = true;
  succeeded = true;
  kxauth::SSession* s = makeSession();
  // When the connection already has a session, keep deletes s after setSession returns; otherwise
  // s is left to the connection. The check has to run before setSession changes the answer.
  std::unique_ptr<kxauth::SSession> keep(conn->session() ? s : nullptr);
  conn->setSession(s);
  return true;
}

void TestAuthMethod::finishDeferred() {
  if (!deferred) return;
  deferred = false;
  finished = true;
  succeeded = true;
  kxauth::SSession* s = makeSession();
  // A local owner, not a member, so it can still release s after this method is gone.
  std::unique_ptr<kxauth::SSession> keep(conn->session() ? s : nullptr);
  // Last: the engine completes the step and destroys this method.
  conn->setSession(s);
}

kxauth::SAuth* TestAuthFactory::create(uint32_t method, kxauth::SConn* conn, int, const uint8_t*) {
  created++;
  last = new TestAuthMethod(method, conn, this);
  return last;
}

bool TestAuthFactory::writeOffer(uint32_t method, kxauth::SConn*, rdr::OutStream& os) {
  if (!offerable) return false;
  // Method 3 gives "Test3", written without a length or terminator.
  plat::DString name(plat::kFmt, "Test%u", unsigned(method));
  os.writeBytes(name.str(), name.length());
  return true;
}

TestAuth::TestAuth(const char* verifierName) : verifier(verifierName) {
  verifiers.enableVerifier(&verifier, true);
  mgr.noneSessionFactory = &kxauth::SSessionAnonFactory::instance();
  verifiers.enableVerifier(&kxauth::UserPasswdVerifierNone::instance(), true);
  // One flow of one step, method 1, whose text equals the verifier's name.
  setFlows({{{1, verifierName}}});
}

TestAuth::~TestAuth() = default;

// Repeated calls for a number return the same factory, so its settings and counters persist.
TestAuthFactory& TestAuth::method(uint32_t number) {
  std::unique_ptr<TestAuthFactory>& f = methods[number];
  if (!f) f = std::make_unique<TestAuthFactory>(&mgr, number);
  return *f;
}

// The outer list holds alternatives, the inner one the steps in order: {{{1, "A"}, {2, "B"}}, {{3,
// "C"}}} makes a two-step flow and a one-step flow. An empty list leaves no flows.
void TestAuth::setFlows(const std::vector<std::vector<std::pair<uint32_t, const char*>>>& flows) {
  mgr.flows.clear();
  for (const auto& steps : flows) {
    kxauth::Flow f;
    for (const auto& [method_, text] : steps)
      f.emplace_back(method_, text);
    mgr.flows.push_back(std::move(f));
  }
}

}  // namespace rfbtest
