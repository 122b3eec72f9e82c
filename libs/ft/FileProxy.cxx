#include "ft/FileProxy.h"

namespace ft {

FileProxy::~FileProxy() = default;

}  // namespace ft
