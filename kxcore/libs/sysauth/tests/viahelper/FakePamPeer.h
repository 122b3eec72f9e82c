#pragma once

// The far end of a PAM check's channel, as the root coprocess or the PAM
// program would hold it, on a thread of its own: it reads one request,
// keeps its body bytes, and answers with a reply body the test writes.

#include <functional>
#include <string>
#include <thread>

#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace sysauthtest {

class FakePamPeer {
 public:
  // Writes the reply body; null: the peer closes without answering.
  using Reply = std::function<void(rdr::OutStream&)>;

  // fd: the peer's end of the channel, owned from now. noise: a message of
  // another name sent before the reply.
  FakePamPeer(int fd, std::string request, Reply reply, bool noise = false)
      : request_(std::move(request)),
        reply_(std::move(reply)),
        noise_(noise),
        thread_([this, fd] { run(fd); }) {}
  ~FakePamPeer() { join(); }
  FakePamPeer(const FakePamPeer&) = delete;
  FakePamPeer& operator=(const FakePamPeer&) = delete;

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // After join: the request's body bytes and the peer's own failure, if any.
  const std::string& body() const { return body_; }
  const std::string& error() const { return error_; }

 private:
  class Reader : public io::MsgIpc::Reader {
   public:
    explicit Reader(std::string& body) : body_(body) {}
    bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
      body_.clear();
      while (!in.atEnd())
        body_.push_back(char(in.readU8()));
      return true;
    }

   private:
    std::string& body_;
  };

  void run(int fd) {
    try {
      io::MsgIpc channel(nullptr, "peer", true);
      channel.ioAccept(io::IoPtr(new io::FdIo(fd, true, false, 10000)));
      Reader reader(body_);
      reader.setIpc(&channel);
      channel.addReader(request_.c_str(), &reader);
      channel.waitForMsg(request_.c_str());
      if (!reply_) return;
      if (noise_) channel.writeMsg("unrelatedNews").endMsg(false);
      rdr::OutStreamV4& out = channel.writeMsg((request_ + "Result").c_str());
      reply_(out);
      out.endMsg(true);
    } catch (const plat::Exception& e) {
      error_ = e.message();
    }
  }

  std::string request_;
  Reply reply_;
  bool noise_;
  std::string body_;
  std::string error_;
  std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace sysauthtest
