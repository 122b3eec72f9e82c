#include "smisc/SFeatureProductUri.h"

#include <algorithm>
#include <cstring>

#include "io/MsgIpc.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/OutStreamV4.h"
#include "score/SModuleMgr.h"

namespace smisc {

void SModuleProductUri::updateStatus(score::SModuleMgr* core) {
  io::MsgIpc* ipc = core->getUiIpc();
  if (!ipc) return;
  plat::ConfigParameter* param = plat::Configuration::global()->findParam("_ProductUri");
  plat::String uri = param ? param->getValueStr() : plat::String("");
  rdr::OutStreamV4& os = ipc->writeMsg("productUri");
  // One text with an 8-bit length.
  size_t len = std::min<size_t>(std::strlen(uri.str()), 255);
  os.writeU8(uint8_t(len));
  os.writeBytes(uri.str(), int(len));
  os.endMsg(true);
}

score::SModule* SFeatureProductUri::createModule(score::SModuleMgr* core) {
  return new SModuleProductUri(core);
}

}  // namespace smisc
