#include "intText/SAuthInteractiveText.h"

#include "intText/UiCheck.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiList.h"
#include "intText/UiMessage.h"
#include "intText/writePrompt.h"
#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"

namespace intText {

namespace {

plat::LogSrc vlog("SAuthInteractiveText");

const int kTextsRegistered = kxauth::registerMessages();

constexpr int kMsgMethodData = 24;
constexpr int kBodyPrompt = 0;
constexpr int kBodyEnd = 1;

[[noreturn]] void refuse(const char* format, const char* id = nullptr) {
  plat::ProtocolError e(nullptr);
  e.appendf(format, id);
  throw e;
}

// Logs a verifier's failure with its type and message.
void logFailure(const char* what, const plat::Exception& e) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, e);
  vlog.error("%s: %s", what, full);
}

bool inRange(const kxexpr::ExpressionType& answer, size_t count) {
  const int32_t v = answer.toNumber();
  return v >= 0 && size_t(v) < count;
}

void checkAnswer(const UiElement& element, const kxexpr::ExpressionType& answer) {
  const int type = answer.type();
  switch (element.code()) {
    case UiEdit::kCode:
      if (type != kxexpr::ExpressionType::kStr) refuse("wrong response type");
      return;
    case UiChoice::kCode: {
      const auto& choice = static_cast<const UiChoice&>(element);
      if (type == kxexpr::ExpressionType::kNum) {
        if (!inRange(answer, choice.options().size())) refuse("response value out of bounds");
        return;
      }
      if (type == kxexpr::ExpressionType::kStr && choice.editable()) return;
      refuse("wrong response type");
    }
    case UiList::kCode:
      if (type != kxexpr::ExpressionType::kNum) refuse("wrong response type");
      if (!inRange(answer, static_cast<const UiList&>(element).options().size()))
        refuse("response value out of bounds");
      return;
    case UiCheck::kCode:
      if (type != kxexpr::ExpressionType::kBool) refuse("wrong response type");
      return;
    case UiMessage::kCode:
      refuse("unexpected response for '%s'", element.id());
    default:
      refuse("wrong response type");
  }
}

}  // namespace

void checkResponses(const UiElementMap& elements, const kxexpr::ExpressionSet& answers) {
  for (const auto& [id, element] : elements) {
    plat::SharedPtr<kxexpr::ExpressionType> answer = answers.get(id.c_str());
    if (!answer) {
      if (element->code() != UiMessage::kCode) refuse("missing response for '%s'", id.c_str());
      continue;
    }
    checkAnswer(*element, *answer);
  }
  for (const auto& entry : answers.answers())
    if (!elements.count(entry.first.str())) refuse("unexpected response '%s'", entry.first.str());
}

SAuthInteractiveText::SAuthInteractiveText(kxauth::SConn* conn_, InteractiveTextVerifier* verifier)
    : SAuth(kxauth::kAuthInteractiveText, conn_), verifier_(verifier) {
  (void)kTextsRegistered;
}

SAuthInteractiveText::~SAuthInteractiveText() {
  deleteGuard_.markDeleted();
  // An abandoned dialogue must not keep a PAM transaction or a helper.
  try {
    verifier_->end(conn);
  } catch (plat::Exception& e) {
    logFailure("Ending the interactive verification failed", e);
  }
}

void SAuthInteractiveText::start() {
  vlog.debug("Beginning interactive verification");
  InteractiveTextVerifier* verifier = verifier_;
  kxauth::SConn* c = conn;
  plat::DeleteGuard::Watch watch(deleteGuard_);
  // A result given at once may destroy this method before begin returns.
  try {
    verifier->begin(c, this);
  } catch (rfb::ConnClose&) {
    throw;
  } catch (plat::Exception& e) {
    logFailure("Auth init error", e);
    throw kxauth::AuthError(loc::translate("kxauth_error_auth_error"));
  }
}

bool SAuthInteractiveText::processMsg() {
  if (!prompting) throw plat::ProtocolError("unexpected auth msg");
  try {
    answers_.read(*in, int(elements_.size()));
    checkResponses(elements_, answers_);
  } catch (rdr::BlockException&) {
    throw;
  } catch (plat::Exception&) {
    // The answers may hold passwords; they go now, not with the method.
    answers_.take();
    throw;
  }
  vlog.debug("Received interactive response from client, continuing verification");
  prompting = false;
  elements_.clear();
  kxexpr::ExpressionSet answers;
  for (auto& [id, value] : answers_.take())
    answers.set(id.str(), std::move(value));

  InteractiveTextVerifier* verifier = verifier_;
  kxauth::SConn* c = conn;
  plat::DeleteGuard::Watch watch(deleteGuard_);
  try {
    verifier->respond(c, answers);
  } catch (rfb::ConnClose&) {
    throw;
  } catch (plat::Exception& e) {
    logFailure("Auth error", e);
    throw kxauth::AuthError(loc::translate("kxauth_error_auth_error"));
  }
  return true;
}

void SAuthInteractiveText::callbackFailed(kxauth::SConn* conn, bool inOurCall,
                                          const plat::Exception& e) {
  if (inOurCall) throw;
  conn->authCloseEx(e);
}

void SAuthInteractiveText::prompt(const UiElementList& elements, const char* expression,
                                  bool multiLine) {
  kxauth::SConn* c = conn;
  const bool inOurCall = deleteGuard_.watched();
  try {
    PLAT_ASSERT_RAISE(!prompting);
    vlog.debug("Sending interactive prompt to client");
    // The whole body first: nothing half-written goes out when it fails.
    rdr::MemOutStream body;
    body.writeU8(kBodyPrompt);
    writePrompt(elements, body);
    body.writeString32(expression, kMaxExpression);
    body.writeU8(multiLine ? 1 : 0);
    rdr::OutStream* os = c->startMsg(kMsgMethodData);
    if (!os) throw plat::Exception("the connection carries no method messages");
    os->writeBytes(body.data(), body.length());
    c->endMsg(true);
    elements_.clear();
    for (const plat::SharedPtr<UiElement>& e : elements)
      elements_.emplace(e->id() ? e->id() : "", e);
    prompting = true;
  } catch (plat::Exception& e) {
    callbackFailed(c, inOurCall, e);
  }
}

void SAuthInteractiveText::result(std::unique_ptr<kxauth::SSessionWithPerms> session,
                                  const rfb::ConnClose* refusal) {
  kxauth::SConn* c = conn;
  const bool inOurCall = deleteGuard_.watched();
  try {
    PLAT_ASSERT_RAISE(!prompting);
    rdr::OutStream* os = c->startMsg(kMsgMethodData);
    if (!os) throw plat::Exception("the connection carries no method messages");
    os->writeU8(kBodyEnd);
    c->endMsg(true);
    if (!session) {
      vlog.status("Failed authentication attempt");
      if (refusal) throw rfb::ConnClose(*refusal);
      throw kxauth::AuthFailure(loc::translate("kxauth_bad_userpasswd"));
    }
    vlog.status("Completed authentication attempt as user \"%s\"", session->name.str());
    finished = true;
    succeeded = true;
    // Taken unless merged into the session collected so far, in which case
    // it is ours to free. Handing it over may destroy this method.
    kxauth::SSession* handed = session.release();
    std::unique_ptr<kxauth::SSession> keep(c->session() ? handed : nullptr);
    c->setSession(handed);
  } catch (plat::Exception& e) {
    callbackFailed(c, inOurCall, e);
  }
}

SAuthInteractiveTextFactory::SAuthInteractiveTextFactory(kxauth::SAuthFactoryMgr* mgr_,
                                                         InteractiveTextVerifier* verifier)
    : SAuthFactory(mgr_, kxauth::kAuthInteractiveText), verifier_(verifier) {}

SAuthInteractiveTextFactory::~SAuthInteractiveTextFactory() = default;

kxauth::SAuth* SAuthInteractiveTextFactory::create(uint32_t, kxauth::SConn* conn, int,
                                                   const uint8_t*) {
  return new SAuthInteractiveText(conn, verifier_);
}

bool SAuthInteractiveTextFactory::writeOffer(uint32_t, kxauth::SConn* conn, rdr::OutStream&) {
  // Generations 3 and 4 have no method messages to carry the dialogue.
  return conn && conn->inStream() != nullptr;
}

}  // namespace intText
