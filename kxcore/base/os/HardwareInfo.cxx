#include "os/HardwareInfo.h"

#include <strings.h>

#include <mutex>

#include "os/SystemRoot.h"
#include "os/impl/SystemFiles.h"
#include "plat/DString.h"
#include "plat/Numbers.h"
#include "plat/textUtils.h"

namespace os {

namespace {

struct Board {
  int revision;
  const char* model;
};

const Board kBoards[] = {
    {0x2, "Model B"},
    {0x3, "Model B"},
    {0x4, "Model B Rev 2.0"},
    {0x5, "Model B Rev 2.0"},
    {0x6, "Model B Rev 2.0"},
    {0x7, "Model A"},
    {0x8, "Model A"},
    {0x9, "Model A"},
    {0xd, "Model B Rev 2.0 512MB"},
    {0xe, "Model B Rev 2.0 512MB"},
    {0xf, "Model B Rev 2.0 512MB"},
    {0x10, "Model B+"},
    {0x13, "Model B+"},
    {0x11, "Compute Module 1"},
    {0x14, "Compute Module 1"},
    {0x12, "Model A+"},
    {0x15, "Model A+"},
    {0x900021, "Model A+"},
    {0x900092, "Zero"},
    {0x900093, "Zero"},
    {0x920093, "Zero"},
    {0x9000c1, "Zero W"},
    {0xa01041, "2 Model B"},
    {0xa21041, "2 Model B"},
    {0xa22042, "2 Model B"},
    {0xa02082, "3 Model B"},
    {0xa22082, "3 Model B"},
    {0xa32082, "3 Model B"},
    {0xa020a0, "Compute Module 3"},
};

const char* chassisOf(int code) {
  if (code >= 3 && code <= 7) return "DESKTOP";
  if (code >= 8 && code <= 12) return "LAPTOP";
  if (code == 13) return "ALL_IN_ONE";
  if (code == 14) return "LAPTOP";
  if (code == 15 || code == 16) return "DESKTOP";
  if (code >= 18 && code <= 23) return "RACK";
  if (code == 24) return "DESKTOP";
  if (code == 25) return "RACK";
  return nullptr;
}

}  // namespace

namespace impl {

const char* readChassisType(const char* path) {
  std::string line;
  if (!readFirstLine(path, line)) return nullptr;
  const char* cursor = line.c_str();
  int code;
  if (!plat::parseInt(code, cursor, 10) || *cursor) return nullptr;
  return chassisOf(code);
}

}  // namespace impl

const char* getChassisType() {
  static std::once_flag once;
  static const char* type = nullptr;
  std::call_once(once, [] {
    type = impl::readChassisType(systemPath("/sys/devices/virtual/dmi/id/chassis_type"));
  });
  return type;
}

HardwareInfo::HardwareInfo() {
  std::string line;
  if (impl::readFirstLine(systemPath("/proc/device-tree/model"), line)) model_.assign(line.c_str());
}

plat::String HardwareInfo::kernelParam(const char* name) {
  if (!paramsRead_) {
    paramsRead_ = true;
    std::string line;
    if (impl::readFirstLine(systemPath("/proc/cmdline"), line, 4096)) {
      size_t start = 0;
      for (;;) {
        size_t blank = line.find(' ', start);
        std::string word = line.substr(start, blank == std::string::npos ? blank : blank - start);
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
          params_[word] = plat::String();
        } else {
          params_[word.substr(0, eq)] = plat::String(word.c_str() + eq + 1);
        }
        if (blank == std::string::npos) break;
        start = blank + 1;
      }
    }
  }
  auto it = params_.find(name ? name : "");
  return it == params_.end() ? plat::String() : it->second;
}

plat::String HardwareInfo::modelName() {
  plat::String boardRev = kernelParam("bcm2709.boardrev");
  if (boardRev.isNull()) boardRev = kernelParam("bcm2708.boardrev");
  // Only the Raspberry Pi family is told apart: by its device-tree model or
  // the board revision its firmware puts on the kernel command line.
  bool isPi = plat::strStartsWith(model_.str(), "Raspberry Pi") || !boardRev.isNull();
  if (!isPi) return plat::String("Unknown device");
  if (!model_.isNull()) return model_;
  int revision = 0;
  const char* cursor = boardRev.str();
  if (!plat::parseInt(revision, cursor, 16) || *cursor) revision = 0;
  const char* model = "Unknown model";
  for (const Board& board : kBoards) {
    if (board.revision == revision) {
      model = board.model;
      break;
    }
  }
  plat::DString text(plat::kFmt, "Raspberry Pi %s (0x%x)", model, static_cast<unsigned>(revision));
  return plat::String::adopt(text.release());
}

plat::String getSystemInfo() {
  HardwareInfo info;
  plat::String model = info.modelName();
  if (model.empty()) return plat::String();
  return model;
}

bool isDisplayEngineEnabled() {
  std::string line;
  if (!impl::readFirstLine(systemPath("/proc/device-tree/soc/hvs@7e400000/status"), line))
    return false;
  return strcasecmp(line.c_str(), "okay") == 0;
}

}  // namespace os
