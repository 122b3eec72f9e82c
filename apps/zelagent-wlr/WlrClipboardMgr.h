#pragma once

// Clipboard text between the viewers and a wlroots compositor, through the
// data-control device of the seat: the server's text becomes the desktop's
// clipboard and primary selection; a new desktop selection is read and,
// after a short settling delay, handed to the callback.

#include <wayland-client.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "plat/DeleteGuard.h"
#include "plat/Timer.h"

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace plat {
class IntParameter;
}

namespace wlr {

class WlrClipboardMgr : public plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void clipboardText(const char* text, int length) = 0;
  };

  // Takes the bound manager (version 2), destroyed with this. display,
  // callback (may be null): not owned; outlive this.
  WlrClipboardMgr(wl_display* display, zwlr_data_control_manager_v1* manager, Callback* callback);
  ~WlrClipboardMgr() override;
  WlrClipboardMgr(const WlrClipboardMgr&) = delete;
  WlrClipboardMgr& operator=(const WlrClipboardMgr&) = delete;

  // Makes the seat's data-control device. seat: not owned; outlives this.
  void setSeat(wl_seat* seat);
  // The server's text, offered as both selections; the same text again
  // changes nothing.
  void setText(const char* text, int length);

  // MaxClipboardSizeWlr: most bytes taken of a desktop selection; 0 no limit.
  static plat::IntParameter& maxClipboardSize();

  // The longest a desktop selection is read for.
  static constexpr int kReadTimeoutMs = 100;
  static constexpr int kSettleMs = 500;

 private:
  class SendJob;
  struct Source {
    zwlr_data_control_source_v1* source = nullptr;  // owned
    WlrClipboardMgr* owner = nullptr;
  };

  bool handleTimeout(plat::Timer* timer) override;

  static void deviceDataOffer(void* data, zwlr_data_control_device_v1* device,
                              zwlr_data_control_offer_v1* offer);
  static void deviceSelection(void* data, zwlr_data_control_device_v1* device,
                              zwlr_data_control_offer_v1* offer);
  static void deviceFinished(void* data, zwlr_data_control_device_v1* device);
  static void sourceSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType,
                         int32_t fd);
  static void sourceCancelled(void* data, zwlr_data_control_source_v1* source);

  void offerSelection(std::unique_ptr<Source>& slot, bool primary);
  void readOffer(zwlr_data_control_offer_v1* offer);
  // False when this was destroyed during the read.
  bool readOne(zwlr_data_control_offer_v1* offer);
  void send(int fd);
  void destroyDevice();
  // Writes what the pipes of the pending jobs take now; drops finished ones.
  void serveJobs();

  wl_display* display_;                            // not owned
  zwlr_data_control_manager_v1* manager_;          // owned
  zwlr_data_control_device_v1* device_ = nullptr;  // owned; made for the seat
  std::unique_ptr<Source> clipboard_, primary_;    // our current sources
  std::list<std::unique_ptr<SendJob>> jobs_;       // text still being written
  std::string serverText_;                         // last text from the server
  bool haveServerText_ = false;
  std::string desktopText_;  // last text from the desktop
  Callback* callback_;       // not owned
  plat::Timer settleTimer_;
  plat::Timer sweepTimer_;  // drops finished send jobs
  // A round trip inside an event may run the handler that destroys this.
  plat::DeleteGuard deleteGuard_;
  bool reading_ = false;
  zwlr_data_control_offer_v1* pendingOffer_ = nullptr;      // owned; came while reading
  std::vector<zwlr_data_control_offer_v1*> unnamedOffers_;  // owned; no selection named them yet
};

}  // namespace wlr
