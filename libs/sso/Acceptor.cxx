#include "sso/Acceptor.h"

#include <cstring>

#include "kxauth/AuthDenied.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"

namespace sso {

namespace {

// What both exchanges demand of a step's answer.
void checkAnswer(const kxauth::SSessionWithPerms* session, const std::vector<uint8_t>& reply,
                 plat::LogSrc& log) {
  // 0xFFFF is the give-up in place of a length.
  if (reply.size() >= 0xFFFF) throw plat::Exception("SSO reply token too long");
  if (session) {
    log.status("SSO username \"%s\"", session->name.str());
    if (!session->permissions.anyGranted())
      throw kxauth::AuthDenied(loc::translate("kxauth_error_access_denied"));
  }
}

}  // namespace

std::unique_ptr<AcceptRequest> AcceptorSync::beginAcceptToken(size_t length, const uint8_t* token,
                                                              AcceptDone done) {
  std::vector<uint8_t> reply;
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  std::exception_ptr error;
  try {
    session = acceptToken(length, token, reply);
  } catch (...) {
    error = std::current_exception();
  }
  done(std::move(session), std::move(reply), error);
  return nullptr;
}

void TokenStep::start(Acceptor& acceptor, size_t length, const uint8_t* token, plat::LogSrc& log,
                      std::function<void(bool)> suspend) {
  wait_.begin(std::move(suspend));
  started_ = true;
  auto answered = [this](std::unique_ptr<kxauth::SSessionWithPerms> session,
                         std::vector<uint8_t> reply, std::exception_ptr error) {
    session_ = std::move(session);
    reply_ = std::move(reply);
    wait_.answered(error);
  };
  std::unique_ptr<AcceptRequest> request;
  try {
    request = acceptor.beginAcceptToken(
        length, token,
        [answered, &log](std::unique_ptr<kxauth::SSessionWithPerms> session,
                         std::vector<uint8_t> reply, std::exception_ptr error) {
          if (!error) {
            try {
              checkAnswer(session.get(), reply, log);
            } catch (...) {
              session.reset();
              error = std::current_exception();
            }
          }
          answered(std::move(session), std::move(reply), error);
        });
  } catch (...) {
    answered(nullptr, {}, std::current_exception());
  }
  wait_.keep(std::move(request));
}

bool TokenStep::take(std::unique_ptr<kxauth::SSessionWithPerms>& session,
                     std::vector<uint8_t>& reply) {
  if (!wait_.ready()) return false;
  started_ = false;
  session = std::move(session_);
  reply.swap(reply_);
  if (!reply_.empty()) plat::secureZero(reply_.data(), reply_.size());
  reply_.clear();
  wait_.finish();
  return true;
}

std::unique_ptr<AcceptRequest> Acceptor::beginOpen(std::function<void(std::exception_ptr)> done) {
  done(nullptr);
  return nullptr;
}

void OpenStep::start(Acceptor& acceptor, std::function<void(bool)> suspend) {
  wait_.begin(std::move(suspend));
  std::unique_ptr<AcceptRequest> request;
  try {
    request = acceptor.beginOpen([this](std::exception_ptr error) { wait_.answered(error); });
  } catch (...) {
    wait_.answered(std::current_exception());
  }
  wait_.keep(std::move(request));
}

bool OpenStep::take() {
  if (!wait_.ready()) return false;
  wait_.finish();
  return true;
}

bool isRefusal(const plat::Exception& e) {
  return std::strcmp(e.type(), "AuthFailure") == 0 || std::strcmp(e.type(), "AuthDenied") == 0;
}

}  // namespace sso
