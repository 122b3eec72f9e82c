#include "aud/unix/PulseStream.h"

#include "aud/unix/PulseApi.h"
#include "aud/unix/PulseContext.h"
#include "aud/unix/PulseMainloop.h"

namespace aud {

namespace {

void streamStateTrampoline(pa_stream* s, void* userdata) {
  pulseCallback("Stream state callback",
                [&] { static_cast<PulseStream::StateCallback*>(userdata)->streamStateChanged(s); });
}

void streamReadTrampoline(pa_stream* s, size_t bytes, void* userdata) {
  pulseCallback("Stream read callback", [&] {
    static_cast<PulseStream::ReadCallback*>(userdata)->streamReadable(s, bytes);
  });
}

}  // namespace

PulseStream::PulseStream(PulseContext& context, const char* name, const pa_sample_spec& sampleSpec,
                         const pa_channel_map& channelMap, const PulseProplist& proplist)
    : context_(&context),
      stream_(pa_stream_new_with_proplist(context.get(), name, &sampleSpec, &channelMap,
                                          proplist.get())) {
  if (!stream_) context.throwError("pa_stream_new_with_proplist");
}

PulseStream::~PulseStream() {
  try {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // A stream whose context has gone cannot be disconnected: only released.
    if (!pulseStreamStateBad(pa_stream_get_state(stream_)) &&
        !pulseContextStateBad(pa_context_get_state(context_->get())))
      pulseCheck(pa_stream_disconnect(stream_), "pa_stream_disconnect");
    pa_stream_unref(stream_);
  } catch (plat::Exception&) {
    // Without the library there was no stream to release.
  }
}

void PulseStream::waitReady() {
  const int64_t deadline = context_->loop().waitDeadline();
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(stream_);
    if (pulseStreamStateBad(state))
      throw PulseException(plat::kFmt, "PulseAudio bad stream state %d", int(state));
    if (state == PA_STREAM_READY) return;
    context_->loop().waitStep(deadline);
  }
}

void PulseStream::cork(bool corked) {
  pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr);
  if (!op) context_->throwError("pa_stream_cork");
  pa_operation_unref(op);
}

void PulseStream::setStateCallback(StateCallback* callback) {
  if (callback)
    pa_stream_set_state_callback(stream_, streamStateTrampoline, callback);
  else
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
}

void PulseStream::setReadCallback(ReadCallback* callback) {
  if (callback)
    pa_stream_set_read_callback(stream_, streamReadTrampoline, callback);
  else
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
}

}  // namespace aud
