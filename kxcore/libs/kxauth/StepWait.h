#pragma once

// The wait of one protocol step for an answer that comes later on the loop
// (a verifier, an acceptor, the root coprocess): the step reads no input
// from the first look before the answer until the answer comes.

#include <exception>
#include <functional>
#include <memory>

namespace kxauth {

class StepWait {
 public:
  // suspend(true) stops the reading of the step's input, suspend(false)
  // resumes it from the loop.
  void begin(std::function<void(bool)> suspend);
  // The request of the step, kept until the step ends unless the answer
  // came within the call that made it.
  template <typename Request>
  void keep(std::unique_ptr<Request> request) {
    if (!answered_ && request) request_ = std::shared_ptr<Request>(std::move(request));
  }
  // Drops the request: its answer reaches nobody.
  void drop() { request_.reset(); }
  // The answer: error null, or the step's failure.
  void answered(std::exception_ptr error);
  // begin and answered at once: a step that fails before it asks.
  void fail(std::function<void(bool)> suspend, std::exception_ptr error);
  // False, with reading suspended, while the answer is outstanding.
  bool ready();
  // Ends the step: raises its failure, if any.
  void finish();

 private:
  std::function<void(bool)> suspend_;
  std::shared_ptr<void> request_;
  std::exception_ptr error_;
  bool answered_ = false;
  bool waiting_ = false;  // reading suspended for the answer
};

}  // namespace kxauth
