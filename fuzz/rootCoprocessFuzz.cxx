// Fuzz harness of the root coprocess's request readers: the password and
// account checks, the interactive conversation, GSSAPI and the printer
// queues. The first byte picks where the input is split into two writes;
// the rest is what Xzel-core sends on the channel. Every request must be
// answered or ignored without aborting, leaking or reading out of bounds;
// PAM is out of reach (no PAM program beside this one) and the printer
// queues are kept in memory.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "intText/svr/unix/RootCoprocessItcPam.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "print/RootCoprocessPrinting.h"
#include "sso/RootCoprocessGss.h"
#include "sysauth/unix/BlocklistCheck.h"
#include "sysauth/unix/RootCoprocessUacPam.h"
#include "sysauth/unix/RootCoprocessUpcPam.h"

namespace {

constexpr long kUid = 1000;

// Queues in memory, at most a few, so that inputs cannot grow them.
class MemQueues : public print::PrintQueues {
 public:
  bool deviceUri(const std::string& queue, std::string& uri) override {
    auto it = queues.find(queue);
    if (it == queues.end()) return false;
    uri = it->second;
    return true;
  }
  std::vector<std::string> deviceUris() override {
    std::vector<std::string> uris;
    for (const auto& [queue, uri] : queues)
      uris.push_back(uri);
    return uris;
  }
  bool add(const std::string& queue, const std::string&, const std::string&,
           const std::string& uri, const std::string&) override {
    if (queues.size() < 8) queues[queue] = uri;
    return true;
  }
  bool remove(const std::string& queue) override { return queues.erase(queue) == 1; }
  bool setAllowed(const std::string& queue, const std::string&) override {
    return queues.count(queue) == 1;
  }
  bool tidy() override {
    queues.clear();
    return true;
  }
  int lastStatus() const override { return 0; }

  std::map<std::string, std::string> queues{{"mine", "zel:/s/1000@h"}, {"theirs", "zel:/s/5@h"}};
};

// The attempt files of the blocklist in a folder of this run's own.
void blocklistDir() {
  static bool once = [] {
    char dir[] = "/tmp/zel-fuzz-copXXXXXX";
    if (mkdtemp(dir)) sysauth::BlocklistCheck::setDirForTests((std::string(dir) + "/auth").c_str());
    return true;
  }();
  (void)once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65537) return 0;
  blocklistDir();
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const size_t body = size - 1;
  const size_t split = body * data[0] / 255;
  {
    int fds[2];
    os::makeSocketPair(fds);
    io::MsgIpc channel(nullptr, "RootCoprocess");
    channel.setReplyBadMsg(true);
    MemQueues queues;
    {
      sysauth::RootCoprocessUpcPam upc(&channel, kUid);
      intText::RootCoprocessItcPam itc(&channel, kUid);
      print::RootCoprocessPrinting printing(&channel, kUid, &queues);
      sso::RootCoprocessGss gss(&channel);
      sysauth::RootCoprocessUacPam uac(&channel);
      channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
      fuzz::writeInTwoAndClose(loop, fds[1], data + 1, body, split);
    }
  }
  fuzz::drain(loop);
  return 0;
}
