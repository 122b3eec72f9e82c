// A status UI program for the UI-process tests, started through the user
// helper as "<program> <mode> <fd> [options]":
//   -record FILE        appends "args" and its arguments, then one line per
//                       message received: the name and the body in hex,
//                       split by a tab
//   -send NAME HEX      once "setServerExe" arrived, sends the message NAME
//                       with the body HEX (in order given)
//   -exitAfter NAME     ends the program once a message NAME arrived
// Any other argument is only recorded.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../HexBytes.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace {

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

class Ui : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  Ui(int fd, const std::string& record, std::vector<std::pair<std::string, std::string>> sends,
     std::string exitAfter)
      : record_(record), sends_(std::move(sends)), exitAfter_(std::move(exitAfter)) {
    ipc_.addReader(nullptr, this);
    ipc_.ioAccept(io::IoPtr(new io::FdIo(fd)));
  }
  ~Ui() override { ipc_.removeReader(this); }

  void append(const std::string& line) const {
    if (record_.empty()) return;
    FILE* f = fopen(record_.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    // A short body raises rdr::BlockException and the read starts again.
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    append(std::string(name) + "\t" + smisc_test::hex(body));
    if (strcmp(name, "setServerExe") == 0) {
      for (const auto& s : sends_) {
        rdr::OutStreamV4& out = ipc_.writeMsg(s.first.c_str());
        const std::string bytes = fromHex(s.second);
        out.writeBytes(bytes.data(), int(bytes.size()));
        out.endMsg(true);
      }
    }
    if (!exitAfter_.empty() && exitAfter_ == name) done = true;
    return true;
  }

  void closed(io::MsgIpc*) override { done = true; }

  bool done = false;

 private:
  std::string record_;
  std::vector<std::pair<std::string, std::string>> sends_;
  std::string exitAfter_;
  io::MsgIpc ipc_{this, "UiPeer"};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s MODE FD [options]\n", argv[0]);
    return 2;
  }
  std::string record, exitAfter, args = "args";
  std::vector<std::pair<std::string, std::string>> sends;
  for (int i = 1; i < argc; i++) {
    args += std::string("\t") + argv[i];
    if (strcmp(argv[i], "-record") == 0 && i + 1 < argc) record = argv[i + 1];
    if (strcmp(argv[i], "-send") == 0 && i + 2 < argc) sends.emplace_back(argv[i + 1], argv[i + 2]);
    if (strcmp(argv[i], "-exitAfter") == 0 && i + 1 < argc) exitAfter = argv[i + 1];
  }
  try {
    io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
    Ui ui(atoi(argv[2]), record, sends, exitAfter);
    ui.append(args);
    while (!ui.done)
      loop.processEvents(1000);
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 2;
  }
  return 0;
}
