#pragma once

// One step of an interactive check waited for on the calling thread's
// loop, for the tests that look at a single step: the result, with user
// (SUCCESS) and the prompt (0 or more) given back as the step tells them,
// or the step's failure raised, as a caller that waits would meet it.

#include <chrono>
#include <exception>
#include <string>

#include "intText/svr/unix/InteractiveTextCheck.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"

namespace itctest {

template <typename Start>
int stepOnLoop(Start start, std::string& user, intText::UiElementList& elements,
               std::string& expression) {
  auto* loop = dynamic_cast<io::FdSelectManager*>(io::FdManager::current());
  if (!loop) throw plat::Exception("no loop to wait on");
  bool told = false;
  intText::InteractiveTextCheck::Step step;
  std::exception_ptr error;
  auto request = start([&](intText::InteractiveTextCheck::Step s, std::exception_ptr e) {
    told = true;
    step = std::move(s);
    error = e;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!told && std::chrono::steady_clock::now() < end)
    loop->processEvents(5);
  if (!told) throw plat::Exception("the step did not answer within 60 s");
  if (error) std::rethrow_exception(error);
  if (step.result == intText::InteractiveTextCheck::SUCCESS) user = step.user;
  if (step.result >= intText::InteractiveTextCheck::CONTINUE) {
    elements = std::move(step.elements);
    expression = std::move(step.expression);
  }
  return step.result;
}

inline int beginOnLoop(intText::InteractiveTextCheck& check, std::string& user,
                       intText::UiElementList& elements, std::string& expression) {
  return stepOnLoop(
      [&](intText::InteractiveTextCheck::Done done) {
        return check.beginAsync(user, std::move(done));
      },
      user, elements, expression);
}

inline int proceedOnLoop(intText::InteractiveTextCheck& check, int handle,
                         const kxexpr::ExpressionSet& answers, std::string& user,
                         intText::UiElementList& elements, std::string& expression) {
  return stepOnLoop(
      [&](intText::InteractiveTextCheck::Done done) {
        return check.proceedAsync(handle, answers, user, std::move(done));
      },
      user, elements, expression);
}

}  // namespace itctest
