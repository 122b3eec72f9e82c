#pragma once

// The GSSAPI work in this process (as root in the root coprocess).

#include <map>
#include <memory>
#include <mutex>

#include "sso/GssAcceptorImpl.h"
#include "sso/GssContext.h"

namespace sso {

class GaiDirect : public GssAcceptorImpl {
 public:
  // The steps on the calling thread, for a caller that may wait (the
  // coprocess's server of "gss" requests); any thread.
  uint32_t newContext();
  void accept(uint32_t id, size_t length, const uint8_t* token, GssAcceptResult& result);
  // The cache is KerberosCacheName with $UID the user's uid. A FILE cache
  // is made under the user's file-system identity, and one that already
  // exists must be a regular file of the user, so that root never writes
  // or hands over a file someone else chose. Raises "saveDelegCreds: no
  // user", the account lookup's error, the library's errors, "Credential
  // cache %s is not the user's own file" or "chown(%s)".
  plat::String saveDelegCreds(uint32_t id);

  // The same steps on a worker thread, answered on the calling loop. A
  // context deleted while a step of it runs goes once the step ends. An
  // unknown id fails at once.
  std::unique_ptr<Request> beginNewContext(NewDone done) override;
  void deleteContext(uint32_t id) override;
  std::unique_ptr<Request> beginAccept(uint32_t id, size_t length, const uint8_t* token,
                                       std::shared_ptr<GssAcceptResult> result,
                                       std::function<void(std::exception_ptr)> done) override;
  std::unique_ptr<Request> beginSaveDelegCreds(uint32_t id, SaveDone done) override;

 private:
  // One context and the lock that keeps its steps one at a time.
  struct Entry {
    std::mutex busy;
    GssContext context;
  };
  // The context of id, held while a step uses it.
  std::shared_ptr<Entry> find(uint32_t id);
  uint32_t add(std::shared_ptr<Entry> entry);

  std::mutex lock_;  // guards contexts and nextId
  std::map<uint32_t, std::shared_ptr<Entry>> contexts;
  uint32_t nextId = 1;
};

}  // namespace sso
