/*
 * Joins two loopback UDP sockets into a private pair, with the server's one under a datagram
 * switch and the viewer's one read and written directly.
 */
#include "TestMediaTransport.h"

#include <unistd.h>

#include "io/IpInfo.h"

namespace rfbtest {

// Port 0 lets the system pick a free port. Both sockets must therefore exist before either
// connects, as each needs the port the other was given.
TestMediaTransport::TestMediaTransport()
    : viewer_(std::make_unique<io::UdpDgram>(io::IpInfo("127.0.0.1", 0), false)) {
  auto* server = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  plat::SharedPtr<io::Dgram> inner(server);
  server->connect(viewer_->myInfo(), nullptr);
  viewer_->connect(server->myInfo(), nullptr);
  switch_.reset(new io::PortDgramSwitch(inner, nullptr));
}

TestMediaTransport::~TestMediaTransport() = default;

std::string TestMediaTransport::receiveAtViewer() {
  // Loopback delivers at once; the wait only covers scheduling.
  for (int i = 0; i < 1000; i++) {
    // Up to 1000 tries with a 1 ms pause after each empty one make the wait about a second.
    io::DgramBuf d = viewer_->receive();
    if (d.data) return std::string(reinterpret_cast<const char*>(d.data), size_t(d.len));
    usleep(1000);
  }
  return std::string();
}

std::vector<std::string> TestMediaTransport::drainAtViewer() {
  std::vector<std::string> out;
  for (io::DgramBuf d = viewer_->receive(); d.data; d = viewer_->receive())
    out.emplace_back(reinterpret_cast<const char*>(d.data), size_t(d.len));
  return out;
}

void TestMediaTransport::sendFromViewer(const std::string& bytes) {
  io::DgramBuf b{int32_t(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data())};
  viewer_->send(1, &b);
}

}  // namespace rfbtest
