#pragma once

// The PulseAudio client library, bound at run time: it is not linked, so the
// programs start where it is missing and only audio capture is lost. Every
// function has an accessor (dynFn_<name>) to its process-wide binding, made
// on first use, and a wrapper aud::<name> with the library's own signature
// that raises plat::DynamicFnLoadFailed when the function is missing. The
// wrappers are references to functions, so a call inside namespace aud never
// reaches the library's own declarations through argument-dependent lookup.

#include <pulse/pulseaudio.h>

#include "plat/DynFn.h"
#include "plat/Exception.h"

namespace aud {

inline constexpr const char* kPulseLibrary = "pulse[0]";

// The failures of the PulseAudio layer.
class PulseException : public plat::Exception {
 public:
  explicit PulseException(const char* text) noexcept;
  PulseException(plat::FmtTag, const char* format, ...) noexcept
      __attribute__((format(printf, 3, 4)));

 protected:
  PulseException() noexcept;
};

// "%s: %s (%d)": the operation, the library's text for code, and code.
class PulseError : public PulseException {
 public:
  PulseError(const char* operation, int code) noexcept;
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// "PulseAudio operation cancelled".
class PulseCancelled : public PulseException {
 public:
  PulseCancelled() noexcept;
};

// Whether every function but pa_context_load_cookie_from_file can be bound;
// found once per process.
bool pulseAvailable();

// A result not worth failing on: a non-zero code is logged at debug level
// with the text of a PulseError for name.
void pulseCheck(int code, const char* name);

// Logs "<what> failed" with the exception's text, when there is one.
void pulseCallbackFailed(const char* what, const plat::Exception* e) noexcept;

// Runs fn for a callback of the library: nothing may unwind through it, so a
// failure is only logged.
template <typename Fn>
void pulseCallback(const char* what, Fn fn) noexcept {
  try {
    fn();
  } catch (plat::Exception& e) {
    pulseCallbackFailed(what, &e);
  } catch (...) {
    pulseCallbackFailed(what, nullptr);
  }
}

namespace impl {

template <typename F>
struct PulseCall;

template <typename R, typename... A>
struct PulseCall<R(A...)> {
  template <const plat::DynFnBinding<R(A...)>& (*Accessor)()>
  static R call(A... args) {
    return Accessor().require()(args...);
  }
};

}  // namespace impl

#define AUD_PULSE_FUNCTIONS(X)           \
  X(pa_get_library_version)              \
  X(pa_strerror)                         \
  X(pa_context_new_with_proplist)        \
  X(pa_context_unref)                    \
  X(pa_context_set_state_callback)       \
  X(pa_context_set_event_callback)       \
  X(pa_context_errno)                    \
  X(pa_context_get_state)                \
  X(pa_context_connect)                  \
  X(pa_context_disconnect)               \
  X(pa_context_get_server)               \
  X(pa_context_load_cookie_from_file)    \
  X(pa_context_get_sink_info_by_name)    \
  X(pa_context_get_sink_info_by_index)   \
  X(pa_context_get_source_info_by_name)  \
  X(pa_context_get_source_info_by_index) \
  X(pa_context_get_server_info)          \
  X(pa_context_get_sink_input_info)      \
  X(pa_context_set_sink_input_volume)    \
  X(pa_context_set_sink_input_mute)      \
  X(pa_context_subscribe)                \
  X(pa_context_set_subscribe_callback)   \
  X(pa_proplist_new)                     \
  X(pa_proplist_free)                    \
  X(pa_proplist_sets)                    \
  X(pa_proplist_gets)                    \
  X(pa_stream_new_with_proplist)         \
  X(pa_stream_unref)                     \
  X(pa_stream_get_state)                 \
  X(pa_stream_get_context)               \
  X(pa_stream_get_index)                 \
  X(pa_stream_connect_playback)          \
  X(pa_stream_connect_record)            \
  X(pa_stream_disconnect)                \
  X(pa_stream_write)                     \
  X(pa_stream_peek)                      \
  X(pa_stream_drop)                      \
  X(pa_stream_writable_size)             \
  X(pa_stream_set_state_callback)        \
  X(pa_stream_set_read_callback)         \
  X(pa_stream_set_event_callback)        \
  X(pa_stream_set_underflow_callback)    \
  X(pa_stream_cork)                      \
  X(pa_stream_get_time)                  \
  X(pa_stream_get_latency)               \
  X(pa_stream_get_timing_info)           \
  X(pa_operation_unref)                  \
  X(pa_operation_cancel)                 \
  X(pa_operation_get_state)              \
  X(pa_cvolume_equal)                    \
  X(pa_cvolume_avg)                      \
  X(pa_sw_cvolume_multiply)              \
  X(pa_sw_cvolume_divide)

#define AUD_PULSE_DECLARE(name)                               \
  const plat::DynFnBinding<decltype(::name)>& dynFn_##name(); \
  inline constexpr auto& name = impl::PulseCall<decltype(::name)>::call<&dynFn_##name>;
AUD_PULSE_FUNCTIONS(AUD_PULSE_DECLARE)
#undef AUD_PULSE_DECLARE

}  // namespace aud
