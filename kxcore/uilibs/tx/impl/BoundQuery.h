#pragma once

// The rule of the extension query functions, apart from the libraries so
// that it can be tried with a library that is not there.

#include <X11/Xlib.h>

#include <vector>

#include "plat/DynFn.h"

namespace tx::impl {

using QueryExtensionFn = Bool(Display*, int*, int*);

// False unless query and every one of required are bound; else the
// library's answer.
bool boundQuery(const plat::DynFnBinding<QueryExtensionFn>& query,
                const std::vector<const plat::DynFn*>& required, Display* dpy, int* eventBase,
                int* errorBase);

}  // namespace tx::impl
