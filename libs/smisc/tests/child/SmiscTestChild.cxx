// The server program as far as the tests need it: the application identity
// they give, a mode, a feature manager for a display and screen with the
// connection-transfer and add-client features, and the command line.
//   SmiscTestChild APP PATHCOMPONENT DISPLAY SCREEN MODE ARG...

#include <stdio.h>
#include <stdlib.h>

#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/StringList.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "smisc/AddClient.h"
#include "smisc/ConnTransfer.h"
#include "smisc/CtrlCommsClientHelper.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: %s APP PATHCOMPONENT DISPLAY SCREEN MODE ARG...\n", argv[0]);
    return 2;
  }
  os::setAppInfo(argv[1], "Kovalt", argv[2], nullptr, nullptr);
  loc::Localize::attach(plat::StringList());
  score::setMode(atoi(argv[5]));
  try {
    score::ServerManager manager(atoi(argv[3]), atoi(argv[4]));
    smisc::setCtrlInstance(atoi(argv[3]), atoi(argv[4]));
    auto* transfer = new smisc::FeatureConnTransfer(&manager);
    transfer->setEnabled(true);
    auto* addClient = new smisc::FeatureAddClient(&manager);
    addClient->setEnabled(true);
    manager.processCommandLine(argv + 6, nullptr);
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 1;
  }
  // No argument ended the process.
  return 3;
}
