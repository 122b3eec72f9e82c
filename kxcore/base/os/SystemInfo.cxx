#include "os/SystemInfo.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/DirEnum.h"
#include "os/SystemRoot.h"
#include "os/UserInfo.h"
#include "os/impl/SystemFiles.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/textUtils.h"
#include "rdr/Exception.h"
#include "rdr/FileInStream.h"

namespace os {

namespace {

const char* const kDistributions[] = {
    "SuSE",     "debian",      "fedora",     "redhat",    "centos",
    "mandrake", "mandriva",    "rocks",      "slackware", "yellowdog",
    "gentoo",   "UnitedLinux", "turbolinux", "arch",      "mageia",
};

plat::String unameFailure() {
  plat::SystemException e("uname", errno);
  return plat::String(e.message());
}

}  // namespace

const char* readConfigLine(rdr::InStream& in, plat::DString& line) {
  in.readLine(line, 0);
  char* text = line.buf();
  if (!text) return nullptr;
  char* eq = strchr(text, '=');
  if (!eq) return nullptr;
  *eq = '\0';
  char* value = eq + 1;
  char quote = value[0];
  if (quote != '"' && quote != '\'') return value;
  size_t len = strlen(value);
  if (len < 2 || value[len - 1] != quote) return nullptr;
  value[len - 1] = '\0';
  value++;
  if (quote == '\'') return value;
  char* out = value;
  for (const char* p = value; *p; p++) {
    if (p[0] == '\\' && p[1] && strchr("$`\"'\\", p[1])) p++;
    *out++ = *p;
  }
  *out = '\0';
  return value;
}

plat::String getUserName(bool strict) {
  try {
    UserInfo info;
    info.lookup(false, nullptr, geteuid());
    return plat::String(info.name());
  } catch (plat::Exception&) {
    if (strict) throw;
    return plat::String("");
  }
}

plat::String getOsName() {
  struct utsname u;
  if (uname(&u) != 0) return unameFailure();
  std::string release(u.release);
  size_t dash = release.find('-');
  if (dash != std::string::npos) release.resize(dash);
  plat::DString text(plat::kFmt, "Linux %s", release.c_str());
  return plat::String::adopt(text.release());
}

void getKernelVersion(char (&buf)[64]) {
  buf[0] = '\0';
  struct utsname u;
  if (uname(&u) != 0) {
    plat::strCatSafe(buf, sizeof(buf), unameFailure().str());
    return;
  }
  plat::strCatSafe(buf, sizeof(buf), u.release);
}

void getMachineArch(char (&buf)[32]) {
  buf[0] = '\0';
  struct utsname u;
  if (uname(&u) != 0) {
    plat::strCatSafe(buf, sizeof(buf), unameFailure().str());
    return;
  }
  plat::strCatSafe(buf, sizeof(buf), u.machine);
}

plat::String readDistributionKeys(const char* path, const char* nameKey, const char* versionKey) {
  std::string name, version;
  bool haveName = false, haveVersion = false;
  try {
    rdr::FileInStream in(path, 0);
    plat::DString line;
    for (;;) {
      const char* value = readConfigLine(in, line);
      if (!value) continue;
      if (strcmp(line.str(), nameKey) == 0) {
        name = value;
        haveName = true;
      } else if (strcmp(line.str(), versionKey) == 0) {
        version = value;
        haveVersion = true;
      }
    }
  } catch (rdr::EndOfStream&) {
    // The whole file was read.
  } catch (plat::Exception&) {
    return plat::String();
  }
  if (!haveName || !haveVersion) return plat::String();
  plat::DString text(plat::kFmt, "%s %s", name.c_str(), version.c_str());
  return plat::String::adopt(text.release());
}

plat::String parseReleaseFile(const char* path, const char* distName) {
  std::string line;
  if (!impl::readFirstLine(path, line)) return plat::String();
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t blank = line.find(' ', start);
    words.push_back(line.substr(start, blank == std::string::npos ? blank : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  std::string collected;
  bool sawRelease = false;
  bool sawParenthesis = false;
  for (const std::string& word : words) {
    if (word == "release") {
      sawRelease = true;
      continue;
    }
    if (!word.empty() && word[0] == '(') {
      sawParenthesis = true;
      break;
    }
    if (!collected.empty()) collected += ' ';
    collected += word;
    // After "release" exactly one more word is taken; a version ends the name.
    if (sawRelease || (!word.empty() && isdigit(static_cast<unsigned char>(word[0])))) break;
  }
  if (sawParenthesis || sawRelease) {
    return collected.empty() ? plat::String() : plat::String(collected.c_str());
  }
  if (!distName || words[0].empty()) return plat::String();
  plat::DString text(plat::kFmt, "%s %s", distName, words[0].c_str());
  text.buf()[0] = static_cast<char>(toupper(static_cast<unsigned char>(text.buf()[0])));
  return plat::String::adopt(text.release());
}

plat::String getDistribution() {
  plat::String found = readDistributionKeys(systemPath("/etc/os-release"), "NAME", "VERSION_ID");
  if (!found.isNull()) return found;
  found = readDistributionKeys(systemPath("/etc/lsb-release"), "DISTRIB_ID", "DISTRIB_RELEASE");
  if (!found.isNull()) return found;
  plat::String etc = systemPath("/etc");
  try {
    DirEnum dir(etc);
    while (const char* entry = dir.next()) {
      const char* mark = strstr(entry, "release");
      bool byVersion = false;
      if (!mark) {
        mark = strstr(entry, "version");
        byVersion = true;
      }
      if (!mark || mark == entry || (mark[-1] != '-' && mark[-1] != '_')) continue;
      for (const char* dist : kDistributions) {
        if (!plat::strStartsWith(entry, dist)) continue;
        found = parseReleaseFile(dir.path(), byVersion ? dist : nullptr);
        if (!found.isNull()) return found;
      }
    }
  } catch (plat::Exception&) {
    // An unreadable /etc: no distribution.
  }
  return plat::String();
}

bool isDebianLike() {
  try {
    rdr::FileInStream in(systemPath("/etc/os-release"), 0);
    plat::DString line;
    for (;;) {
      const char* value = readConfigLine(in, line);
      if (!value) continue;
      if ((strcmp(line.str(), "ID") == 0 || strcmp(line.str(), "ID_LIKE") == 0) &&
          plat::strCaseStr(value, "debian") && *value) {
        return true;
      }
    }
  } catch (plat::Exception&) {
    return false;
  }
}

}  // namespace os
