#include "sysauth/unix/UpcWithBlocklist.h"

#include "kxauth/AuthError.h"
#include "sysauth/unix/BlocklistCheck.h"

namespace sysauth {

namespace {

// A check that could not run made no attempt: it must not count.
bool couldNotRun(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const kxauth::AuthError&) {
    return true;
  } catch (...) {
    return false;
  }
}

class BlocklistRequest : public UserPasswdCheck::Request {
 public:
  explicit BlocklistRequest(long uid) : attempt_(std::make_shared<BlocklistCheck>(uid)) {}

  void start(UserPasswdCheck* inner, const std::string& user, const char* password,
             UserPasswdCheck::Done done) {
    std::shared_ptr<BlocklistCheck> attempt = attempt_;
    inner_ = inner->beginCheck(
        user, password,
        [attempt, done](bool accepted, const std::string& name, std::exception_ptr error) {
          if (accepted || couldNotRun(error)) attempt->succeeded();
          done(accepted, name, error);
        });
  }

 private:
  std::shared_ptr<BlocklistCheck> attempt_;
  std::unique_ptr<UserPasswdCheck::Request> inner_;
};

}  // namespace

std::unique_ptr<UserPasswdCheck::Request> UpcWithBlocklist::beginCheck(const std::string& user,
                                                                       const char* password,
                                                                       Done done) {
  auto request = std::make_unique<BlocklistRequest>(uid_);
  request->start(inner_, user, password, std::move(done));
  return request;
}

}  // namespace sysauth
