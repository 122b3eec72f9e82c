#include "ft/SModuleFt.h"

#include <cstring>
#include <memory>
#include <string>

#include "ft/ftCommon.h"
#include "ft/ftMessages.h"
#include "io/TcpConnector.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rdr/OutStreamV4.h"
#include "score/SModuleMgr.h"

namespace ft {

namespace {

plat::LogSrc vlog("SModuleFt");

[[maybe_unused]] const int kTexts = registerMessages();
[[maybe_unused]] const int kCommonTexts = registerCommonMessages();

constexpr int kTokenLength = 8;

}  // namespace

SModuleFt::SModuleFt(score::SModuleMgr* core) : score::SModule(core) {
  core->getUiIpc()->addReader("ftEndpoint", this);
  ext_.setConnectionManager(this);
  proxyExt_.setConnectionManager(this);
}

SModuleFt::~SModuleFt() {
  sendFileTransferUi(false);
  proxyExt_.setConnectionManager(nullptr);
  ext_.setConnectionManager(nullptr);
  getCore()->getUiIpc()->removeReader(this);
}

void SModuleFt::sendFileTransferUi(bool available) {
  score::SModuleMgr* core = getCore();
  core->registerConnObserver(&ext_, available);
  if (!available) proxyExt_.closeAll();
  const bool connected = available && core->isDesktopInUse();
  rdr::OutStreamV4& out = core->getUiIpc()->writeMsg("FileTransferUi");
  out.writeU8(available ? 1 : 0);
  out.writeU8(connected ? 1 : 0);
  out.endMsg(true);
}

void SModuleFt::updateStatus(score::SModuleMgr*) {
  sendFileTransferUi(shareFilesParam().getValue());
}

void SModuleFt::desktopStarted(bool, score::SModuleMgr*) {
  sendFileTransferUi(shareFilesParam().getValue());
}

bool SModuleFt::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  // A short body raises rdr::BlockException and the channel starts the
  // read again, so nothing happens before the whole message is here.
  const int length = in.readU8();
  std::string endpoint(length, '\0');
  std::memcpy(endpoint.data(), in.readBytes(endpoint.data(), length), size_t(length));
  uint8_t token[kTokenLength];
  std::memcpy(token, in.readBytes(token, kTokenLength), kTokenLength);
  try {
    io::TcpConnector connector(endpoint.c_str(), -1, 0);
    io::IoPtr io(connector.connect());
    rdr::OutStream& out = io->getOutStream();
    out.writeBytes(token, kTokenLength);
    out.flush();
    proxyExt_.accept(std::move(io));
  } catch (plat::Exception& e) {
    vlog.error("%s", e.what());
  }
  return true;
}

}  // namespace ft
