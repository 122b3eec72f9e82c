// The programs the server core's tests start through the user helper. The
// launch pipe's descriptor is the last argument.
//   report <fd>                  writes uid, environment and open descriptors
//                                to the pipe and exits
//   ui <record> <script> <fd>    a UI program: attaches to the channel,
//                                appends every message it gets to the record
//                                file (one line, fields split by tabs) and
//                                sends the script's commands
// Script lines: trigger, command name and the command's strings, split by
// tabs; a line is sent once a message named trigger arrived, lines in order.

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "os/SetuidHelper.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

extern char** environ;

namespace {

int report(int fd) {
  std::string text =
      "uid " + std::to_string(getuid()) + "\neuid " + std::to_string(geteuid()) + "\n";
  for (char** e = environ; e && *e; e++)
    text += std::string("env ") + *e + "\n";
  for (int i = 0; i < 256; i++) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", i);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n < 0) continue;
    target[n] = '\0';
    text += "fd " + std::to_string(i) + " " + target + "\n";
  }
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return 3;
    p += n;
    left -= size_t(n);
  }
  return 0;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

class Ui : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  Ui(const char* recordPath, const char* scriptPath, int fd) : record_(recordPath) {
    std::ifstream in(scriptPath);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) script_.push_back(splitTabs(line));
    ipc_.addReader(nullptr, this);
    ipc_.ioAccept(io::IoPtr(new io::FdIo(fd)));
  }
  ~Ui() override { ipc_.removeReader(this); }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    // A short body raises rdr::BlockException and the read starts again.
    std::string line = name;
    std::string n = name;
    auto str = [&] { line += "\t" + in.readStdString8(); };
    auto u8 = [&] { line += "\t" + std::to_string(in.readU8()); };
    if (n == "setServerExe" || n == "showOptions" || n == "resolveEvent") {
      str();
    } else if (n == "desktopStarted" || n == "updatePrivacyStatus") {
      u8();
    } else if (n == "addRemConn") {
      for (int i = 0; i < 6; i++)
        str();
      u8();
    } else if (n == "updateFeatures") {
      unsigned count = in.readU16();
      line += "\t" + std::to_string(count);
      for (unsigned i = 0; i < count; i++) {
        str();
        u8();
        u8();
      }
    } else if (n == "updateCoreStatus") {
      for (int i = 0; i < 4; i++)
        u8();
      line += "\t" + std::to_string(in.readU32());
      line += "\t" + std::to_string(in.readU32());
    }
    FILE* f = fopen(record_.c_str(), "a");
    if (f) {
      fprintf(f, "%s\n", line.c_str());
      fclose(f);
    }
    if (next_ < script_.size() && script_[next_][0] == n) send(script_[next_++]);
    return true;
  }

  void closed(io::MsgIpc*) override { done = true; }

  bool done = false;

 private:
  void send(const std::vector<std::string>& line) {
    if (line.size() < 2) return;
    rdr::OutStreamV4& out = ipc_.writeMsg(line[1].c_str());
    for (size_t i = 2; i < line.size(); i++)
      out.writeString8(line[i].c_str());
    out.endMsg(true);
  }

  std::string record_;
  std::vector<std::vector<std::string>> script_;
  size_t next_ = 0;
  io::MsgIpc ipc_{this, "UiPeer"};
};

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  try {
    if (strcmp(mode, "-setuidhelper") == 0) {
      os::setuidHelperMain(argc, argv);
      return 1;
    }
    if (strcmp(mode, "report") == 0 && argc > 2) return report(atoi(argv[argc - 1]));
    if (strcmp(mode, "ui") == 0 && argc > 4) {
      io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
      Ui ui(argv[2], argv[3], atoi(argv[argc - 1]));
      while (!ui.done)
        loop.processEvents(1000);
      return 0;
    }
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 2;
  }
  fprintf(stderr, "unknown mode '%s'\n", mode);
  return 2;
}
