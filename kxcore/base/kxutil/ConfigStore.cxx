#include "kxutil/ConfigStore.h"

namespace kxutil {

ConfigStore* ConfigStore::instance = nullptr;

ConfigStore::ConfigStore() {
  instance = this;
}

ConfigStore::~ConfigStore() {
  if (instance == this) instance = nullptr;
}

}  // namespace kxutil
