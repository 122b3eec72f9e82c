#pragma once

// File transfer attached to one server core: the "FileTransfer" extension
// of the viewer connections and the proxy extension of the desktop user's
// file window, relayed into each other. The extension is offered while
// ShareFiles allows it, and the UI program is told so over the UI channel
// ("FileTransferUi": available, connected). When the UI program announces
// its file window's listener ("ftEndpoint": endpoint text, 8-byte token),
// the module connects there (loopback addresses only: the window is on
// this machine), writes the token first and hands the connection to the
// proxy extension.

#include "ft/ProxyConnectionManager.h"
#include "ft/ProxyExtension.h"
#include "ft/SExtension.h"
#include "io/MsgIpc.h"
#include "score/SModule.h"

namespace ft {

class SModuleFt : public score::SModule,
                  private proxy::ConnectionManager,
                  private io::MsgIpc::Reader {
 public:
  // Reads "ftEndpoint" on the core's UI channel. Offers nothing yet: the
  // first status update or connection count does.
  explicit SModuleFt(score::SModuleMgr* core);
  // Withdraws the extension, closes the proxy connections and tells the UI
  // program that file transfer has gone.
  ~SModuleFt() override;

  // Offers or withdraws the extension (closing every proxy connection when
  // withdrawing) and sends "FileTransferUi".
  void sendFileTransferUi(bool available);

  // Both send "FileTransferUi" with the current ShareFiles.
  void updateStatus(score::SModuleMgr* core) override;
  void desktopStarted(bool started, score::SModuleMgr* core) override;

  SExtension& extension() { return ext_; }
  ProxyExtension& proxyExtension() { return proxyExt_; }

 private:
  // "ftEndpoint".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  SExtension ext_;
  ProxyExtension proxyExt_;
};

}  // namespace ft
