/*
 * Puts a value into the global configuration and withdraws it at the same priority, finding the
 * parameter by name again.
 */
#include "ScopedParam.h"

#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"

namespace zeltest {

// Only the pointer is kept, so name must outlive this object.
ScopedParam::ScopedParam(const char* name, const char* value) : name_(name) {
  ok_ = plat::Configuration::global()->setParam(name, value, 10);
}

ScopedParam::~ScopedParam() {
  if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name_))
    p->unset(10, false);
}

}  // namespace zeltest
