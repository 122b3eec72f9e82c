#include "io/DscpSetter.h"

#include "io/SocketUtil.h"
#include "io/ioMessages.h"
#include "plat/ConfigParameter.h"

namespace io {

namespace {

const int kIoMessages = registerMessages();

plat::IntParameter dscp("Dscp", plat::LocKey("io_dscp_param"), 0, false, nullptr, 0, 63);

}  // namespace

plat::IntParameter& DscpSetter::dscpParameter() {
  return dscp;
}

DscpSetter::DscpSetter() {
  (void)kIoMessages;
  dscp.addCallback(this);
  os::setDscp(dscp.getValue());
}

DscpSetter::~DscpSetter() {
  dscp.removeCallback(this);
}

void DscpSetter::parameterChanged(plat::ConfigParameter*, int) {
  os::setDscp(dscp.getValue());
}

}  // namespace io
