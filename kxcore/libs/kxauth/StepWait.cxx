#include "kxauth/StepWait.h"

namespace kxauth {

void StepWait::begin(std::function<void(bool)> suspend) {
  suspend_ = std::move(suspend);
  answered_ = false;
  error_ = nullptr;
}

void StepWait::answered(std::exception_ptr error) {
  answered_ = true;
  error_ = error;
  // Read again: the step takes the answer from the loop.
  if (waiting_) {
    waiting_ = false;
    suspend_(false);
  }
}

void StepWait::fail(std::function<void(bool)> suspend, std::exception_ptr error) {
  begin(std::move(suspend));
  answered(error);
}

bool StepWait::ready() {
  if (!answered_) {
    if (!waiting_) {
      waiting_ = true;
      suspend_(true);
    }
    return false;
  }
  return true;
}

void StepWait::finish() {
  request_.reset();
  answered_ = false;
  const std::exception_ptr error = error_;
  error_ = nullptr;
  if (error) std::rethrow_exception(error);
}

}  // namespace kxauth
