#include "aud/unix/PulseApi.h"

#include <stdarg.h>

#include "plat/LogSrc.h"

namespace aud {

namespace {

plat::LogSrc vlog("PulseApi");

}  // namespace

#define AUD_PULSE_DEFINE(name)                                                       \
  const plat::DynFnBinding<decltype(::name)>& dynFn_##name() {                       \
    static const plat::DynFnBinding<decltype(::name)> binding(kPulseLibrary, #name); \
    return binding;                                                                  \
  }
AUD_PULSE_FUNCTIONS(AUD_PULSE_DEFINE)
#undef AUD_PULSE_DEFINE

PulseException::PulseException() noexcept {
  setType("PulseException");
}

PulseException::PulseException(const char* text) noexcept : PulseException() {
  setMessage(text);
}

PulseException::PulseException(plat::FmtTag, const char* format, ...) noexcept : PulseException() {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
}

PulseError::PulseError(const char* operation, int code) noexcept : code_(code) {
  setType("PulseError");
  // The text must not need the library it reports on: a missing pa_strerror
  // gives a plain text.
  const char* text = nullptr;
  if (auto* strerror = dynFn_pa_strerror().get()) text = strerror(code);
  appendf("%s: %s (%d)", operation ? operation : "", text ? text : "Unknown error", code);
}

PulseCancelled::PulseCancelled() noexcept {
  setType("PulseCancelled");
  setMessage("PulseAudio operation cancelled");
}

bool pulseAvailable() {
  static const bool available = [] {
    using Accessor = const plat::DynFn& (*)();
    const Accessor table[] = {
#define AUD_PULSE_ENTRY(name) +[]() -> const plat::DynFn& { return dynFn_##name().binding(); },
        AUD_PULSE_FUNCTIONS(AUD_PULSE_ENTRY)
#undef AUD_PULSE_ENTRY
    };
    // In table order, binding nothing past the first that is missing; the
    // cookie loader is optional.
    for (Accessor accessor : table) {
      const plat::DynFn& fn = accessor();
      if (!fn.function && &fn != &dynFn_pa_context_load_cookie_from_file().binding()) return false;
    }
    return true;
  }();
  return available;
}

void pulseCallbackFailed(const char* what, const plat::Exception* e) noexcept {
  if (e)
    vlog.error("%s failed: %s", what, e->str());
  else
    vlog.error("%s failed", what);
}

void pulseCheck(int code, const char* name) {
  if (code == 0 || !vlog.admits(100)) return;
  PulseError e(name, code);
  vlog.debug("%s", e.message());
}

}  // namespace aud
