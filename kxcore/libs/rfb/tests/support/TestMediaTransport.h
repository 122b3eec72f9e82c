#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "MemIo.h"
#include "io/FdIo.h"
#include "io/IoAcceptor.h"
#include "io/IoTransportDetails.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "plat/SharedPtr.h"

namespace rfbtest {

// The datagram association under a test connection: two UDP sockets on
// loopback connected to each other. The server's end runs a port-keyed
// switch, which the connection's Io offers as its transport details; the
// viewer's end is a plain socket the test reads and writes.
class TestMediaTransport : public io::IoTransportDetails {
 public:
  TestMediaTransport();
  ~TestMediaTransport() override;

  plat::SharedPtr<io::PortDgramSwitch> dgramSwitch() override { return switch_; }

  // A datagram the server sent, waiting up to a second; empty when none.
  std::string receiveAtViewer();
  // The datagrams waiting at the viewer now, oldest first.
  std::vector<std::string> drainAtViewer();
  void sendFromViewer(const std::string& bytes);
  // The switch goes away, as when the association closed.
  void dropSwitch() { switch_.reset(); }

 private:
  plat::SharedPtr<io::PortDgramSwitch> switch_;
  std::unique_ptr<io::UdpDgram> viewer_;
};

// A memory Io whose transport offers the given details (none when null).
class MediaMemIo : public MemIo {
 public:
  io::IoTransportDetails* transportDetails() override { return details; }

  io::IoTransportDetails* details = nullptr;  // not owned
};

// A socket whose transport offers the given details (the media
// association of generation 6).
class MediaFdIo : public io::FdIo {
 public:
  MediaFdIo(int fd, io::IoTransportDetails* details) : io::FdIo(fd), details_(details) {}
  io::IoTransportDetails* transportDetails() override { return details_; }

 private:
  io::IoTransportDetails* details_;  // not owned
};

// Viewers of a generation-6 server over loopback TCP, each connection's
// transport offering the test's datagram association; the viewers'
// sockets close when this goes.
class MediaViewers {
 public:
  MediaViewers() = default;
  ~MediaViewers() {
    for (int fd : fds_)
      close(fd);
  }
  MediaViewers(const MediaViewers&) = delete;
  MediaViewers& operator=(const MediaViewers&) = delete;

  // A new viewer socket; its accepted end goes to server.
  int connect(io::IoAcceptor& server) {
    int serverFd = -1;
    const int fd = listener_.connect(&serverFd);
    server.ioAccept(io::IoPtr(new MediaFdIo(serverFd, &transport)));
    fds_.push_back(fd);
    return fd;
  }

  TestMediaTransport transport;

 private:
  LoopbackListener listener_;
  std::vector<int> fds_;
};

}  // namespace rfbtest
