#pragma once

// One GSSAPI acceptor context: takes the viewer's tokens, maps the
// authenticated principal to a local account and copies delegated
// credentials into a Kerberos credential cache.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/String.h"
#include "sso/GssApi.h"

namespace sso {

class GssContext {
 public:
  // Binds the library (GssApi's failures propagate).
  GssContext();
  ~GssContext();
  GssContext(const GssContext&) = delete;
  GssContext& operator=(const GssContext&) = delete;

  // One token; reply receives the token to send back (empty: none). True
  // once the context is established. Library errors raise GssApi::Error; a
  // mechanism other than Kerberos 5 raises "Token OID not negotiated".
  bool acceptToken(size_t length, const uint8_t* token, std::vector<uint8_t>& reply);

  // The local account of the established context's principal (principal
  // receives its text; messages the reasons of every fall-back). Never
  // fails once the principal is known: it falls back to the principal.
  plat::String localUserName(plat::String& principal, std::vector<std::string>& messages);

  // Copies the delegated credentials into the cache named (null: the
  // default cache). Raises Krb5Error or GssApi::Error.
  void storeDelegatedCreds(const char* cacheName);

  uint32_t flags() const { return flags_; }
  bool hasDelegatedCreds() const { return delegCred_ != GSS_C_NO_CREDENTIAL; }
  // Null until localUserName ran.
  const char* userName() const { return user_.get(); }

 private:
  void releaseStepOutputs();

  GssApi api_;
  OM_uint32 minor_ = 0;
  gss_cred_id_t delegCred_ = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  gss_buffer_desc output_ = GSS_C_EMPTY_BUFFER;
  gss_name_t client_ = GSS_C_NO_NAME;
  OM_uint32 flags_ = 0;
  OM_uint32 time_ = 0;
  plat::String user_;
};

}  // namespace sso
