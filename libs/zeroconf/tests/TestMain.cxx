#include <dlfcn.h>

namespace {

// libdbus keeps process-wide allocations that only dbus_shutdown frees;
// when the Avahi libraries are released at exit it would be unloaded with
// them and the leak checker would report those as lost. Kept mapped, they
// stay reachable.
const bool kDbusKept = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE) != nullptr;

}  // namespace
