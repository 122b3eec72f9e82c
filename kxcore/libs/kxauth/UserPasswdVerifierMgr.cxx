#include "kxauth/UserPasswdVerifierMgr.h"

#include <algorithm>
#include <memory>
#include <string>

#include "kxauth/SConn.h"
#include "kxauth/SSession.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/textUtils.h"

namespace kxauth {

UserPasswdVerifierMgr::UserPasswdVerifierMgr(UserPasswdVerifier* defaultVerifier_)
    : defaultVerifier(defaultVerifier_) {}

UserPasswdVerifierMgr::~UserPasswdVerifierMgr() = default;

void UserPasswdVerifierMgr::enableVerifier(UserPasswdVerifier* verifier, bool enable) {
  auto it = std::find(verifiers.begin(), verifiers.end(), verifier);
  if (enable && it == verifiers.end()) verifiers.push_back(verifier);
  if (!enable && it != verifiers.end()) verifiers.erase(it);
}

std::vector<UserPasswdVerifier*> UserPasswdVerifierMgr::selectVerifiers(
    bool includeDefault, const std::vector<plat::String>& texts) const {
  std::vector<UserPasswdVerifier*> selected;
  if (includeDefault && defaultVerifier) selected.push_back(defaultVerifier);
  for (const plat::String& text : texts) {
    for (UserPasswdVerifier* v : verifiers) {
      if (plat::compareStrings(v->name(), text.get()) == 0 &&
          (v->name() == nullptr) == text.isNull()) {
        selected.push_back(v);
        break;
      }
    }
  }
  return selected;
}

bool UserPasswdVerifierMgr::needsUserName(SConn& conn) {
  for (UserPasswdVerifier* v : selectVerifiers(true, conn.methodTexts()))
    if (v->needsUserName(conn)) return true;
  return false;
}

bool UserPasswdVerifierMgr::needsPassword(SConn& conn) {
  for (UserPasswdVerifier* v : selectVerifiers(true, conn.methodTexts()))
    if (v->needsPassword(conn)) return true;
  return false;
}

// One attempt: the selected verifiers in turn until one gives a session.
class UserPasswdVerifierMgr::Chain : public Request {
 public:
  Chain(SConn& conn, UserPasswdVerifier* defaultVerifier, std::vector<UserPasswdVerifier*> selected,
        const char* user, const char* password, Done done)
      : conn_(conn),
        defaultVerifier_(defaultVerifier),
        selected_(std::move(selected)),
        user_(user ? user : ""),
        password_(password ? password : ""),
        done_(std::move(done)) {}
  ~Chain() override {
    current_.reset();
    plat::secureZero(password_.data(), password_.size());
  }

  // Asks the verifiers from next_ on; false once done_ ran (this may be
  // gone then).
  bool askNext() {
    const bool requiresAuth = conn_.connProperties().count(plat::String("requiresAuth")) != 0;
    const bool noPassword = password_.empty();
    while (next_ < selected_.size()) {
      UserPasswdVerifier* v = selected_[next_++];
      const bool needsPassword = v->needsPassword(conn_);
      if (!needsPassword && requiresAuth) continue;
      // A verifier that needs a password never judges an empty one: system
      // accounts without a password would otherwise come in from the
      // network.
      if (needsPassword && noPassword) continue;
      asking_ = v;
      answered_ = false;
      inBegin_ = true;
      std::unique_ptr<Request> r;
      try {
        r = v->beginVerify(
            conn_, user_.c_str(), password_.c_str(),
            [this](std::unique_ptr<SSession> s, std::exception_ptr e) { answer(std::move(s), e); });
      } catch (...) {
        inBegin_ = false;
        return finish(nullptr, std::current_exception());
      }
      inBegin_ = false;
      if (!answered_) {
        current_ = std::move(r);
        return true;
      }
      if (session_ || error_) return finish(std::move(session_), error_);
    }
    return finish(nullptr, nullptr);
  }

 private:
  void answer(std::unique_ptr<SSession> s, std::exception_ptr e) {
    answered_ = true;
    session_ = std::move(s);
    error_ = e;
    if (inBegin_) return;
    // The request that answered goes after its call returns.
    finished_ = std::move(current_);
    if (session_ || error_) {
      finish(std::move(session_), error_);
      return;
    }
    askNext();
  }

  bool finish(std::unique_ptr<SSession> session, std::exception_ptr error) {
    const std::vector<plat::String>& texts = conn_.methodTexts();
    if (session && asking_ == defaultVerifier_ && !texts.empty()) {
      session->texts.clear();
      session->texts.push_back(texts.front());
    }
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(session), error);
    return false;
  }

  SConn& conn_;
  UserPasswdVerifier* defaultVerifier_;        // not owned
  std::vector<UserPasswdVerifier*> selected_;  // not owned
  std::string user_;
  std::string password_;  // wiped when this goes
  Done done_;
  size_t next_ = 0;
  UserPasswdVerifier* asking_ = nullptr;  // not owned
  std::unique_ptr<Request> current_;
  std::unique_ptr<Request> finished_;
  std::unique_ptr<SSession> session_;
  std::exception_ptr error_;
  bool answered_ = false;
  bool inBegin_ = false;
};

std::unique_ptr<UserPasswdVerifier::Request> UserPasswdVerifierMgr::beginVerify(
    SConn& conn, const char* user, const char* password, Done done) {
  const std::vector<plat::String>& texts = conn.methodTexts();
  std::vector<UserPasswdVerifier*> selected = selectVerifiers(true, texts);
  if (selected.empty()) {
    plat::DString joined;
    for (size_t i = 0; i < texts.size(); i++) {
      if (i) joined += ", ";
      joined += texts[i].str();
    }
    throw plat::Exception(plat::kFmt, "Unknown verifier(s): %s", joined.str());
  }
  auto chain = std::make_unique<Chain>(conn, defaultVerifier, std::move(selected), user, password,
                                       std::move(done));
  if (!chain->askNext()) return nullptr;
  return chain;
}

}  // namespace kxauth
