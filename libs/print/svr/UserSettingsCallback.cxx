#include "print/svr/UserSettingsCallback.h"

namespace print {

UserSettingsCallback::~UserSettingsCallback() = default;

}  // namespace print
