#pragma once

// Scripted security packages for the exchange tests: each acceptor made
// plays the next script in line, round by round, and everything the
// viewer sent is recorded.

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxauth/AuthFailure.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "sso/Acceptor.h"

namespace ssotest {

enum class Outcome {
  kMore,      // the reply, and the acceptor wants another token
  kAccept,    // the reply and a session with permissions
  kNoRights,  // the reply and a session that grants nothing
  kRefuse,    // kxauth::AuthFailure
  kError,     // a plat::Exception of another type (a GSSAPI error)
};

struct Round {
  std::string reply;
  Outcome outcome;
};

inline std::unique_ptr<kxauth::SSessionWithPerms> ssoSession(const char* user,
                                                             const char* permissions) {
  auto s = std::make_unique<kxauth::SSessionWithPerms>();
  s->name = plat::String(user);
  s->texts.emplace_back("SingleSignOn");
  s->permissions.parse(permissions);
  return s;
}

// A failure that is not a refusal, as the GSSAPI layer raises them.
struct GssError : plat::Exception {
  explicit GssError(const char* text) : plat::Exception(text) { setType("GssError"); }
};

class FakeAcceptors : public sso::AcceptorFactory {
 public:
  class Fake : public sso::Acceptor {
   public:
    Fake(FakeAcceptors* owner, std::vector<Round> script)
        : owner_(owner), script_(std::move(script)) {}
    ~Fake() override { owner_->destroyed++; }
    plat::String principal() override {
      return owner_->principal ? plat::String(owner_->principal->c_str()) : plat::String();
    }
    // One round of the script.
    std::unique_ptr<kxauth::SSessionWithPerms> answer(size_t length, const uint8_t* token,
                                                      std::vector<uint8_t>& reply) {
      owner_->tokens.emplace_back(reinterpret_cast<const char*>(token), length);
      if (next_ >= script_.size()) throw plat::Exception("script ran out");
      const Round& r = script_[next_++];
      reply.assign(r.reply.begin(), r.reply.end());
      switch (r.outcome) {
        case Outcome::kMore:
          return nullptr;
        case Outcome::kAccept:
          return ssoSession(owner_->user.c_str(), "skpcl");
        case Outcome::kNoRights:
          return ssoSession(owner_->user.c_str(), "");
        case Outcome::kRefuse:
          throw kxauth::AuthFailure("Account check failed");
        case Outcome::kError:
          throw GssError("Invalid token");
      }
      return nullptr;
    }
    // The round at once, or with late set once the test calls lateAnswer.
    std::unique_ptr<sso::AcceptRequest> beginAcceptToken(size_t length, const uint8_t* token,
                                                         sso::AcceptDone done) override {
      std::string copy(reinterpret_cast<const char*>(token), length);
      auto run = [this, copy, done] {
        std::vector<uint8_t> reply;
        std::unique_ptr<kxauth::SSessionWithPerms> session;
        std::exception_ptr error;
        try {
          session = answer(copy.size(), reinterpret_cast<const uint8_t*>(copy.data()), reply);
        } catch (...) {
          error = std::current_exception();
        }
        done(std::move(session), std::move(reply), error);
      };
      if (!owner_->late) {
        run();
        return nullptr;
      }
      struct Late : sso::AcceptRequest {
        explicit Late(FakeAcceptors* o) : owner(o) {}
        ~Late() override { owner->lateAnswer = nullptr; }
        FakeAcceptors* owner;
      };
      owner_->lateAnswer = run;
      return std::make_unique<Late>(owner_);
    }

    // With lateOpen set, readying waits until the test calls openAnswer;
    // a package in openFailing fails it.
    std::unique_ptr<sso::AcceptRequest> beginOpen(
        std::function<void(std::exception_ptr)> done) override {
      std::exception_ptr error;
      for (const std::string& p : owner_->openFailing)
        if (p == package_) error = std::make_exception_ptr(GssError("No GSSAPI library"));
      if (!owner_->lateOpen) {
        done(error);
        return nullptr;
      }
      struct Late : sso::AcceptRequest {
        explicit Late(FakeAcceptors* o) : owner(o) {}
        ~Late() override { owner->openAnswer = nullptr; }
        FakeAcceptors* owner;
      };
      owner_->openAnswer = [done, error] { done(error); };
      return std::make_unique<Late>(owner_);
    }
    std::string package_;

   private:
    FakeAcceptors* owner_;  // not owned; outlives this
    std::vector<Round> script_;
    size_t next_ = 0;
  };

  plat::StringList packages() override {
    plat::StringList out;
    for (const std::string& p : served)
      out.add(p.c_str());
    return out;
  }
  std::unique_ptr<sso::Acceptor> createAcceptor(kxauth::SConn*, const char* package) override {
    created.emplace_back(package);
    for (const std::string& p : failing)
      if (p == package) throw plat::Exception(plat::kFmt, "Cannot set up \"%s\"", package);
    std::vector<Round> script;
    if (!attempts.empty()) {
      script = attempts.front();
      attempts.erase(attempts.begin());
    }
    auto fake = std::make_unique<Fake>(this, std::move(script));
    fake->package_ = package;
    return fake;
  }

  std::vector<std::string> served = {"Kerberos", "NTLM"};
  std::vector<std::string> failing;          // packages whose setup throws
  std::vector<std::vector<Round>> attempts;  // one script per acceptor made
  std::optional<std::string> principal = std::string("host/desk.test@TEST.REALM");
  std::string user = "alice";
  std::vector<std::string> created;  // package of every acceptor asked for
  std::vector<std::string> tokens;   // every token received
  int destroyed = 0;
  std::vector<std::string> openFailing;  // packages whose readying fails
  bool lateOpen = false;                 // readying answered when the test says
  std::function<void()> openAnswer;      // the readying waiting; empty when none
  bool late = false;                     // tokens answered when the test says
  std::function<void()> lateAnswer;      // the step waiting; empty when none
};

}  // namespace ssotest
