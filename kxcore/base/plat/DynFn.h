#pragma once

// Run-time binding of optional system libraries, one function at a time, so
// that a missing library disables only the feature that needs it.
//
// Library text: entries separated by ','; an entry is a base name with an
// optional version list in brackets ("pam[0,1],pam" tries libpam.so.0,
// libpam.so.1, libpam.so), or a path containing '/'. Function text: one
// name, or several separated by ',' that are tried in order.

#include "plat/Exception.h"

namespace plat {

struct DynFn {
  void* function = nullptr;  // the looked-up address, null when not found
  void* library = nullptr;   // owned dlopen handle, null when none
};

// Tries every candidate file of libraries in order until one holds one of
// the functions. Never throws; failure leaves both fields null.
void DynFnOpen(DynFn& fn, const char* libraries, const char* functions);
// dlclose of the held library; handle and address become null.
void DynFnClose(DynFn& fn);
// A plain dlsym.
void* DynFnFind(void* library, const char* name);
// Closes a held library and dlopens path into handle.
bool DynFnOpenPath(void*& handle, const char* path);

// A bound function of type F (a function type), bound at construction and
// released at destruction. Callers keep one as a function-local static, so
// binding happens once, on first use, thread-safely:
//   static plat::DynFnBinding<decltype(::pipe2)> fn("c[6,7]", "pipe2");
//   if (auto* f = fn.get()) ...
template <typename F>
class DynFnBinding {
 public:
  DynFnBinding(const char* libraries, const char* functions)
      : libraries_(libraries), functions_(functions) {
    DynFnOpen(fn_, libraries, functions);
  }
  ~DynFnBinding() { DynFnClose(fn_); }
  DynFnBinding(const DynFnBinding&) = delete;
  DynFnBinding& operator=(const DynFnBinding&) = delete;

  // Null when the function was not found.
  F* get() const { return reinterpret_cast<F*>(fn_.function); }
  // Raises DynamicFnLoadFailed "Function %s not found in %s library".
  F* require() const {
    if (!fn_.function) throw DynamicFnLoadFailed(libraries_, functions_);
    return get();
  }
  const DynFn& binding() const { return fn_; }

 private:
  DynFn fn_;
  const char* libraries_;  // not owned; static
  const char* functions_;  // not owned; static
};

}  // namespace plat
