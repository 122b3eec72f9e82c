#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/MsgIpc.h"

namespace rdr {
class OutStreamV4;
}
namespace rfb {
class Connection;
}

namespace fops {

// Carries fops messages between one viewer connection and its program:
// each viewer "SFops" message becomes one "fops" message on the program
// channel, each "fops" message of the program one "CFops" message to the
// viewer. Registered on the channel as the reader of "fops".
class SFopsProxy : public io::MsgIpc::Reader {
 public:
  // The largest message the program may send. The program runs as the
  // desktop user and the relay holds a message whole before passing it on,
  // so its size must not be the program's choice; a folder listing of the
  // largest size the program writes fits well below it.
  static constexpr size_t kMaxProgramMsg = size_t(64) << 20;

  // channel, conn: not owned; outlive the proxy.
  SFopsProxy(io::MsgIpc* channel, rfb::Connection* conn);
  ~SFopsProxy() override;

  // Copies the viewer message in is to the program; true once it has ended,
  // false when the input ran out first (the next call goes on with it).
  bool relayToProgram(rdr::InStream& is);
  // Is a viewer message partly relayed?
  bool inMessage() const { return !atMsgStart_; }
  // "fops" from the program.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  // One "fops" message to the program holding exactly these bytes.
  void sendRaw(const void* bytes, size_t length);
  // Tells the viewer that the program cannot serve it.
  void sendFailed();
  // A fops message of the server's own: a string8 type and nothing else.
  void sendToViewer(const char* type);
  // The channel lost its connection: a message half written or half read
  // belongs to the program that went away.
  void reset();

 private:
  bool writeToViewer(const uint8_t* bytes, size_t length);

  io::MsgIpc* channel_;    // not owned
  rfb::Connection* conn_;  // not owned
  std::vector<uint8_t> fromProgram_;
  rdr::OutStreamV4* toProgram_ = nullptr;  // the channel's; set while a message is open
  bool atMsgStart_ = true;
};

}  // namespace fops
