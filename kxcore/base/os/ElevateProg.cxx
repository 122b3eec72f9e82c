#include "os/ElevateProg.h"

#include <stdlib.h>

#include <string>

#include "loc/Format.h"
#include "loc/Localize.h"
#include "os/ProgramFiles.h"
#include "os/SystemRoot.h"
#include "os/osMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/textUtils.h"

namespace os {

namespace {

const int kTexts = registerMessages();

plat::StringParameter elevateCmd(
    "ElevateCmd",
    "Command to run to obtain root privilege.  Must be an absolute path and will be followed by "
    "arguments specifying the command to be run.  For example \"/usr/bin/xterm -e sudo\"",
    "");

plat::BoolParameter elevateCmdSingleArg(
    "ElevateCmdSingleArg",
    "Whether the ElevateCmd parameter is followed by a single argument with shell quoting (true) "
    "or multiple arguments (false)",
    false);

struct Terminal {
  const char* name;
  const char* before[3];  // arguments before the title
  const char* after[3];   // arguments after the title
};

// Tried in this order.
const Terminal kTerminals[] = {
    {"xterm", {"-T"}, {"-e"}},
    {"lxterminal", {"-t"}, {"-e"}},
    {"konsole", {"--title"}, {"--nofork", "-e"}},
    {"xfce4-terminal", {"-T"}, {"-x"}},
    {"kitty", {"-T"}, {}},
    {"alacritty", {"-T"}, {"-e"}},
    {"gnome-terminal", {"--title"}, {"--wait", "--"}},
    {"foot", {"-T"}, {"-e"}},
};

void addAll(plat::StringList& list, const char* const (&texts)[3]) {
  for (const char* text : texts)
    if (text) list.add(text);
}

}  // namespace

plat::StringParameter& elevateCmdParam() {
  return elevateCmd;
}

plat::BoolParameter& elevateCmdSingleArgParam() {
  return elevateCmdSingleArg;
}

void insertArgs(plat::StringList& args, size_t pos, const plat::StringList& texts) {
  if (pos > args.size()) pos = args.size();
  args.insert(args.begin() + pos, texts.begin(), texts.end());
}

void applyElevatePrefix(plat::StringList& args, const plat::StringList& prefix, bool single) {
  if (!single) {
    insertArgs(args, 0, prefix);
    return;
  }
  std::string command;
  for (const plat::String& arg : args) {
    if (!command.empty()) command += ' ';
    command += '\'';
    for (const char* p = arg.str(); *p; p++) {
      if (*p == '\'') {
        command += "'\\''";
      } else {
        command += *p;
      }
    }
    command += '\'';
  }
  plat::StringList result = prefix;
  result.add(command.c_str());
  args = result;
}

void getElevateProg(plat::StringList& args, const char* title) {
  plat::String configured = elevateCmd.getValueStr();
  if (!configured.empty()) {
    applyElevatePrefix(args, plat::splitCommandLine(configured), elevateCmdSingleArg.getValue());
    return;
  }
  plat::String pkexec = findExecutable("pkexec", true);
  if (!pkexec.isNull() && getenv("DBUS_SESSION_BUS_ADDRESS")) {
    args.insert(args.begin(), pkexec);
    return;
  }
  plat::String su = findExecutable("su", true);
  plat::String sudo = findExecutable("sudo", true);
  if (su.isNull() && sudo.isNull())
    throw plat::Exception("Elevation not supported: no su or sudo found");
  bool useSu =
      !su.isNull() && (sudo.isNull() || plat::pathExists(systemPath("/etc/redhat-release")));
  const char* command = useSu ? "su" : "sudo";

  plat::String windowTitle;
  if (title) {
    loc::FormatArg second(command);
    loc::FormatArg first(title, &second);
    loc::format(windowTitle, loc::translate("os_launchprocess_title_fmt", __FILE__, __LINE__, true),
                &first);
  } else {
    windowTitle.assign(command);
  }

  for (const Terminal& terminal : kTerminals) {
    plat::String path = findExecutable(terminal.name, true);
    if (path.empty()) continue;
    plat::StringList prefix;
    prefix.push_back(path);
    addAll(prefix, terminal.before);
    prefix.push_back(windowTitle);
    addAll(prefix, terminal.after);
    if (useSu) {
      for (const char* word : {"su", "-", "root", "-c"})
        prefix.add(word);
    } else {
      prefix.add("sudo");
    }
    applyElevatePrefix(args, prefix, useSu);
    return;
  }
  throw plat::Exception("Elevation not supported: no terminal found");
}

}  // namespace os
