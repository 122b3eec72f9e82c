#pragma once

#include "sysauth/UpcPamViaHelper.h"
#include "sysauth/unix/BaseCoprocessUpc.h"

namespace sysauth {

// "UacPam": the account rules alone through the PAM program; no blocklist,
// nothing logged. Field after the locale: PAM service text8.
class RootCoprocessUacPam : public BaseCoprocessUpc {
 public:
  // channel: not owned; outlives this.
  explicit RootCoprocessUacPam(io::MsgIpc* channel);

 protected:
  void readExtra(rdr::InStream& in) override;
  void applyExtra() override;

 private:
  UacPamViaHelper pam_;
  std::string service_;
};

}  // namespace sysauth
