// The UI program of the end-to-end tests, installed nowhere: the tests put
// it beside a link of Xzel-core under the name zelserverui. The server
// starts it in two ways, with the launch pipe's descriptor after the mode:
//   zelserverui <mode> <fd> [options]                  the "Ui" channel
//   zelserverui -QueryConnectApp <mode> <fd>           the query channel
// It appends one line per event to the file named by ZEL_TESTUI_RECORD
// (fields split by tabs): "args" and its arguments, then the name of each
// message, with the text of "clientCutText" and the fields of the session
// extensions' messages:
//   recordQuery <id> [<question>]    recordNotification <text> <ms>
//   ChatConn <on> <user> <conn>      ChatMsg <user> <conn> <text>
//   ChatUi <on>
// On the "Ui" channel each "clientCutText" is answered with a
// "serverCutText" of "ui:" and the text, then a "bell"; one of
// "answer:<0|1>" first answers the session-recording question shown with a
// "recordQueryResult", and one of "chat:<0|1>" reports the chat window
// opened or closed with a "ChatRunning".
// On the query channel each "start" is answered as the first line of the
// file named by ZEL_TESTUI_ANSWER says, read at that moment:
//   accept:<permissions>   a "result" with those permissions, by the user
//   reject                 a "result" without permissions, by the user
//   wait                   nothing until the timeout of "start" passed, then
//                          the time-out permissions, not by the user

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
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

std::string answerWanted() {
  const char* path = getenv("ZEL_TESTUI_ANSWER");
  if (!path) return "";
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

class Ui : public io::MsgIpc::Reader, public io::MsgIpc::Callback, private plat::Timer::Callback {
 public:
  Ui(int fd, bool query) : query_(query), ipc_(this, query ? "QueryConnectPeer" : "UiPeer") {
    ipc_.addReader(nullptr, this);
    ipc_.ioAccept(io::IoPtr(new io::FdIo(fd)));
  }
  ~Ui() override {
    timer_.stop();
    ipc_.removeReader(this);
  }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    // A short body raises rdr::BlockException and the read starts again.
    const std::string n = name;
    if (query_ && n == "start") {
      in.readStdString8();  // user name
      in.readStdString8();  // label
      const unsigned timeout = in.readU16();
      in.skip(int(in.readU32()));  // message
      const std::string timeoutPerms = in.readStdString8();
      in.readU8();  // offer view-only
      record("start");
      answer(timeout, timeoutPerms);
      return true;
    }
    if (!query_ && n == "clientCutText") {
      const uint32_t len = in.readU32();
      std::string text;
      for (uint32_t i = 0; i < len; i++)
        text.push_back(char(in.readU8()));
      record(n + "\t" + text);
      // A viewer's "answer:<0|1>" answers the recording question shown.
      if (text.rfind("answer:", 0) == 0) {
        rdr::OutStreamV4& out = ipc_.writeMsg("recordQueryResult");
        out.writeU8(text.substr(7) == "1" ? 1 : 0);
        out.writeU8(0);
        out.endMsg(true);
      }
      // "chat:<0|1>" opens or closes the chat window.
      if (text.rfind("chat:", 0) == 0) {
        rdr::OutStreamV4& out = ipc_.writeMsg("ChatRunning");
        out.writeU8(text.substr(5) == "1" ? 1 : 0);
        out.endMsg(true);
      }
      const std::string reply = "ui:" + text;
      rdr::OutStreamV4& out = ipc_.writeMsg("serverCutText");
      out.writeU32(uint32_t(reply.size()));
      out.writeBytes(reply.data(), int(reply.size()));
      out.endMsg(true);
      ipc_.writeMsg("bell").endMsg(true);
      return true;
    }
    if (!query_) {
      std::string fields;
      if (extensionFields(n, in, &fields)) {
        record(n + fields);
        return true;
      }
    }
    while (!in.atEnd())
      in.readU8();
    // A prompt the server gave up counts as closed.
    if (query_ && n == "cancel" && timer_.isRunning()) {
      timer_.stop();
      closed_++;
    }
    record(n);
    return true;
  }

  void closed(io::MsgIpc*) override { done = true; }

  bool done = false;

 private:
  // The fields of a session extension's message, each after a tab; false
  // for other messages.
  static bool extensionFields(const std::string& n, rdr::InStream& in, std::string* out) {
    auto str8 = [&] { return "\t" + in.readStdString8(); };
    auto str32 = [&] { return "\t" + in.readStdString32(1u << 20); };
    auto num = [](unsigned v) { return "\t" + std::to_string(v); };
    if (n == "recordQuery") {
      *out = num(in.readU16());
      if (!in.atEnd()) *out += str32();
    } else if (n == "recordNotification") {
      *out = str8();
      *out += num(in.readU32());
    } else if (n == "ChatConn") {
      *out = num(in.readU8());
      *out += str8();
      *out += str8();
    } else if (n == "ChatMsg") {
      *out = str8();
      *out += str8();
      *out += str32();
    } else if (n == "ChatUi") {
      *out = num(in.readU8());
    } else {
      return false;
    }
    return true;
  }
  void answer(unsigned timeout, const std::string& timeoutPerms) {
    const std::string how = answerWanted();
    if (how.rfind("accept:", 0) == 0) {
      sendResult(how.substr(7), true);
    } else if (how == "reject") {
      sendResult("", true);
    } else {
      timeoutPerms_ = timeoutPerms;
      timer_.start(int(timeout) * 1000);
    }
  }
  bool handleTimeout(plat::Timer*) override {
    sendResult(timeoutPerms_, false);
    return false;
  }
  void sendResult(const std::string& perms, bool byUser) {
    rdr::OutStreamV4& out = ipc_.writeMsg("result");
    out.writeU32(closed_++);
    out.writeString8(perms.c_str());
    out.writeU8(byUser ? 1 : 0);
    out.endMsg(true);
  }

  bool query_;
  io::MsgIpc ipc_;
  plat::Timer timer_{this};
  std::string timeoutPerms_;
  uint32_t closed_ = 0;  // prompts answered, which numbers the next result
};

}  // namespace

int main(int argc, char** argv) {
  std::string args = "args";
  for (int i = 1; i < argc; i++)
    args += std::string("\t") + argv[i];
  record(args);
  const bool query = argc > 1 && strcmp(argv[1], "-QueryConnectApp") == 0;
  const int fdArg = query ? 3 : 2;
  if (argc <= fdArg) {
    fprintf(stderr, "usage: zelserverui [-QueryConnectApp] MODE FD\n");
    return 2;
  }
  try {
    io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
    Ui ui(atoi(argv[fdArg]), query);
    while (!ui.done)
      loop.processEvents(1000);
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 2;
  }
  return 0;
}
