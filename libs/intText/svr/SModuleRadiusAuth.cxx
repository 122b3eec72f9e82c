#include "intText/svr/SModuleRadiusAuth.h"

#include <memory>
#include <string>

#include "intText/svr/radius/InteractiveTextVerifierRadius.h"
#include "intText/svr/radius/RadiusClient.h"
#include "io/IpInfo.h"
#include "io/endpointName.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/String.h"
#include "plat/svc/ObfPasswd.h"
#include "score/SModuleMgr.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace intText {

namespace {

// Every entry parses and there is at least one.
bool serversUsable() {
  plat::StringList entries = InteractiveTextVerifierRadius::serverEntries();
  for (const plat::String& entry : entries) {
    plat::String host;
    int port = RadiusClient::kDefaultPort;
    try {
      io::parseEndpoint(entry.str(), host, &port, RadiusClient::kDefaultPort, 0);
    } catch (plat::Exception&) {
      return false;
    }
  }
  return !entries.empty();
}

bool secretUsable() {
  plat::MBuf<unsigned char> stored;
  InteractiveTextVerifierRadius::secretParameter().getValue(stored);
  stored.setSecure(true);
  plat::String text;
  try {
    text = plat::deobfuscatePasswd(stored);
  } catch (plat::Exception&) {
    return false;
  }
  bool usable = !text.empty();
  if (usable) plat::secureZero(text.buf(), size_t(text.length()));
  text = plat::String();
  return usable;
}

void addLine(std::string& list, const char* key) {
  if (!list.empty()) list += "\n";
  list += "- ";
  list += loc::translate(key);
}

}  // namespace

SModuleRadiusAuth::SModuleRadiusAuth(score::SModuleMgr* core) : score::SModule(core) {
  events_.database = core->getEventDb();
}

SModuleRadiusAuth::~SModuleRadiusAuth() {
  if (events_.database) events_.database->removeNode(kEventName, &events_);
}

void SModuleRadiusAuth::updateStatus(score::SModuleMgr* core) {
  score::StatusEventDb* events = core->getEventDb();
  if (!events) return;
  events->removeNode(kEventName, &events_);
  plat::String flows = svr::authenticationParam().getValueStr();
  if (!svr::SAuthentication::parseChains(flows.str(), false).containsText("Radius")) return;

  std::string problems;
  if (!serversUsable()) addLine(problems, "intText_radius_event_misconfigured_addr");
  if (!secretUsable()) addLine(problems, "intText_radius_event_misconfigured_secret");
  plat::String address = InteractiveTextVerifierRadius::addressParameter().getValueStr();
  if (address.empty()) {
    if (InteractiveTextVerifierRadius::nasIdParameter().getValueStr().empty())
      addLine(problems, "intText_radius_event_misconfigured_missing_bind");
  } else {
    try {
      io::IpInfo bind(address.str(), 0);
    } catch (plat::Exception&) {
      addLine(problems, "intText_radius_event_misconfigured_invalid_bind");
    }
  }
  if (problems.empty()) return;

  score::StatusEvent event;
  event.name.assign(kEventName);
  event.title.assign(loc::translate("intText_radius_event_misconfigured_title"));
  std::string description = loc::translate("intText_radius_event_misconfigured_desc");
  description += "\n\n" + problems;
  event.description.assign(description.c_str());
  event.solution.assign(loc::translate("intText_radius_event_misconfigured_sol"));
  event.severity = score::StatusEvent::kError;
  event.setRecovery(score::StatusEvent::kRecoverOptions, "security", 0);
  events->raiseEvent(&events_, event);
}

}  // namespace intText
