#pragma once

#include "sysauth/UpcPamViaHelper.h"
#include "sysauth/unix/RootCoprocessUpc.h"

namespace sysauth {

// "UpcPam": the password (and the account rules when asked) through the
// PAM program, behind the blocklist of uid. Fields after the locale: PAM
// service text8, account check u8.
class RootCoprocessUpcPam : public RootCoprocessUpc {
 public:
  // channel: not owned; outlives this. uid: the session uid.
  RootCoprocessUpcPam(io::MsgIpc* channel, long uid);

 protected:
  void readExtra(rdr::InStream& in) override;
  void applyExtra() override;

 private:
  UpcPamViaHelper pam_;
  std::string service_;
  bool accountCheck_ = true;
};

}  // namespace sysauth
