#pragma once

// The connection as a password verifier sees it: method texts and
// connection properties only; everything else is empty.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "io/Io.h"
#include "kxauth/SConn.h"
#include "kxauth/SSession.h"
#include "plat/String.h"
#include "rfb/ConnClose.h"

namespace kxauthtest {

struct TextsConn : kxauth::SConn {
  const std::vector<plat::String>& methodTexts() override { return texts; }
  int intAttribute(int) override { return -1; }
  const io::IoFlags& connProperties() override { return properties; }
  io::Io* io() override { return nullptr; }
  kxauth::SSession* session() override { return nullptr; }
  void authClose(const rfb::ConnClose&) override {}
  void authCloseEx(const plat::Exception&) override {}
  std::span<const uint8_t> channelData() override { return {}; }
  rdr::InStream* inStream() override { return nullptr; }
  rdr::OutStream* startMsg(int) override { return nullptr; }
  void endMsg(bool) override {}
  // The session handed over is ours to drop.
  void setSession(kxauth::SSession* s) override { delete s; }
  // Verifiers answer through the loop the test runs, not through input.
  void suspendMsgs(bool) override {}

  std::vector<plat::String> texts;
  io::IoFlags properties;
};

// A connection of one method text that records its refusals as
// "type: message".
struct ClosingConn : TextsConn {
  explicit ClosingConn(const char* methodText) { texts.emplace_back(methodText); }
  void authClose(const rfb::ConnClose& reason) override {
    closes.push_back(std::string(reason.type()) + ": " + reason.message());
  }
  std::vector<std::string> closes;
};

}  // namespace kxauthtest
