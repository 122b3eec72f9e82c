#pragma once

#include <cstdint>
#include <string>

#include "io/MsgIpc.h"
#include "os/PersistentStoreBlockingHelper.h"

namespace io {
class Io;
}
namespace os {
class PersistentStore;
}

namespace score {

// Serves the product's configuration tool over the connection it started
// this run with: the configuration as XML, a parameter document to apply,
// one parameter to save, and the persistent store. Settings are saved
// through kxutil::ConfigStore::instance. The run ends once the channel is
// no longer attached.
class ConfigHelper : public io::MsgIpc::Reader, private io::MsgIpc::Callback {
 public:
  // Longest "setXML" document.
  static constexpr unsigned kMaxXml = 1048576;

  // io: taken over by the channel; store: not owned, outlives the helper.
  ConfigHelper(io::Io* io, os::PersistentStore* store);
  ~ConfigHelper() override;
  ConfigHelper(const ConfigHelper&) = delete;
  ConfigHelper& operator=(const ConfigHelper&) = delete;

  // A failure raises, leaves the request unanswered and closes the channel.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  io::MsgIpc& channel() { return channel_; }

 private:
  void closed(io::MsgIpc*) override {}
  void error(io::MsgIpc* ipc, const plat::Exception& e) override;

  void dumpXml(rdr::InStream& in);
  // False while the document is still arriving.
  bool setXml(rdr::InStream& in);
  bool readXml(rdr::InStream& in);
  void saveSetting(rdr::InStream& in);

  io::MsgIpc channel_;
  os::PersistentStoreBlockingHelper storeServer_;
  // The "setXML" document read so far; length -1 between documents.
  std::string xml_;
  int64_t xmlLen_ = -1;
};

}  // namespace score
