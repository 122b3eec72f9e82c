// zel_test_wlclient: a fullscreen Wayland window that shows a known picture
// and reports the input it gets, one line per event on stdout (flushed), for
// the tests of the wlroots agent.
//
//   zel_test_wlclient [pattern | solid:RRGGBB | FILE.ppm]
//
// Lines:
//   configured W H                 the compositor's size for the window
//   shown W H                      the first frame of that size is on screen
//   keymap SIZE terminated|unterminated
//   keyboard enter | keyboard leave
//   modifiers DEPRESSED LATCHED LOCKED GROUP
//   key NAME pressed|released      the keysym under the client's XKB state
//   pointer enter X Y | pointer leave
//   motion X Y
//   button CODE pressed|released X Y
//   axis AXIS VALUE | axis_discrete AXIS STEPS | axis_source S | axis_stop AXIS
//   frame                          end of a pointer event group
//   disconnected                   the compositor went away (exit 1)
// Positions are surface coordinates with two decimals.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "WlClientPattern.h"
#include "xdg-shell-client-protocol.h"

namespace {

// The format attribute has the compiler check each call's arguments against its format string, as
// it does for printf.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  putchar('\n');
  // A pipe makes stdout fully buffered, so without this flush a waiting test would see no line
  // until the buffer filled.
  fflush(stdout);
}

// Status 2 marks a setup failure, apart from the 1 that main returns after a disconnect. The
// message goes to stderr so that stdout carries only event lines.
[[noreturn]] void die(const char* what) {
  fprintf(stderr, "zel_test_wlclient: %s\n", what);
  exit(2);
}

// What to draw: the built-in pattern, one colour, or a picture placed at the
// top left on black.
struct Picture {
  enum Kind { Pattern, Solid, Image } kind = Pattern;
  uint32_t solid = 0;
  int width = 0, height = 0;
  // Filled for Image only, row by row from the top.
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, width * height

  uint32_t at(int x, int y) const {
    switch (kind) {
      case Pattern:
        return zeltest::wlPatternPixel(x, y);
      case Solid:
        return solid;
      case Image:
        // Only the upper bounds are checked, as makeBuffer's loops start at 0. In a 2 by 2 picture
        // (1, 1) reads index 3, while (2, 0) lies outside and is black.
        if (x < width && y < height) return pixels[size_t(y) * size_t(width) + size_t(x)];
        return 0;
    }
    return 0;
  }
};

// P6 with a maxval of 255.
bool readPpm(const char* path, Picture& picture) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  int maxval = 0;
  in >> magic;
  // Comments may stand between the header's fields. This skips blanks and whole '#' lines, and
  // leaves the stream at the next field.
  auto skipComments = [&in] {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
  };
  skipComments();
  in >> picture.width;
  skipComments();
  in >> picture.height;
  skipComments();
  in >> maxval;
  // One test covers all the reads above, since a failed extraction makes the later ones fail too.
  // The 16384 limit keeps the buffer below at 805306368 bytes or less.
  if (!in || magic != "P6" || maxval != 255 || picture.width <= 0 || picture.height <= 0 ||
      picture.width > 16384 || picture.height > 16384)
    return false;
  // Exactly one whitespace byte separates the maxval from the pixels. Skipping with std::ws could
  // swallow pixel bytes that happen to equal a blank or newline.
  in.get();
  size_t count = size_t(picture.width) * size_t(picture.height);
  std::vector<unsigned char> rgb(count * 3);
  // A file with too few pixel bytes fails here; bytes after the last pixel are ignored.
  if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return false;
  picture.pixels.resize(count);
  // Packs three bytes into one value: 0x12, 0x34, 0x56 become 0x00123456.
  for (size_t i = 0; i < count; i++)
    picture.pixels[i] =
        (uint32_t(rgb[i * 3]) << 16) | (uint32_t(rgb[i * 3 + 1]) << 8) | uint32_t(rgb[i * 3 + 2]);
  picture.kind = Picture::Image;
  return true;
}

// State shared by all the Wayland callbacks. The listeners are registered with null user data, so
// the callbacks reach it through the one global below. They run inside main's roundtrip and
// dispatch calls, on the same thread, so nothing is locked.
struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  wl_buffer* buffer = nullptr;

  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  Picture picture;
  // Zero means the compositor leaves that dimension to the client.
  int pendingWidth = 0, pendingHeight = 0;  // from the last toplevel configure
  int width = 0, height = 0;                // of the attached buffer
  // Cleared by draw and set by the first frame callback after it, which limits "shown" to one line
  // per drawn buffer.
  bool shownSaid = false;
  // Button events carry no position, so the last one from enter or motion is kept to print with
  // them.
  double pointerX = 0, pointerY = 0;
};

Client client;

// --- drawing

void bufferRelease(void*, wl_buffer* buffer) {
  // A buffer replaced by a newer one is dropped once the compositor is done.
  if (buffer != client.buffer) wl_buffer_destroy(buffer);
}
const wl_buffer_listener kBufferListener = {bufferRelease};

// Returns a new buffer filled from client.picture, in memory shared with the compositor. Rows have
// no padding: 1024 by 768 gives a stride of 4096 and a size of 3145728 bytes. Any system call
// failure ends the program.
wl_buffer* makeBuffer(int width, int height) {
  size_t stride = size_t(width) * 4;
  size_t size = stride * size_t(height);
  int fd = memfd_create("zel_test_wlclient", MFD_CLOEXEC);
  if (fd < 0) die("memfd_create failed");
  // A new memfd is empty. It must get its size before the pixels are written, because touching a
  // mapping beyond the end of its file raises SIGBUS.
  if (ftruncate(fd, off_t(size)) < 0) die("ftruncate failed");
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) die("mmap failed");
  uint32_t* pixels = static_cast<uint32_t*>(map);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      pixels[size_t(y) * size_t(width) + size_t(x)] = 0xff000000u | client.picture.at(x, y);
  // Drops only this process's view; the pixels stay in the memfd, which the pool hands to the
  // compositor.
  munmap(map, size);
  wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, int32_t(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, int32_t(stride), WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, so the pool object can go at once. The descriptor
  // can be closed too, as libwayland duplicated it when the request was queued.
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(buffer, &kBufferListener, nullptr);
  return buffer;
}

void frameDone(void*, wl_callback* callback, uint32_t) {
  // A frame callback fires once, so its proxy is of no use after this.
  wl_callback_destroy(callback);
  if (!client.shownSaid) {
    client.shownSaid = true;
    say("shown %d %d", client.width, client.height);
  }
}
const wl_callback_listener kFrameListener = {frameDone};

void draw(int width, int height) {
  wl_buffer* old = client.buffer;
  client.buffer = makeBuffer(width, height);
  // Kept for frameDone to print and for xdgSurfaceConfigure to compare with the next size.
  client.width = width;
  client.height = height;
  client.shownSaid = false;
  wl_surface_attach(client.surface, client.buffer, 0, 0);
  // This request needs wl_surface version 4, which the surface inherits from the wl_compositor
  // bound in registryGlobal.
  wl_surface_damage_buffer(client.surface, 0, 0, width, height);
  // The frame request is part of the pending surface state, so it must come before the commit to
  // be tied to this buffer.
  wl_callback_add_listener(wl_surface_frame(client.surface), &kFrameListener, nullptr);
  wl_surface_commit(client.surface);
  // Still held by the compositor until its release event.
  (void)old;
}

// --- shell

void wmBasePing(void*, xdg_wm_base* base, uint32_t serial) {
  // Echoes the serial to show that the client is alive; a compositor may treat a silent one as
  // hung.
  xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBaseListener = {wmBasePing};

// Ends a configure sequence: toplevelConfigure has already stored the size when this runs. The ack
// must precede the commit that answers it, which both branches below make.
void xdgSurfaceConfigure(void*, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  // Each dimension falls back separately, so 0 by 0 becomes 640 by 480 and 800 by 0 becomes 800 by
  // 480.
  int width = client.pendingWidth > 0 ? client.pendingWidth : 640;
  int height = client.pendingHeight > 0 ? client.pendingHeight : 480;
  if (!client.buffer || width != client.width || height != client.height) {
    draw(width, height);
  } else {
    // Same size, for instance when only the window's states changed: the commit applies the ack,
    // with no new buffer and no second "shown" line.
    wl_surface_commit(client.surface);
  }
}
const xdg_surface_listener kXdgSurfaceListener = {xdgSurfaceConfigure};

void toplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  // Prints the size as sent, before any fallback, so "configured 0 0" can be followed by "shown
  // 640 480".
  say("configured %d %d", width, height);
  client.pendingWidth = width;
  client.pendingHeight = height;
}
// Close requests are ignored; the client runs until the connection ends.
void toplevelClose(void*, xdg_toplevel*) {}
xdg_toplevel_listener toplevelListener() {
  xdg_toplevel_listener l;
  // Zeroing first leaves null any member for an event newer than this code knows. Those events are
  // not sent, as xdg_wm_base is bound at version 1.
  memset(&l, 0, sizeof l);
  l.configure = toplevelConfigure;
  l.close = toplevelClose;
  return l;
}
const xdg_toplevel_listener kToplevelListener = toplevelListener();

// --- keyboard

void keyboardKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  // The size test also protects the text[size - 1] read below. The descriptor belongs to this
  // handler, so every path closes it.
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
    close(fd);
    say("keymap %u unusable", size);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping outlives the descriptor.
  close(fd);
  if (map == MAP_FAILED) {
    say("keymap %u unmappable", size);
    return;
  }
  const char* text = static_cast<const char*>(map);
  // Looks at the last byte of the announced size: "abc" plus NUL sent with size 4 is terminated,
  // with size 3 it is not. The strnlen below keeps the parser inside the mapping in both cases.
  bool terminated = text[size - 1] == '\0';
  // The text need not end in NUL here: tests look for keymaps that lack it.
  xkb_keymap* keymap =
      xkb_keymap_new_from_buffer(client.xkb, text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(map, size);
  // On a failure the previous keymap and state stay in use.
  if (!keymap) {
    say("keymap %u unparsable", size);
    return;
  }
  // The new state starts with no modifiers set, until the next modifiers event fills it in.
  if (client.state) xkb_state_unref(client.state);
  if (client.keymap) xkb_keymap_unref(client.keymap);
  client.keymap = keymap;
  client.state = xkb_state_new(keymap);
  say("keymap %u %s", size, terminated ? "terminated" : "unterminated");
}

void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
  say("keyboard enter");
}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {
  say("keyboard leave");
}

void keyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  const char* how = state == WL_KEYBOARD_KEY_STATE_PRESSED ? "pressed" : "released";
  // Printed when a key arrives before any usable keymap.
  char name[64] = "none";
  if (client.state) {
    // Wayland sends evdev codes and XKB keycodes are 8 higher: evdev 30 is looked up as 38. The
    // lookup leaves the state alone; only keyboardModifiers updates it.
    xkb_keysym_t sym = xkb_state_key_get_one_sym(client.state, key + 8);
    if (xkb_keysym_get_name(sym, name, sizeof name) < 0) snprintf(name, sizeof name, "0x%x", sym);
  }
  say("key %s %s", name, how);
}

void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                       uint32_t locked, uint32_t group) {
  // Wayland sends one effective group, passed here as the locked layout with the depressed and
  // latched layouts at 0. Later key names depend on this update.
  if (client.state) xkb_state_update_mask(client.state, depressed, latched, locked, 0, 0, group);
  say("modifiers %u %u %u %u", depressed, latched, locked, group);
}

// Empty but needed: seats from version 4 on send this event, and libwayland aborts on an event
// whose listener entry is null.
void keyboardRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

wl_keyboard_listener keyboardListener() {
  wl_keyboard_listener l;
  memset(&l, 0, sizeof l);
  l.keymap = keyboardKeymap;
  l.enter = keyboardEnter;
  l.leave = keyboardLeave;
  l.key = keyboardKey;
  l.modifiers = keyboardModifiers;
  l.repeat_info = keyboardRepeatInfo;
  return l;
}
const wl_keyboard_listener kKeyboardListener = keyboardListener();

// --- pointer

void pointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  // Fixed-point values have 8 fractional bits: a raw 2688 is 10.5 and prints as 10.50.
  client.pointerX = wl_fixed_to_double(x);
  client.pointerY = wl_fixed_to_double(y);
  say("pointer enter %.2f %.2f", client.pointerX, client.pointerY);
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {
  say("pointer leave");
}
void pointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  client.pointerX = wl_fixed_to_double(x);
  client.pointerY = wl_fixed_to_double(y);
  say("motion %.2f %.2f", client.pointerX, client.pointerY);
}
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  say("button %u %s %.2f %.2f", button,
      state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released", client.pointerX,
      client.pointerY);
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  say("axis %u %.2f", axis, wl_fixed_to_double(value));
}
void pointerFrame(void*, wl_pointer*) {
  say("frame");
}
void pointerAxisSource(void*, wl_pointer*, uint32_t source) {
  say("axis_source %u", source);
}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t axis) {
  say("axis_stop %u", axis);
}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t steps) {
  say("axis_discrete %u %d", axis, steps);
}

wl_pointer_listener pointerListener() {
  wl_pointer_listener l;
  // Events added after seat version 5 stay null here, which holds only while registryGlobal binds
  // the seat at 5 or lower.
  memset(&l, 0, sizeof l);
  l.enter = pointerEnter;
  l.leave = pointerLeave;
  l.motion = pointerMotion;
  l.button = pointerButton;
  l.axis = pointerAxis;
  l.frame = pointerFrame;
  l.axis_source = pointerAxisSource;
  l.axis_stop = pointerAxisStop;
  l.axis_discrete = pointerAxisDiscrete;
  return l;
}
const wl_pointer_listener kPointerListener = pointerListener();

// --- seat and registry

void seatCapabilities(void*, wl_seat* seat, uint32_t caps) {
  // The event gives the full current set, not a change, and can come again as devices appear or
  // vanish. Comparing it with the objects held avoids a second keyboard or pointer, which would
  // print every event twice.
  bool wantKeyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  bool wantPointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (wantKeyboard && !client.keyboard) {
    client.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(client.keyboard, &kKeyboardListener, nullptr);
  } else if (!wantKeyboard && client.keyboard) {
    wl_keyboard_release(client.keyboard);
    client.keyboard = nullptr;
  }
  if (wantPointer && !client.pointer) {
    client.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(client.pointer, &kPointerListener, nullptr);
  } else if (!wantPointer && client.pointer) {
    wl_pointer_release(client.pointer);
    client.pointer = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

void registryGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t version) {
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    client.compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    client.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && !client.seat) {
    // Version 5 has the pointer's frame and discrete axis events.
    client.seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    // Added before control returns to the dispatcher, so the seat's first capabilities event finds
    // its handler.
    wl_seat_add_listener(client.seat, &kSeatListener, nullptr);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    client.wmBase =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(client.wmBase, &kWmBaseListener, nullptr);
  }
}
void registryGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) die("usage: zel_test_wlclient [pattern | solid:RRGGBB | FILE.ppm]");
  const char* what = argc > 1 ? argv[1] : "pattern";
  if (strncmp(what, "solid:", 6) == 0) {
    char* end = nullptr;
    client.picture.kind = Picture::Solid;
    // The mask keeps the low 24 bits, so "solid:1ff8000" gives ff8000.
    client.picture.solid = uint32_t(strtoul(what + 6, &end, 16)) & 0xffffff;
    // Rejects an empty number as well as trailing characters, such as "solid:12zz".
    if (!end || *end || end == what + 6) die("bad colour");
  } else if (strcmp(what, "pattern") != 0) {
    // Any other word is taken as a path, so a file named "pattern" has to be given as "./pattern".
    if (!readPpm(what, client.picture)) die("cannot read the picture (P6, maxval 255)");
  }

  // Must exist before events are dispatched, since keyboardKeymap parses with it.
  client.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!client.xkb) die("xkb_context_new failed");
  // Null selects the display named by WAYLAND_DISPLAY, or wayland-0 if that is unset.
  client.display = wl_display_connect(nullptr);
  if (!client.display) die("cannot connect to the compositor");
  wl_registry* registry = wl_display_get_registry(client.display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  // Waits until the compositor has announced its globals, so the pointers tested next are filled
  // in. A seat is not demanded: without one the window still shows its picture.
  wl_display_roundtrip(client.display);
  if (!client.compositor || !client.shm || !client.wmBase)
    die("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");

  client.surface = wl_compositor_create_surface(client.compositor);
  client.xdgSurface = xdg_wm_base_get_xdg_surface(client.wmBase, client.surface);
  xdg_surface_add_listener(client.xdgSurface, &kXdgSurfaceListener, nullptr);
  client.toplevel = xdg_surface_get_toplevel(client.xdgSurface);
  xdg_toplevel_add_listener(client.toplevel, &kToplevelListener, nullptr);
  xdg_toplevel_set_title(client.toplevel, "zel_test_wlclient");
  xdg_toplevel_set_app_id(client.toplevel, "zel_test_wlclient");
  xdg_toplevel_set_fullscreen(client.toplevel, nullptr);
  // xdg-shell wants a first commit without a buffer; it asks for the first configure, and only
  // that event's handler draws.
  wl_surface_commit(client.surface);

  // Each call flushes queued requests, waits for events and runs their handlers. It returns -1
  // once the connection has failed.
  while (wl_display_dispatch(client.display) != -1) {
  }
  say("disconnected");
  return 1;
}
