#pragma once

// The parameters of printing, registered when the library is linked in.

namespace plat {
class BoolParameter;
}

namespace print {

plat::BoolParameter& enableRemotePrintingParam();
plat::BoolParameter& allowChangeDefaultPrinterParam();
// Keeps debug copies of the printer and job files.
plat::BoolParameter& enablePrintDebugParam();

}  // namespace print
