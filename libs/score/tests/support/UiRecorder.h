#pragma once

// The UI program's end of a server core's UI channel, for the tests that
// run a real core: every message with its body, and how often the channel
// closed.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "io/MsgIpc.h"
#include "rdr/InStream.h"

namespace scoretest {

class UiRecorder : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    got.push_back({name, body});
    return true;
  }
  void closed(io::MsgIpc*) override { closes++; }
  // The bodies of every message of that name, in order.
  std::vector<std::string> bodies(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& g : got)
      if (g.first == name) out.push_back(g.second);
    return out;
  }
  size_t count(const std::string& name) const { return bodies(name).size(); }
  std::vector<std::pair<std::string, std::string>> got;
  int closes = 0;
};

}  // namespace scoretest
