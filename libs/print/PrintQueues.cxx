/*
 * Stands in for a print service by throwing plat::Exception from each queue operation; only
 * lastStatus() returns normally.
 */
#include "print/PrintQueues.h"

#include "plat/Exception.h"

namespace print {

namespace {
// Being noreturn, it lets the bool and vector methods below end without a return statement.
[[noreturn]] void none() { throw plat::Exception("No print service"); }
}  // namespace

bool NoPrintService::deviceUri(const std::string&, std::string&) { none(); }
std::vector<std::string> NoPrintService::deviceUris() { none(); }
bool NoPrintService::add(const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&) {
  none();
}
bool NoPrintService::remove(const std::string&) { none(); }
bool NoPrintService::setAllowed(const std::string&, const std::string&) { none(); }
bool NoPrintService::tidy() { none(); }

}  // namespace print
