// A stand-in for the file-operations program in the relay's tests, started
// by the server as
//   zelfopshelper <fd> record=<file> [start=exit] [more arguments...]
// (as root for another user through "-setuidhelper" first). It appends a
// line for its start (pid, uid and arguments), for every message it gets
// and for the end of its channel to the record file, and answers each
// "fops" message by the fops type at its start:
//   crash            exits at once with status 3
//   dieSoon          answers "echo", then exits 300 ms later
//   notify <u8>      "fopsNotification" with that flag
//   complete <body>  "fopsTransferComplete" whose body is the rest as given
//   big <u32 n>      one "fops" message of n bytes
//   split            one "fops" message sent in two frames 100 ms apart
//   sum <bytes>      "sum" with the u32 size and u32 FNV-1a hash of the body
//                    (not recorded: the bodies are large)
//   anything else    "fops" holding string8 "echo" and the whole body

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "os/SetuidHelper.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace {

std::string gRecord;

void record(const std::string& line) {
  if (gRecord.empty()) return;
  FILE* f = fopen(gRecord.c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class Program : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  explicit Program(int fd) {
    ipc_.addReader(nullptr, this);
    ipc_.ioAccept(io::IoPtr(new io::FdIo(fd)));
  }
  ~Program() override { ipc_.removeReader(this); }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    // Collected across calls: a large body does not fit the channel's
    // buffer at once.
    while (!in.atEnd()) {
      if (in.nUnread() == 0 && !in.check(false, 1)) return false;
      body_.append(in.getPtr(), size_t(in.nUnread()));
      in.skip(in.nUnread());
      in.setCheckpoint();
    }
    const std::string body = std::move(body_);
    body_.clear();
    const size_t typeLen = body.empty() ? 0 : uint8_t(body[0]);
    const std::string type = body.substr(1, typeLen);
    if (type == "sum") {
      uint32_t h = 2166136261u;
      for (unsigned char c : body)
        h = (h ^ c) * 16777619u;
      rdr::OutStreamV4& out = ipc_.writeMsg("fops");
      out.writeU8(3);
      out.writeBytes("sum", 3);
      out.writeU32(uint32_t(body.size()));
      out.writeU32(h);
      out.endMsg(true);
      return true;
    }
    record(std::string(name) + " " + hex(body));
    if (std::string(name) != "fops") return true;
    const std::string rest = body.size() > 1 + typeLen ? body.substr(1 + typeLen) : "";
    if (type == "crash") _exit(3);
    if (type == "notify") {
      rdr::OutStreamV4& out = ipc_.writeMsg("fopsNotification");
      out.writeU8(rest.empty() ? 0 : uint8_t(rest[0]));
      out.endMsg(true);
    } else if (type == "complete") {
      rdr::OutStreamV4& out = ipc_.writeMsg("fopsTransferComplete");
      out.writeBytes(rest.data(), int(rest.size()));
      out.endMsg(true);
    } else if (type == "big" && rest.size() >= 4) {
      const uint32_t n = uint32_t(uint8_t(rest[0])) << 24 | uint32_t(uint8_t(rest[1])) << 16 |
                         uint32_t(uint8_t(rest[2])) << 8 | uint8_t(rest[3]);
      rdr::OutStreamV4& out = ipc_.writeMsg("fops");
      const std::string block(65536, 'x');
      for (uint32_t sent = 0; sent < n;) {
        const uint32_t k = n - sent < block.size() ? n - sent : uint32_t(block.size());
        out.writeBytes(block.data(), int(k));
        sent += k;
      }
      out.endMsg(true);
    } else if (type == "split") {
      const std::string reply = std::string("\x05split", 6) + std::string(3000, 's');
      rdr::OutStreamV4& out = ipc_.writeMsg("fops");
      out.writeBytes(reply.data(), 1000);
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out.writeBytes(reply.data() + 1000, int(reply.size() - 1000));
      out.endMsg(true);
    } else {
      rdr::OutStreamV4& out = ipc_.writeMsg("fops");
      out.writeU8(4);
      out.writeBytes("echo", 4);
      out.writeBytes(body.data(), int(body.size()));
      out.endMsg(true);
      if (type == "dieSoon") {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        record("exit");
        _exit(0);
      }
    }
    return true;
  }
  void closed(io::MsgIpc*) override { done = true; }

  bool done = false;

 private:
  io::MsgIpc ipc_{this, "standIn"};
  std::string body_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "-setuidhelper") == 0) {
    try {
      os::setuidHelperMain(argc, argv);
    } catch (plat::Exception& e) {
      fprintf(stderr, "%s\n", e.message());
    }
    return 2;
  }
  if (argc < 2) return 2;
  std::string args;
  bool exitAtStart = false;
  for (int i = 2; i < argc; i++) {
    const std::string a = argv[i];
    if (a.rfind("record=", 0) == 0) gRecord = a.substr(7);
    if (a == "start=exit") exitAtStart = true;
    args += " [" + a + "]";
  }
  char cwd[4096];
  record("start pid=" + std::to_string(getpid()) + " uid=" + std::to_string(getuid()) + " args" +
         args + " cwd=" + (getcwd(cwd, sizeof cwd) ? cwd : "?"));
  if (exitAtStart) return 0;
  io::FdSelectManager loop(true);
  Program program(atoi(argv[1]));
  while (!program.done)
    loop.processEvents(1000);
  record("end");
  return 0;
}
