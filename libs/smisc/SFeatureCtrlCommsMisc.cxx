#include "smisc/SFeatureCtrlCommsMisc.h"

#include <errno.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kxauth/Permissions.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonValue.h"
#include "plat/svc/paramFile.h"
#include "plat/textUtils.h"
#include "rdr/FdInStream.h"
#include "rdr/FileInStream.h"
#include "rdr/MemOutStream.h"
#include "score/ConnInfo.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/SModuleCtrlComms.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

const char* const kCommands[] = {
    "-stop",      "-reload",    "-showexistingstatus", "-disconnect", "-checkServerRunning",
    "-getconfig", "-setconfig", "-getconnections"};

class BadCmdLineArg : public plat::Exception {
 public:
  BadCmdLineArg(plat::FmtTag, const char* format, const char* a, const char* b) noexcept
      : plat::Exception(plat::kFmt, format, a, b) {
    setType("BadCmdLineArg");
  }
};

bool is(const char* arg, const char* command) {
  return strcasecmp(arg, command) == 0;
}

void readParamsFrom(rdr::InStream& in, plat::StrCaseMap& map) {
  plat::DString line;
  for (;;) {
    const char* value;
    try {
      value = plat::readParamLine(in, line);
    } catch (rdr::EndOfStream&) {
      return;
    }
    if (!line.str() || !*line.str()) continue;
    auto it = map.find(line.str());
    if (it != map.end()) map.erase(it);
    map.emplace(plat::String(line.str()), plat::String(value));
  }
}

}  // namespace

SFeatureCtrlCommsMisc::SFeatureCtrlCommsMisc(score::SFeatureManager* manager)
    : score::SFeature("CtrlCommsMisc", manager) {
  (void)kRegistered;
  setCtrlInstance(manager->getDisplayNumber(), manager->getScreenNumber());
}

bool SFeatureCtrlCommsMisc::isCommand(const char* arg) {
  for (const char* c : kCommands)
    if (is(arg, c)) return true;
  return false;
}

bool SFeatureCtrlCommsMisc::processArg(score::ArgCursor& cursor) {
  if (!isCommand(*cursor)) return false;
  runCommand(cursor, stdout);
  fflush(stdout);
  std::exit(0);
}

void SFeatureCtrlCommsMisc::runCommand(score::ArgCursor& cursor, FILE* out) {
  const char* arg = *cursor;
  if (is(arg, "-stop") && score::getMode() == score::kModeService && stopService()) return;
  if (is(arg, "-setconfig")) {
    // The file is read before the server is contacted.
    const char* file = cursor[1];
    if (!file) {
      plat::String missing;
      loc::FormatArg what("-setconfig");
      // plat's texts are printf formats around the localised conversion.
      std::string text = loc::translate("plat_missing_argument");
      for (size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
        text.erase(at, 1);
      loc::format(missing, text.c_str(), &what);
      throw BadCmdLineArg(plat::kFmt, "%s  %s", missing.str(),
                          loc::translate("plat_run_with_help"));
    }
    cursor++;
    plat::StrCaseMap map;
    if (strcmp(file, "-") == 0) {
      rdr::FdInStream in(0);
      readParamsFrom(in, map);
    } else {
      rdr::FileInStream in(file, 0);
      readParamsFrom(in, map);
    }
    CtrlCommsClientHelper client;
    sendSetConfig(client.channel(), map);
    return;
  }
  CtrlCommsClientHelper client;
  if (is(arg, "-stop")) {
    sendStop(client.channel());
  } else if (is(arg, "-reload")) {
    sendReload(client.channel());
  } else if (is(arg, "-showexistingstatus")) {
    // A virtual-mode server with StartUI=0 starts no UI program, so the
    // request would wait for ever: say so rather than report success.
    if (score::getMode() == score::kModeVirtual) {
      sendGetConfig(client.channel(), "StartUI");
      client.waitFor(kMsgGetConfigReply);
      auto it = client.config().find(plat::String("StartUI"));
      if (it != client.config().end() && strcmp(it->second.get() ? it->second.get() : "", "0") == 0)
        throw plat::Exception(
            "The server runs without a UI program (StartUI=0): there is no status dialog to show");
    }
    sendShowStatus(client.channel());
  } else if (is(arg, "-disconnect")) {
    sendDisconnClient(client.channel(), "", "");
  } else if (is(arg, "-getconfig")) {
    const char* name = cursor[1];
    if (name) cursor++;
    sendGetConfig(client.channel(), name);
    client.waitFor(kMsgGetConfigReply);
    if (name && client.config().empty())
      throw plat::Exception(plat::kFmt, "The parameter '%s' does not exist", name);
    rdr::MemOutStream text;
    for (const auto& [n, v] : client.config())
      writeParamLine(text, n.str(), v.get());
    fwrite(text.data(), 1, size_t(text.length()), out);
    fflush(out);
  } else if (is(arg, "-getconnections")) {
    sendGetConnections(client.channel());
    client.waitFor(kMsgGetConnectionsReply);
    plat::SharedPtr<plat::JsonArray> list(new plat::JsonArray);
    for (const ConnRecord& r : client.connections()) {
      score::ConnInfo info;
      info.userName.assign(r.user.c_str());
      info.userKind.assign(r.accountType.c_str());
      plat::SharedPtr<plat::JsonObject> o(new plat::JsonObject);
      o->set("User", plat::SharedPtr<plat::JsonValue>(
                         new plat::JsonString(score::getConnInfoLocUser(info).str())));
      o->set("Address",
             plat::SharedPtr<plat::JsonValue>(new plat::JsonString(r.displayName.c_str())));
      o->set("Permissions", plat::SharedPtr<plat::JsonValue>(new plat::JsonString(
                                kxauth::Permissions::describeText(r.permissions.c_str()).str())));
      list->append(plat::SharedPtr<plat::JsonValue>(o));
    }
    fprintf(out, "%s\n", list->toString().str());
    fflush(out);
  }
  // "-checkServerRunning": the connection and its peer check were the test.
}

void SFeatureCtrlCommsMisc::printCommandUsage(FILE* out, bool) {
  struct Line {
    const char* head;
    const char* key;
  };
  for (const Line& l :
       {Line{"  -stop                   ", "smisc_ctrlcomms_stop_usage"},
        Line{"  -reload                 ", "smisc_ctrlcomms_reload_usage"},
        Line{"  -showexistingstatus     ", "smisc_ctrlcomms_showstatus_usage"},
        Line{"  -disconnect             ", "smisc_ctrlcomms_disconnect_usage"},
        Line{"  -getconfig [PARAMETER]  ", "smisc_ctrlcomms_getconfig_usage"},
        Line{"  -setconfig [FILE]       ", "smisc_ctrlcomms_setconfig_usage"},
        Line{"  -getconnections         ", "smisc_ctrlcomms_getconnections_usage"}}) {
    plat::String text;
    if (strcmp(l.key, "smisc_ctrlcomms_setconfig_usage") == 0) {
      // A format: only its raw text names the argument.
      loc::FormatArg file("FILE");
      loc::format(text, loc::translate(l.key, nullptr, 0, true), &file);
    } else {
      text.assign(loc::translate(l.key));
    }
    plat::DString line(plat::kFmt, "%s%s", l.head, text.str());
    plat::wrapText(line, 79, 26);
    fprintf(out, "%s\n", line.str());
  }
}

score::SModule* SFeatureCtrlCommsMisc::createModule(score::SModuleMgr* core) {
  return new SModuleCtrlCommsMisc(core);
}

}  // namespace smisc
