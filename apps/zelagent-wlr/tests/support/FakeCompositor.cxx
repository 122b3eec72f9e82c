/*
 * Runs a small Wayland server whose answers to screencopy requests are set by fixed options. The
 * constructor creates the socket and globals, then starts a thread for the event loop. There a
 * client's bind leads to capture, which describes a buffer, then to frameCopy, which fills it, and
 * finally to frameGone. The test's thread reads atomic counters and wakes the loop through an
 * eventfd. The destructor joins the thread before it frees what the loop uses.
 */
#include "FakeCompositor.h"

#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-server.h>

#include <chrono>
#include <thread>

#include "TempDir.h"
#include "wlr-screencopy-unstable-v1-server-protocol.h"

namespace zeltest {

// libwayland hands this object back to the static callbacks as a plain pointer, so its address
// must not change while the display lives.
struct FakeCompositor::Impl {
  FakeCompositorOptions options;
  TempDir dir{"zel-fakewl"};
  // Stays empty until set-up has succeeded; ok() tests just this.
  std::string display;
  wl_display* wl = nullptr;
  std::thread thread;
  std::atomic<int> created{0}, destroyed{0}, copies{0};
  wl_global* output = nullptr;
  int wakeFd = -1;  // the test's requests to the compositor's thread
  wl_event_source* wakeSource = nullptr;
  std::atomic<bool> outputRemoved{false};

  // Runs on the loop's thread. The read resets the eventfd, which would otherwise stay readable
  // and call this again and again. The flag is set last because removeOutput() takes it as proof
  // that the global is gone.
  static int wake(int fd, uint32_t, void* data) {
    uint64_t n;
    if (read(fd, &n, sizeof(n)) != sizeof(n)) return 0;
    Impl* self = static_cast<Impl*>(data);
    if (self->output) wl_global_destroy(self->output);
    self->output = nullptr;
    self->outputRemoved = true;
    return 0;
  }

  static void frameCopy(wl_client*, wl_resource* resource, wl_resource* buffer) {
    Impl* self = static_cast<Impl*>(wl_resource_get_user_data(resource));
    wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
    const FakeCompositorOptions& o = self->options;
    // Leaves before the count, so copies() tells only of answered copies.
    if (o.neverCopy) return;
    // Null for a buffer that is not wl_shm: nothing is written then, but the copy is still counted
    // and answered.
    if (shm) {
      wl_shm_buffer_begin_access(shm);
      auto* data = static_cast<uint8_t*>(wl_shm_buffer_get_data(shm));
      const int32_t stride = wl_shm_buffer_get_stride(shm);
      // With height 48 and yInvert, memory row 0 gets 47 and row 47 gets 0. The whole stride is
      // filled, any padding included.
      for (uint32_t r = 0; r < o.height; r++)
        memset(data + size_t(r) * size_t(stride),
               int((o.yInvert ? o.height - 1 - r : r) % 256), size_t(stride));
      wl_shm_buffer_end_access(shm);
    }
    // Counted before the events go out, so a test that has seen "ready" finds its copy in the
    // count.
    self->copies++;
    zwlr_screencopy_frame_v1_send_flags(resource,
                                        o.yInvert ? ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT : 0);
    zwlr_screencopy_frame_v1_send_ready(resource, 0, 0, 0);
  }
  static void frameDestroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
  static void frameCopyWithDamage(wl_client* c, wl_resource* r, wl_resource* b) {
    frameCopy(c, r, b);
  }
  // The resource's destructor: it runs for a client's destroy request and also when the client
  // disconnects, so both raise the count.
  static void frameGone(wl_resource* resource) {
    static_cast<Impl*>(wl_resource_get_user_data(resource))->destroyed++;
  }

  static void capture(wl_client* client, wl_resource* manager, uint32_t id, int32_t,
                      wl_resource*) {
    static const struct zwlr_screencopy_frame_v1_interface frameImpl = {
        frameCopy, frameDestroy, frameCopyWithDamage};
    Impl* self = static_cast<Impl*>(wl_resource_get_user_data(manager));
    wl_resource* frame = wl_resource_create(client, &zwlr_screencopy_frame_v1_interface,
                                            wl_resource_get_version(manager), id);
    wl_resource_set_implementation(frame, &frameImpl, self, frameGone);
    self->created++;
    const FakeCompositorOptions& o = self->options;
    // The stride is four bytes a pixel whatever the format: width 64 announces 256.
    zwlr_screencopy_frame_v1_send_buffer(frame, o.format, o.width, o.height, o.width * 4);
  }
  // The region is ignored; the frame has the full size from the options.
  static void captureRegion(wl_client* c, wl_resource* m, uint32_t id, int32_t cursor,
                            wl_resource* output, int32_t, int32_t, int32_t, int32_t) {
    capture(c, m, id, cursor, output);
  }
  static void managerDestroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

  static void bindScreencopy(wl_client* client, void* data, uint32_t version, uint32_t id) {
    static const struct zwlr_screencopy_manager_v1_interface impl = {capture, captureRegion,
                                                                     managerDestroy};
    wl_resource* r = wl_resource_create(client, &zwlr_screencopy_manager_v1_interface,
                                        int(version), id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
  }
  // wl_output and wl_seat: objects without requests the agent uses.
  static void bindPlain(wl_client* client, void* data, uint32_t version, uint32_t id) {
    // The global's data is the interface itself, which lets one function serve both wl_output and
    // wl_seat.
    const wl_interface* iface = static_cast<const wl_interface*>(data);
    wl_resource* r = wl_resource_create(client, iface, int(version), id);
    wl_resource_set_implementation(r, nullptr, nullptr, nullptr);
  }
};

FakeCompositor::FakeCompositor(const FakeCompositorOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  // An early return leaves `display` empty and the thread not started; the destructor checks for
  // each part before it ends it.
  if (impl_->dir.path().empty()) return;
  impl_->wl = wl_display_create();
  // The socket's name is the runtime directory's business: a full path.
  const std::string socket = impl_->dir / "wayland-fake";
  if (wl_display_add_socket(impl_->wl, socket.c_str()) != 0) return;
  wl_display_init_shm(impl_->wl);
  impl_->output = wl_global_create(impl_->wl, &wl_output_interface, 1,
                                   (void*)&wl_output_interface, Impl::bindPlain);
  impl_->wakeFd = eventfd(0, EFD_CLOEXEC);
  impl_->wakeSource = wl_event_loop_add_fd(wl_display_get_event_loop(impl_->wl), impl_->wakeFd,
                                           WL_EVENT_READABLE, Impl::wake, impl_.get());
  wl_global_create(impl_->wl, &wl_seat_interface, 7, (void*)&wl_seat_interface, Impl::bindPlain);
  wl_global_create(impl_->wl, &zwlr_screencopy_manager_v1_interface, 1, impl_.get(),
                   Impl::bindScreencopy);
  impl_->display = "wayland-fake";
  // Started last, so the globals are in place before the loop serves a client.
  impl_->thread = std::thread([wl = impl_->wl] { wl_display_run(wl); });
}

FakeCompositor::~FakeCompositor() {
  if (impl_->thread.joinable()) {
    wl_display_terminate(impl_->wl);
    impl_->thread.join();
  }
  if (impl_->wakeSource) wl_event_source_remove(impl_->wakeSource);
  if (impl_->wl) {
    // This runs frameGone for frames still open, which needs Impl; impl_ is freed only after this
    // body.
    wl_display_destroy_clients(impl_->wl);
    wl_display_destroy(impl_->wl);
  }
  if (impl_->wakeFd >= 0) close(impl_->wakeFd);
}

void FakeCompositor::removeOutput() {
  const uint64_t one = 1;
  // After a failed set-up wakeFd is -1, so the write fails and the call returns without waiting.
  if (write(impl_->wakeFd, &one, sizeof(one)) != sizeof(one)) return;
  while (!impl_->outputRemoved)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool FakeCompositor::ok() const {
  return !impl_->display.empty();
}
const std::string& FakeCompositor::runtimeDir() const {
  return impl_->dir.path();
}
const std::string& FakeCompositor::display() const {
  return impl_->display;
}
int FakeCompositor::framesCreated() const {
  return impl_->created;
}
int FakeCompositor::framesDestroyed() const {
  return impl_->destroyed;
}
int FakeCompositor::copies() const {
  return impl_->copies;
}

}  // namespace zeltest
