#include "aud/unix/PulseDiscovery.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "aud/unix/PulseApi.h"
#include "os/RuntimeDir.h"
#include "plat/DString.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/StrMap.h"
#include "plat/textUtils.h"

namespace aud {

namespace {

plat::LogSrc vlog("PulseApi");

// The first line of a file, at most 127 characters; false when it cannot be
// opened.
bool readFirstLine(const char* path, std::string& out) {
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char line[128] = {};
  if (!fgets(line, sizeof(line), f)) line[0] = 0;
  fclose(f);
  line[strcspn(line, "\r\n")] = 0;
  out = line;
  return true;
}

}  // namespace

std::string findPulseConfig(const PulseEnvironment& env, const char* name) {
  plat::StrMap vars;
  for (const auto& [key, value] : env)
    vars.set(key.c_str(), value.c_str());
  static const char* const kPlaces[][2] = {
      {"$HOME/.pulse", "/"},
      {"$HOME/.config/pulse", "/"},
      {"$HOME/.pulse", "-"},
      {"$HOME/.config/pulse", "-"},
  };
  for (const auto& place : kPlaces) {
    plat::DString path;
    plat::expandEnvVars(path, place[0], &vars, true, true);
    std::string candidate = std::string(path.str()) + place[1] + name;
    if (plat::pathExists(candidate.c_str())) return candidate;
  }
  throw PulseException(plat::kFmt, "Failed to find PulseAudio config: %s", name);
}

std::string findPulseCookie(const PulseEnvironment& env) {
  auto it = env.find("PULSE_COOKIE");
  if (it != env.end()) return it->second;
  return findPulseConfig(env, "cookie");
}

std::string pulseMachineId() {
  std::string id;
  if (readFirstLine("/etc/machine-id", id) || readFirstLine("/var/lib/dbus/machine-id", id))
    return id;
  char host[257] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = 0;
  return host;
}

std::string findPulseRuntimeDir(const PulseEnvironment& env, int uid) {
  auto it = env.find("XDG_RUNTIME_DIR");
  if (it != env.end()) {
    std::string candidate = it->second + "/pulse";
    if (plat::isDirectory(candidate.c_str())) {
      vlog.debug("Found (XDG_RUNTIME_DIR) %s", candidate.c_str());
      return candidate;
    }
  }
  std::string byUid = "/run/user/" + std::to_string(uid) + "/pulse";
  if (plat::isDirectory(byUid.c_str())) {
    vlog.debug("Found (UID) %s", byUid.c_str());
    return byUid;
  }
  std::string path = findPulseConfig(env, (pulseMachineId() + "-runtime").c_str());
  if (!plat::isDirectory(path.c_str()))
    throw PulseException("Failed to find PulseAudio runtime directory");
  vlog.debug("Found %s", path.c_str());
  return path;
}

std::string findPulseServer(const PulseEnvironment& env, int uid) {
  std::string path = findPulseRuntimeDir(env, uid) + "/native";
  if (!os::isNamedPipeListening(path.c_str(), false))
    throw PulseException(plat::kFmt, "No PulseAudio socket at %s", path.c_str());
  return path;
}

}  // namespace aud
