#pragma once

// The stepwise PAM conversation in a run of the PAM program "zelpamhelper"
// beside the running program: one run per conversation, started by a begin
// and stopped by end or by the decision.

#include <map>
#include <memory>
#include <string>

#include "intText/svr/unix/InteractiveTextCheck.h"

namespace intText {

class ItcPamViaHelper : public InteractiveTextCheck {
 public:
  ItcPamViaHelper();
  // Stops every run still going.
  ~ItcPamViaHelper() override;
  ItcPamViaHelper(const ItcPamViaHelper&) = delete;
  ItcPamViaHelper& operator=(const ItcPamViaHelper&) = delete;

  // Stops the run: the channel closes, and a program still there after
  // 2000 ms is killed.
  void end(int handle) override;
  // The run's answers come over its channel on the event loop, each within
  // 30000 ms; dropping a begin stops its run. The handle is the smallest
  // one free, whatever the program answered.
  std::unique_ptr<Request> beginAsync(const std::string& user, Done done) override;
  std::unique_ptr<Request> proceedAsync(int handle, const kxexpr::ExpressionSet& answers,
                                        const std::string& user, Done done) override;

  void setService(const char* service) { service_ = service ? service : ""; }
  const std::string& service() const { return service_; }
  void setAccountCheck(bool check) { accountCheck_ = check; }
  bool accountCheck() const { return accountCheck_; }

  // Conversations running.
  int running() const { return int(sessions_.size()); }

  static constexpr int kReplyTimeoutMs = 30000;
  static constexpr int kExitWaitMs = 2000;

 private:
  class Helper;
  class AsyncStep;
  // The smallest handle free.
  int freeHandle() const;
  std::string service_ = "zelserver";
  bool accountCheck_ = true;
  std::map<int, std::unique_ptr<Helper>> sessions_;
};

}  // namespace intText
