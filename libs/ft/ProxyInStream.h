#pragma once

#include <cstdint>
#include <string>

#include "ft/DownloadManager.h"
#include "ft/MsgHandler.h"
#include "plat/Timer.h"
#include "rdr/CircularInStream.h"

namespace rfb {
class Connection;
}

namespace ft {

class UploadManager;

namespace proxy {

// One relayed file: the source connection's download of it fills a ring,
// which the sink connection's upload reads. The byte limit granted to the
// source is what the ring can take, so the source waits for the sink.
//
// The other side's writes are asked for from the event loop, never from
// inside a read or write of this side: a pump started there could reach
// this stream's owner while it is in use, or a connection in mid-message.
class InStream : public rdr::CircularInStream,
                 public ft::DownloadManager::Stream,
                 private plat::Timer::Callback {
 public:
  // sink, source, sinkConn: not owned; source outlives the stream until
  // close, sink and sinkConn outlive it.
  InStream(int size, ft::UploadManager* sink, ft::DownloadManager* source,
           rfb::Connection* sinkConn, FileIds ids, uint64_t offset);
  // Before the end of the data: cancels the download at the source.
  ~InStream() override;

  // The source has the stream under ids from now on.
  void setRegistered() { registered_ = true; }

  // rdr::CircularInStream
  void setCheckpoint() override;
  bool overrun(int itemSize) override;

  // ft::DownloadManager::Stream
  uint64_t byteLimit() override;
  void dataReady(const uint8_t* bytes, int length) override;
  void close(const char* text) override;

  uint64_t nextOffset() const { return nextOffset_; }
  int freeSpace() const;

 private:
  bool handleTimeout(plat::Timer* timer) override;

  ft::UploadManager* sink_;      // not owned
  ft::DownloadManager* source_;  // not owned; null from close on
  rfb::Connection* sinkConn_;    // not owned
  FileIds ids_;
  uint64_t nextOffset_;
  std::string error_;
  bool hasError_ = false;
  bool registered_ = false;
  plat::Timer sinkTimer_;
  plat::Timer sourceTimer_;
};

}  // namespace proxy
}  // namespace ft
