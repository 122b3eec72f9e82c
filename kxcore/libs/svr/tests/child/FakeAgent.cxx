// A stand-in for the capture agent in the agent manager's tests. It records
// its command line, its environment and the messages it gets in the file
// named by ZEL_FAKE_AGENT_OUT, and answers on descriptor 0 as
// ZEL_FAKE_AGENT_MODE says:
//   good     "init" with this protocol's value, then "bell"
//   swapped  "init" with the value's bytes swapped
//   silent   nothing
//   exit     nothing; exits at once
// It runs until the server closes the channel.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "agent/AgentProtocol.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"

extern char** environ;

namespace {

int outFd = -1;

void record(const std::string& line) {
  std::string l = line + "\n";
  if (outFd >= 0 && write(outFd, l.data(), l.size()) < 0) _exit(3);
}

struct Recorder : io::MsgIpc::Reader, io::MsgIpc::Callback {
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    agent::ToAgentMsg msg;
    if (!reader.read(name, in, msg)) return false;
    if (auto* owner = std::get_if<agent::AgentSetXServerOwner>(&msg))
      record("owner " + std::to_string(owner->uid) + " " + std::to_string(owner->gid));
    else
      record(std::string("msg ") + name);
    // Leaving on "stop" lets a test end the agent from the server's side.
    if (std::holds_alternative<agent::AgentStop>(msg)) done = true;
    return true;
  }
  void closed(io::MsgIpc*) override { done = true; }
  agent::AgentMsgReader reader;
  bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* out = getenv("ZEL_FAKE_AGENT_OUT");
  const char* mode = getenv("ZEL_FAKE_AGENT_MODE");
  if (!mode) mode = "good";
  if (out) outFd = open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::string launch = "launch " + std::to_string(getpid());
  record(launch);
  for (int i = 0; i < argc; i++)
    record(std::string("arg ") + argv[i]);
  for (char** e = environ; *e; e++)
    record(std::string("env ") + *e);
  // What an X client would send as its cookie: the file XAUTHORITY names.
  if (const char* auth = getenv("XAUTHORITY")) {
    std::ifstream file(auth);
    std::string first;
    std::getline(file, first);
    record("xauth " + first);
  }
  struct stat in, outSt;
  bool same = fstat(0, &in) == 0 && fstat(1, &outSt) == 0 && S_ISSOCK(in.st_mode) &&
              in.st_ino == outSt.st_ino && in.st_dev == outSt.st_dev;
  record(same ? "fds one socket" : "fds differ");
  if (strcmp(mode, "exit") == 0) return 0;

  io::FdSelectManager loop(false);
  Recorder recorder;
  io::MsgIpc channel(&recorder, "Server");
  recorder.setIpc(&channel);
  channel.addReader(nullptr, &recorder);
  channel.ioAccept(io::IoPtr(new io::FdIo(0)));
  if (strcmp(mode, "good") == 0) {
    agent::sendAgentMsg(channel, agent::AgentInit{}, false);
    agent::sendAgentMsg(channel, agent::AgentBell{}, true);
  } else if (strcmp(mode, "swapped") == 0) {
    agent::sendAgentMsg(channel, agent::AgentInit{__builtin_bswap32(agent::kAgentProtocolValue)},
                        true);
  }
  while (!recorder.done)
    loop.processEvents(-1);
  channel.removeReader(&recorder);
  recorder.setIpc(nullptr);
  record("closed");
  return 0;
}
