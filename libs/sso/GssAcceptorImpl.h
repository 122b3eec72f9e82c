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

class GssAcceptorImpl {
 public:
  virtual ~GssAcceptorImpl() = default;
  // A new context; ids are never reused in a process.
  virtual uint32_t newContext() = 0;
  // An unknown id is ignored.
  virtual void deleteContext(uint32_t id) = 0;
  // One token into the context; result is filled anew.
  virtual void accept(uint32_t id, size_t length, const uint8_t* token,
                      GssAcceptResult& result) = 0;
  // Stores the context's delegated credentials for its local user and
  // returns the cache's name.
  virtual plat::String saveDelegCreds(uint32_t id) = 0;

  // An accept step under way; destroying it drops its answer.
  class Request {
   public:
    virtual ~Request() = default;
  };
  // accept without blocking the loop (the token is copied as needed):
  // result is filled when done runs without an error. done runs from
  // inside this call, or later on the loop while the request lives. The
  // default calls accept at once.
  virtual std::unique_ptr<Request> beginAccept(uint32_t id, size_t length, const uint8_t* token,
                                               std::shared_ptr<GssAcceptResult> result,
                                               std::function<void(std::exception_ptr)> done);
  // saveDelegCreds without blocking the loop: done gets the cache's name,
  // or the failure (the name then null). done runs from inside this call,
  // or later on the loop while the request lives. The default calls
  // saveDelegCreds at once.
  using SaveDone = std::function<void(plat::String name, std::exception_ptr error)>;
  // newContext the same way: done gets the new id, or the failure.
  using NewDone = std::function<void(uint32_t id, std::exception_ptr error)>;
  virtual std::unique_ptr<Request> beginNewContext(NewDone done);
  virtual std::unique_ptr<Request> beginSaveDelegCreds(uint32_t id, SaveDone done);
};

}  // namespace sso
