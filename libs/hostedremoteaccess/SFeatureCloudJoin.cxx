#include "hostedremoteaccess/SFeatureCloudJoin.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <set>
#include <string>

#include "hostedremoteaccess/JoinToken.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentials.h"
#include "hostedremoteaccess/SModuleCloudJoin.h"
#include "hostedremoteaccess/ServerRegistrationApp.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonValue.h"
#include "plat/textUtils.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/SModule.h"
#include "score/SModuleMgr.h"
#include "score/ServiceArgs.h"
#include "smisc/CtrlCommsClientHelper.h"

namespace hostedremoteaccess {
namespace {

const int kTexts = registerMessages();
plat::LogSrc vlog("SFeatureCloudJoin");

// The text of a localised format with one text argument.
plat::String formatted(const char* key, const char* argument) {
  plat::String out;
  loc::FormatArg a(argument);
  loc::format(out, loc::translate(key, nullptr, 0, true), &a);
  return out;
}

[[noreturn]] void missingArgument(const char* option) {
  throw plat::Exception(formatted("plat_missing_argument", option).str());
}

void printWrapped(FILE* out, const char* line) {
  plat::DString d(line);
  plat::wrapText(d, 79, 26);
  fputs(d.str(), out);
}

const char* serviceOnlyText() {
  return loc::translate("hostedremoteaccess_joincloud_serviceonly");
}

void reloadRunningServer() {
  try {
    smisc::CtrlCommsClientHelper client;
    smisc::sendReload(client.channel());
  } catch (const plat::Exception& e) {
    vlog.writef(100, "No reload: %s", e.message());
  }
}

// The server itself never registers: the command process's registration
// reads the installation's identifier when it needs it.
constexpr const char* kNoHostId = "";

[[noreturn]] void commandDone() {
  fflush(stdout);
  fflush(stderr);
  exit(0);
}

}  // namespace

SFeatureCloudJoin::SFeatureCloudJoin(score::SFeatureManager* manager)
    : score::SFeature("CloudJoin", manager),
      joinMgr_(static_cast<JoinMgr::Owner*>(this), kNoHostId) {
  (void)kTexts;
  joinMgr_.setHostMode(score::getModeName(), score::getMode() != score::kModeService, -1);
  manager->leaveHostRegistry().add(this);
}

SFeatureCloudJoin::~SFeatureCloudJoin() {
  getManager()->leaveHostRegistry().remove(this);
  removeAllModules();
}

void SFeatureCloudJoin::removeAllModules() {
  // The modules watch the join manager: they go before it.
  while (!modules().empty())
    removeModules(modules().front()->getCore());
}

bool SFeatureCloudJoin::processArg(score::ArgCursor& cursor) {
  const char* word = *cursor;
  void (SFeatureCloudJoin::*command)(score::ArgCursor&) = nullptr;
  if (strcasecmp(word, "-joincloud") == 0) command = &SFeatureCloudJoin::joinCommand;
  if (strcasecmp(word, "-leavecloud") == 0) command = &SFeatureCloudJoin::leaveCommand;
  if (strcasecmp(word, "-cloudstatus") == 0) command = &SFeatureCloudJoin::statusCommand;
  if (!command) return false;
  try {
    (this->*command)(cursor);
  } catch (const plat::Exception& e) {
    // Running the directory operation's loop finished the log set-up, after
    // which the program's own report would go to the log alone: the user
    // who typed the command reads it here.
    fflush(stdout);
    fprintf(stderr, "%s\n", e.message());
    fflush(stderr);
    exit(1);
  }
  commandDone();
}

void SFeatureCloudJoin::serverStarted() {
  if (joinMgr_.hasCredentials()) joinMgr_.credentials().setRenewalEnabled(true);
}

void SFeatureCloudJoin::printCommandUsage(FILE* out, bool) {
  plat::String join;
  loc::FormatArg name("NAME");
  loc::FormatArg group("GROUP-NAME", &name);
  loc::FormatArg token("JOIN-TOKEN", &group);
  loc::format(join, loc::translate("hostedremoteaccess_joincloud_usage", nullptr, 0, true),
              &token);
  plat::DString line(plat::kFmt,
                     "  -joincloud JOIN-TOKEN [-joingroup GROUP-NAME]... [-joinname NAME] "
                     "[-rejoin]\n                          %s\n",
                     join.str());
  printWrapped(out, line.str());
  line.clear();
  line.appendf("  -leavecloud             %s\n",
               loc::translate("hostedremoteaccess_leavecloud_usage"));
  printWrapped(out, line.str());
  line.clear();
  line.appendf("  -cloudstatus            %s\n",
               loc::translate("hostedremoteaccess_cloudstatus_usage"));
  printWrapped(out, line.str());
}

void SFeatureCloudJoin::coreStarted(score::SModuleMgr* core, bool started) {
  if (joinMgr_.hasCredentials()) {
    const bool ownDisplay = started && score::getMode() == score::kModeVirtual;
    joinMgr_.credentials().setDisplay(ownDisplay ? core->getDisplayNumber() : -1);
  }
  score::SFeature::coreStarted(core, started);
}

bool SFeatureCloudJoin::leaveHost() {
  try {
    leaveCloud();
  } catch (const plat::Exception& e) {
    vlog.writef(30, "Leaving the cloud: %s", e.message());
  }
  return true;
}

void SFeatureCloudJoin::checkServices() const {
  if (!joinMgr_.hasCredentials()) throw plat::Exception(initError() ? initError() : "");
}

int SFeatureCloudJoin::commandDisplay() const {
  return score::getMode() == score::kModeVirtual ? getManager()->getDisplayNumber() : -1;
}

void SFeatureCloudJoin::leaveCloud() {
  checkServices();
  {
    ServerRegistrationApp app(&joinMgr_);
    app.leave();
  }
  // What this process holds follows the record.
  joinMgr_.reload();
}

void SFeatureCloudJoin::renewRegistration() {
  checkServices();
  try {
    {
      ServerRegistrationApp app(&joinMgr_);
      app.renew(commandDisplay());
    }
    joinMgr_.reload();
  } catch (const hosted::HostedException& e) {
    // Only an entry the directory confirmed gone when read after the
    // refusal comes here under this name.
    if (strcmp(e.errorName(), kDirServerDeleted) != 0) throw;
    vlog.writef(30, "The directory no longer has this server");
    joinMgr_.store()->remove();
    joinMgr_.reload();
    reloadRunningServer();
  }
}

bool SFeatureCloudJoin::isAlreadyJoined(const char* token) {
  try {
    JoinToken joinToken(token);
    plat::String subject = joinToken.subject();
    if (subject.isNull()) return false;
    joinMgr_.reload();
    auto sameTeam = [&] {
      const plat::String& team = joinMgr_.credentials().data().team.id;
      return !team.isNull() && strcmp(team.str(), subject.str()) == 0;
    };
    if (!sameTeam()) return false;
    renewRegistration();
    if (!sameTeam()) return false;
    printf("%s\n", loc::translate("hostedremoteaccess_joincloud_alreadyjoined"));
    return true;
  } catch (const plat::Exception& e) {
    vlog.writef(30, "Joining anew: %s", e.message());
    return false;
  }
}

void SFeatureCloudJoin::joinCommand(score::ArgCursor& cursor) {
  score::checkServiceArgs(cursor, serviceOnlyText());
  if (!*cursor) missingArgument("-joincloud");
  const char* token = *cursor;
  std::set<std::string> groups;
  const char* name = nullptr;
  bool rejoin = false;
  while (cursor[1]) {
    cursor++;
    const char* option = *cursor;
    if (strcasecmp(option, "-joingroup") == 0) {
      if (!cursor[1]) missingArgument("-joingroup");
      groups.insert(*++cursor);
    } else if (strcasecmp(option, "-joinname") == 0) {
      if (!cursor[1]) missingArgument("-joinname");
      name = *++cursor;
    } else if (strcasecmp(option, "-rejoin") == 0) {
      rejoin = true;
    } else {
      throw plat::Exception(formatted("plat_bad_argument", option).str());
    }
  }
  checkServices();
  if (!rejoin && isAlreadyJoined(token)) return;
  getManager()->leaveHostRegistry().leaveOthers(this);
  plat::StringList groupNames;
  for (const std::string& g : groups)
    groupNames.push_back(plat::String(g.c_str()));
  {
    ServerRegistrationApp app(&joinMgr_);
    app.join(token, groupNames, name, commandDisplay());
  }
  joinMgr_.reload();
}

void SFeatureCloudJoin::leaveCommand(score::ArgCursor& cursor) {
  score::checkServiceArgs(cursor, serviceOnlyText());
  cursor--;
  leaveCloud();
}

void SFeatureCloudJoin::statusCommand(score::ArgCursor& cursor) {
  score::checkServiceArgs(cursor, serviceOnlyText());
  cursor--;
  checkServices();
  renewRegistration();
  printf("%s\n", statusJson().str());
}

plat::String SFeatureCloudJoin::statusJson() const {
  plat::JsonObject status;
  const SCredentialsData* d = joinMgr_.hasCredentials() ? &joinMgr_.credentials().data() : nullptr;
  status.set("CloudJoined", plat::SharedPtr<plat::JsonValue>(
                                new plat::JsonBool(d && d->isJoined())));
  bool allowRfb = true;
  if (plat::ConfigParameter* p = plat::Configuration::global()->findParam("AllowCloudRfb"))
    allowRfb = p->getValue() != 0;
  status.set("AllowCloudRfb", plat::SharedPtr<plat::JsonValue>(new plat::JsonBool(allowRfb)));
  auto text = [&](const char* member, const plat::String& value) {
    if (!value.isNull())
      status.set(member, plat::SharedPtr<plat::JsonValue>(new plat::JsonString(value.str())));
  };
  if (d) {
    text("ServerName", d->serverName);
    text("ServerId", d->serverId);
    text("TeamId", d->team.id);
  }
  return status.toString();
}

void SFeatureCloudJoin::reload() {
  joinMgr_.reload();
}

score::SModule* SFeatureCloudJoin::createModule(score::SModuleMgr* core) {
  return new SModuleCloudJoin(core, &joinMgr_, [this] { reload(); });
}

void SFeatureCloudJoin::joinChanged() {
  for (const std::unique_ptr<score::SModule>& m : modules())
    static_cast<SModuleCloudJoin*>(m.get())->joinChanged();
}

}  // namespace hostedremoteaccess
