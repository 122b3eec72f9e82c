#include "intText/svr/unix/InteractiveTextVerifierItc.h"

#include <exception>
#include <string>

#include "intText/UiEdit.h"
#include "intText/svr/unix/unixMessages.h"
#include "kxauth/AuthError.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/ConnClose.h"

namespace intText {

namespace {

const int kRegistered = registerUnixMessages();

plat::LogSrc vlog("InteractiveTextVerifierItc");

}  // namespace

// One connection's dialogue: the user name first, then the check's
// conversation under its handle.
class InteractiveTextVerifierItc::Session {
 public:
  Session(kxauth::SConn* conn, InteractiveTextVerifierCallback* callback,
          InteractiveTextVerifierItc* verifier)
      : conn_(conn), callback_(callback), verifier_(verifier) {
    check_ = verifier_->makeCheck(conn_, &owned_);
    PLAT_ASSERT_RAISE(check_ != nullptr);
  }

  // Runs from the method's destructor: nothing may escape.
  ~Session() {
    step_.reset();
    if (handle_ >= 0) {
      try {
        check_->end(handle_);
      } catch (const plat::Exception& e) {
        vlog.error("Ending the conversation failed: %s", e.message());
      }
    }
    if (owned_) delete check_;
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void askUserName() {
    UiElementList list;
    list.push_back(plat::SharedPtr<UiElement>(
        new UiEdit(plat::String("username"), plat::String(), plat::String(),
                   plat::String(loc::translate("intText_itvunix_username")), true)));
    callback_->prompt(list, "username", false);
  }

  void respond(kxexpr::ExpressionSet& answers) {
    // After the decision the method prompts no more, so answers cannot come.
    PLAT_ASSERT_RAISE(!decided_);
    PLAT_ASSERT_RAISE(!stepping_);
    auto done = [this](InteractiveTextCheck::Step step, std::exception_ptr error) {
      stepDone(std::move(step), error);
    };
    stepping_ = true;
    bool answeredInside = false;
    answeredInside_ = &answeredInside;
    std::unique_ptr<InteractiveTextCheck::Request> request;
    try {
      if (!haveUser_) {
        // The method has checked the answers against the user-name prompt.
        plat::SharedPtr<kxexpr::ExpressionType> answer = answers.get("username");
        auto* text = dynamic_cast<const kxexpr::ExpressionStr*>(answer.get());
        PLAT_ASSERT_RAISE(text != nullptr);
        user_ = text->value() ? text->value() : "";
        haveUser_ = true;
        first_ = true;
        request = check_->beginAsync(user_, done);
      } else {
        PLAT_ASSERT_RAISE(handle_ >= 0);
        request = check_->proceedAsync(handle_, answers, user_, done);
      }
    } catch (...) {
      // A failure told from inside the step may come after this dialogue
      // ended: nothing is touched then.
      if (!answeredInside) {
        stepping_ = false;
        answeredInside_ = nullptr;
      }
      throw;
    }
    // An answer given inside the call has been told already (and may have
    // ended this dialogue): nothing more is touched then.
    if (!answeredInside) {
      answeredInside_ = nullptr;
      step_ = std::move(request);
    }
  }

 private:
  // One step's end, from inside respond or later from the event loop.
  void stepDone(InteractiveTextCheck::Step step, std::exception_ptr error) {
    stepping_ = false;
    const bool inside = answeredInside_ != nullptr;
    if (inside) {
      *answeredInside_ = true;
      answeredInside_ = nullptr;
    }
    // The request has called back: it goes when this ends.
    std::unique_ptr<InteractiveTextCheck::Request> ended = std::move(step_);
    if (inside) {
      // As the blocking form: failures travel up to the method.
      if (error) std::rethrow_exception(error);
      tell(step);
      return;
    }
    try {
      if (error) std::rethrow_exception(error);
      tell(step);
    } catch (rfb::ConnClose& e) {
      conn_->authClose(e);
    } catch (plat::Exception& e) {
      char full[plat::Exception::kMessageSize];
      plat::Exception::formatFull(full, e);
      vlog.error("Auth error: %s", full);
      conn_->authClose(kxauth::AuthError(loc::translate("kxauth_error_auth_error")));
    }
  }

  // The step's outcome to the method; may end this dialogue.
  void tell(InteractiveTextCheck::Step& step) {
    int result = step.result;
    if (first_) {
      first_ = false;
      if (result >= 0) {
        handle_ = result;
        result = InteractiveTextCheck::CONTINUE;
      }
    }
    switch (result) {
      case InteractiveTextCheck::CONTINUE:
        callback_->prompt(step.elements, step.expression.c_str(), false);
        return;
      case InteractiveTextCheck::SUCCESS:
        decided_ = true;
        user_ = step.user;
        callback_->result(verifier_->newSession(user_.c_str()), nullptr);
        return;
      case InteractiveTextCheck::FAILURE:
        decided_ = true;
        callback_->result(nullptr, nullptr);
        return;
      default:
        // The checks raise every other outcome themselves.
        throw plat::AssertionFail("result >= FAILURE && result <= CONTINUE", __FILE__, __LINE__);
    }
  }

  kxauth::SConn* conn_;                        // not owned; outlives the session
  InteractiveTextVerifierCallback* callback_;  // not owned; valid until end
  InteractiveTextVerifierItc* verifier_;       // not owned; owns the session
  bool owned_ = false;
  InteractiveTextCheck* check_ = nullptr;  // owned when owned_
  bool haveUser_ = false;
  std::string user_;
  int handle_ = -1;
  bool decided_ = false;
  bool first_ = false;     // the step under way is the conversation's begin
  bool stepping_ = false;  // a step is under way
  // respond's flag while it is on the stack: set when the step answers
  // inside it.
  bool* answeredInside_ = nullptr;
  std::unique_ptr<InteractiveTextCheck::Request> step_;
};

InteractiveTextVerifierItc::InteractiveTextVerifierItc() {
  (void)kRegistered;
}

InteractiveTextVerifierItc::~InteractiveTextVerifierItc() = default;

void InteractiveTextVerifierItc::begin(kxauth::SConn* c,
                                       InteractiveTextVerifierCallback* callback) {
  if (sessions_.count(c)) throw plat::AssertionFail("!sessions.count(c)", __FILE__, __LINE__);
  auto session = std::make_unique<Session>(c, callback, this);
  Session* s = session.get();
  sessions_.emplace(c, std::move(session));
  try {
    s->askUserName();
  } catch (...) {
    sessions_.erase(c);
    throw;
  }
}

void InteractiveTextVerifierItc::respond(kxauth::SConn* c, kxexpr::ExpressionSet& answers) {
  auto i = sessions_.find(c);
  if (i == sessions_.end()) throw plat::AssertionFail("i != sessions.end()", __FILE__, __LINE__);
  i->second->respond(answers);
}

void InteractiveTextVerifierItc::end(kxauth::SConn* c) {
  auto i = sessions_.find(c);
  if (i == sessions_.end()) return;
  // Out of the map before the check's end runs, so that a re-entrant call
  // finds nothing.
  std::unique_ptr<Session> session = std::move(i->second);
  sessions_.erase(i);
  session.reset();
}

}  // namespace intText
