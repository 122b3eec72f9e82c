#include "tx/impl/BoundQuery.h"

namespace tx::impl {

bool boundQuery(const plat::DynFnBinding<QueryExtensionFn>& query,
                const std::vector<const plat::DynFn*>& required, Display* dpy, int* eventBase,
                int* errorBase) {
  if (!query.get()) return false;
  for (const plat::DynFn* fn : required)
    if (!fn->function) return false;
  return query.get()(dpy, eventBase, errorBase);
}

}  // namespace tx::impl
