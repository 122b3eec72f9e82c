#pragma once

// Drives one authentication method of a generation-5 connection in memory,
// for the harnesses of the methods.

#include <cstdint>
#include <memory>
#include <string>

#include "MemIo.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestServerConnV5.h"

namespace fuzz {

// A connection of the flows in auth up to the viewer's choice of method;
// then input, cut at every 0xFF byte, goes to it as the method's messages
// (type 24); then, while it is open, more(viewer, conn) runs. A failure of
// the harness's viewer ends the run: the viewer is not under test.
template <typename More>
void fuzzMethodMessages(rfb::SCipherFactoryMgr* ciphers, rfbtest::TestAuth* auth, int method,
                        const std::string& input, More more) {
  rfbtest::MemIo io;
  auto conn = std::make_unique<rfbtest::TestServerConnV5>(ciphers, auth);
  int waits = 0;
  rfbtest::RfbTestClientV5 viewer(&io, [&] {
    conn->drive();
    return ++waits < 200 && !conn->isClosed();
  });
  conn->attach(&io);
  try {
    viewer.authenticateUpToOffer(rfbtest::V5Offer());
    viewer.chooseMethod(method);
    conn->drive();
    size_t start = 0;
    for (size_t at = 0; at <= input.size() && !conn->isClosed(); at++) {
      if (at < input.size() && uint8_t(input[at]) != 0xFF) continue;
      viewer.sendMsg(rfbtest::Bytes().u16(24).raw(input.substr(start, at - start)).s);
      conn->drive();
      start = at + 1;
    }
    if (!conn->isClosed()) more(viewer, *conn);
  } catch (std::exception&) {
  }
  conn->releaseIo();
  conn.reset();
}

}  // namespace fuzz
