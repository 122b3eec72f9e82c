// Usage output of the programs: product information, the XML parameter file and the system's
// usage function.

#include <stdio.h>
#include <stdlib.h>

#include "plat/Configuration.h"
#include "plat/svc/XmlConfig.h"
#include "product/init.h"

namespace product {

void printInfo() {
  printf("%s\n\n", infoText.str());
}

void printXmlUsage(plat::Configuration* config) {
  plat::String xml = plat::XmlConfig::write(config ? *config : *plat::Configuration::global(),
                                            false, false, nullptr);
  fputs(xml.str(), stdout);
}

}  // namespace product

void plat::Configuration::usageExit(int mode, Configuration* config) {
  if (!config) config = global();
  if (mode == 2) {
    product::printXmlUsage(config);
  } else {
    product::printInfo();
    config->printUsage(mode == 1, true);
  }
  exit(1);
}
