#include "smisc/FeatureAgentParams.h"

#include <strings.h>

#include <string>

#include "plat/BuiltInResource.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/svc/XmlConfig.h"
#include "smisc/CaptureMethodConverter.h"

namespace smisc {

namespace {

// The settings of the server process itself, which the agents do not get.
const char* const kExcluded[] = {
    "MaxOutBufferSize",
    "LazyFlushTimeout",
    "Locale",
    "Log",
    "LogFile",
    "LogDir",
    "LogKeepDays",
    "CompactLog",
    "SimpleRegions",
    "ppmm",
    "TextSizeFactor",
    "_BadUtf8Assert",
    "_UnixSocketRefreshInterval",
    "CreateProcessWithLogonFlags",
    "EnableClipboard",
    "poll",
    "SendPrimary",
    "UseCutBuffer",
    "ElevateCmd",
    "ElevateCmdSingleArg",
    "WMDecorationWidth",
    "WMDecorationHeight",
};

}  // namespace

FeatureAgentParams::FeatureAgentParams(score::SFeatureManager* manager)
    : score::SFeature("AgentParams", manager) {
  plat::BuiltInResource resource = plat::findBuiltInResource("AgentParams.xml");
  if (!resource.data) return;
  std::string text(reinterpret_cast<const char*>(resource.data), size_t(resource.length));
  plat::Configuration& agent = agentConfig();
  plat::XmlConfig::read(agent, text.c_str(), this);
  CaptureMethodConverter::instance().registerIn(agent);
  plat::Configuration::global()->setChild(&agent, true);
}

plat::Configuration& FeatureAgentParams::agentConfig() {
  static plat::Configuration* config = new plat::Configuration("Agent");
  return *config;
}

bool FeatureAgentParams::isExcluded(const char* name) {
  for (const char* excluded : kExcluded)
    if (strcasecmp(name, excluded) == 0) return true;
  return false;
}

bool FeatureAgentParams::accept(const char* name, const char*, bool) {
  if (isExcluded(name)) return false;
  // The built-in list never repeats a server parameter.
  plat::ConfigParameter* existing = plat::Configuration::global()->findParam(name, true);
  PLAT_ASSERT_DETAIL(!existing || existing->getConfiguration() == &agentConfig(),
                     "Duplicate parameter %s in agent", name);
  return true;
}

}  // namespace smisc
