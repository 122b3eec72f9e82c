#include "sysauth/unix/RootCoprocessUacPam.h"

#include "rdr/InStream.h"
#include "sysauth/unix/CoprocessRequest.h"

namespace sysauth {

RootCoprocessUacPam::RootCoprocessUacPam(io::MsgIpc* channel)
    : BaseCoprocessUpc(channel, "UacPam") {
  setCheck(&pam_);
}

void RootCoprocessUacPam::readExtra(rdr::InStream& in) { service_ = in.readStdString8(); }

void RootCoprocessUacPam::applyExtra() {
  checkPamServiceName(service_);
  pam_.service = service_;
}

}  // namespace sysauth
