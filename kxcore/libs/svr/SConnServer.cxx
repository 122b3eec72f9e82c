#include "svr/SConnServer.h"

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"

namespace svr {

plat::BoolParameter& SConnServer::acceptPointerEventsParam() {
  static plat::BoolParameter p("AcceptPointerEvents",
                               plat::LocKey("svr_param_accept_pointerevents"), true);
  return p;
}
plat::BoolParameter& SConnServer::acceptKeyEventsParam() {
  static plat::BoolParameter p("AcceptKeyEvents", plat::LocKey("svr_param_accept_keyevents"), true);
  return p;
}
plat::BoolParameter& SConnServer::acceptCutTextParam() {
  static plat::BoolParameter p("AcceptCutText", plat::LocKey("svr_param_accept_cuttext"), true);
  return p;
}
plat::BoolParameter& SConnServer::sendCutTextParam() {
  static plat::BoolParameter p("SendCutText", plat::LocKey("svr_param_send_cuttext"), true);
  return p;
}
plat::LogSrc& SConnServer::connectionsLog() {
  static plat::LogSrc log("Connections");
  return log;
}

}  // namespace svr
