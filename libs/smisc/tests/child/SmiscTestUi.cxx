// A UI program for the query-connect tests, started by the server as
//   zelserverui -QueryConnectApp <mode> <fd>
// with the launch pipe's descriptor last. It appends its arguments and every
// message it gets to the file named by ZEL_TESTUI_RECORD (one line, fields
// split by tabs) and answers each "start" as ZEL_TESTUI_ANSWER says:
//   accept:<permissions>:<byUser 0|1>   a "result" with that text and flag
//   exit                                ends the program without answering
// Its "result" numbers count the prompts it closed since it started: one per
// answer and one per "cancel" of a prompt still open.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../QueryStartFields.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace {

void record(const std::string& line) {
  const char* path = getenv("ZEL_TESTUI_RECORD");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

class Ui : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  explicit Ui(int fd) {
    ipc_.addReader(nullptr, this);
    ipc_.ioAccept(io::IoPtr(new io::FdIo(fd)));
  }
  ~Ui() override { ipc_.removeReader(this); }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string n = name;
    std::string line = n;
    if (n == "start") {
      // A short body raises rdr::BlockException and the read starts again.
      const smisc_test::StartFields s = smisc_test::readStartFields(in);
      line += "\t" + s.user + "\t" + s.label + "\t" + std::to_string(s.timeout) + "\t" +
              std::to_string(s.message.size()) + "\t" + s.perms + "\t" + std::to_string(s.viewOnly);
      record(line);
      answer();
      return true;
    }
    if (n == "cancel" && open_) {
      open_ = false;
      closedPrompts_++;
    }
    record(line);
    return true;
  }

  void closed(io::MsgIpc*) override { done = true; }

  bool done = false;

 private:
  void answer() {
    const char* how = getenv("ZEL_TESTUI_ANSWER");
    std::string a = how ? how : "";
    if (a == "exit") exit(0);
    open_ = true;
    if (a.rfind("accept:", 0) != 0) return;
    const size_t colon = a.find(':', 7);
    const std::string perms = a.substr(7, colon == std::string::npos ? colon : colon - 7);
    const bool byUser = colon != std::string::npos && a.substr(colon + 1) == "1";
    rdr::OutStreamV4& out = ipc_.writeMsg("result");
    out.writeU32(closedPrompts_);
    out.writeString8(perms.c_str());
    out.writeU8(byUser ? 1 : 0);
    out.endMsg(true);
    open_ = false;
    closedPrompts_++;
  }

  io::MsgIpc ipc_{this, "QueryConnectPeer"};
  uint32_t closedPrompts_ = 0;
  bool open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string args = "args";
  for (int i = 1; i < argc - 1; i++)
    args += std::string("\t") + argv[i];
  record(args);
  if (argc < 4 || strcmp(argv[1], "-QueryConnectApp") != 0) {
    fprintf(stderr, "usage: zelserverui -QueryConnectApp MODE FD\n");
    return 2;
  }
  try {
    io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
    Ui ui(atoi(argv[argc - 1]));
    while (!ui.done)
      loop.processEvents(1000);
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 2;
  }
  return 0;
}
