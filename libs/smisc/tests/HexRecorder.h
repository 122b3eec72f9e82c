#pragma once

// A channel peer's reader that records every message it gets as one
// "name hexbody" line.

#include <string>
#include <vector>

#include "HexBytes.h"
#include "io/MsgIpc.h"
#include "rdr/InStream.h"

namespace smisc_test {

class HexRecorder : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    got.push_back(std::string(name) + " " + hex(body));
    return true;
  }
  std::vector<std::string> got;
};

}  // namespace smisc_test
