#include "intText/svr/unix/ItcWithBlacklist.h"

#include "kxauth/AuthError.h"
#include "sysauth/unix/BlocklistCheck.h"

namespace intText {

namespace {

// Whether a step's outcome takes its attempt back.
bool passed(bool begin, int result) {
  return begin
             ? result > InteractiveTextCheck::FAILURE
             : result == InteractiveTextCheck::CONTINUE || result == InteractiveTextCheck::SUCCESS;
}

bool couldNotRun(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const kxauth::AuthError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// One guarded step under way: its attempt and the inner step.
class ItcWithBlacklist::Guarded : public InteractiveTextCheck::Request {
 public:
  // done is taken only once the attempt is counted.
  Guarded(long uid, Done& done) : attempt_(uid), done_(std::move(done)) {}
  // The inner step goes first: it answers nobody once this is going.
  ~Guarded() override { inner_.reset(); }

  void answer(bool begin, Step step, std::exception_ptr error) {
    if (error ? couldNotRun(error) : passed(begin, step.result)) attempt_.succeeded();
    // Last: the owner may drop this from inside.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(step), error);
  }

  bool answered() const { return !done_; }
  std::unique_ptr<Request> inner_;

 private:
  sysauth::BlocklistCheck attempt_;
  Done done_;
};

template <typename Start>
std::unique_ptr<InteractiveTextCheck::Request> ItcWithBlacklist::guard(Done done, bool begin,
                                                                       Start start) {
  std::unique_ptr<Guarded> g;
  try {
    // A full blocklist refuses before the inner check is asked.
    g = std::make_unique<Guarded>(uid_, done);
  } catch (...) {
    done(Step(), std::current_exception());
    return nullptr;
  }
  Guarded* raw = g.get();
  std::unique_ptr<Request> inner;
  try {
    inner = start([raw, begin](Step step, std::exception_ptr error) {
      raw->answer(begin, std::move(step), error);
    });
  } catch (...) {
    raw->answer(begin, Step(), std::current_exception());
    return nullptr;
  }
  if (raw->answered()) return nullptr;
  g->inner_ = std::move(inner);
  return g;
}

std::unique_ptr<InteractiveTextCheck::Request> ItcWithBlacklist::beginAsync(const std::string& user,
                                                                            Done done) {
  return guard(std::move(done), true,
               [&](Done d) { return inner_->beginAsync(user, std::move(d)); });
}

std::unique_ptr<InteractiveTextCheck::Request> ItcWithBlacklist::proceedAsync(
    int handle, const kxexpr::ExpressionSet& answers, const std::string& user, Done done) {
  return guard(std::move(done), false,
               [&](Done d) { return inner_->proceedAsync(handle, answers, user, std::move(d)); });
}

}  // namespace intText
