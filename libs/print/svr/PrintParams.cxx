#include "print/svr/PrintParams.h"

#include "plat/ConfigParameter.h"

namespace print {

namespace {

plat::BoolParameter enableRemotePrinting("EnableRemotePrinting",
                                         plat::LocKey("print_param_enableremoteprinting"), true);
plat::BoolParameter allowChangeDefaultPrinter(
    "AllowChangeDefaultPrinter", plat::LocKey("print_param_allow_changedefaultprinter"), true);
plat::BoolParameter enablePrintDebug(
    "_EnablePrintDebug", "Save files associated with currently shared printer and printer job.",
    false);

}  // namespace

plat::BoolParameter& enableRemotePrintingParam() {
  return enableRemotePrinting;
}
plat::BoolParameter& allowChangeDefaultPrinterParam() {
  return allowChangeDefaultPrinter;
}
plat::BoolParameter& enablePrintDebugParam() {
  return enablePrintDebug;
}

}  // namespace print
