#pragma once

// Where the GSSAPI work of the acceptors runs: in this process
// (sso::GaiDirect) or in the root coprocess (sso::GaiIpc). Contexts are
// known by id.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/String.h"

namespace sso {

// What one accept step gives.
struct GssAcceptResult {
  std::vector<uint8_t> reply;  // the token to send back; empty: none
  bool complete = false;       // the context is established
  // Only when complete:
  plat::String principal;              // the viewer's principal
  plat::String user;                   // the local account it maps to
  uint32_t flags = 0;                  // GSSAPI context flags
  std::vector<std::string> errorMsgs;  // how the name was mapped
};

// Every step that can take long (the library's keytab and replay-cache
// files, the coprocess's answer) starts and answers later on the loop.
class GssAcceptorImpl {
 public:
  virtual ~GssAcceptorImpl() = default;

  // A step under way; destroying it drops its answer.
  class Request {
   public:
    virtual ~Request() = default;
  };
  // done gets the new id (ids are never reused in a process), or the
  // failure.
  using NewDone = std::function<void(uint32_t id, std::exception_ptr error)>;
  // done gets the cache's name, or the failure (the name then null).
  using SaveDone = std::function<void(plat::String name, std::exception_ptr error)>;

  // Each begin form copies what it needs; done runs from inside the call,
  // or later on the loop while the request lives.
  virtual std::unique_ptr<Request> beginNewContext(NewDone done) = 0;
  // Returns at once; an unknown id is ignored.
  virtual void deleteContext(uint32_t id) = 0;
  // One token into the context: result is filled anew when done runs
  // without an error.
  virtual std::unique_ptr<Request> beginAccept(uint32_t id, size_t length, const uint8_t* token,
                                               std::shared_ptr<GssAcceptResult> result,
                                               std::function<void(std::exception_ptr)> done) = 0;
  // Stores the context's delegated credentials for its local user.
  virtual std::unique_ptr<Request> beginSaveDelegCreds(uint32_t id, SaveDone done) = 0;
};

}  // namespace sso
