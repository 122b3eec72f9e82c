#include "sysauth/unix/RootCoprocessUpcPam.h"

#include "rdr/InStream.h"
#include "sysauth/unix/CoprocessRequest.h"

namespace sysauth {

RootCoprocessUpcPam::RootCoprocessUpcPam(io::MsgIpc* channel, long uid)
    : RootCoprocessUpc(channel, "UpcPam", uid, &pam_) {}

void RootCoprocessUpcPam::readExtra(rdr::InStream& in) {
  service_ = in.readStdString8();
  accountCheck_ = in.readU8() != 0;
}

void RootCoprocessUpcPam::applyExtra() {
  checkPamServiceName(service_);
  pam_.service = service_;
  pam_.accountCheck = accountCheck_;
}

}  // namespace sysauth
