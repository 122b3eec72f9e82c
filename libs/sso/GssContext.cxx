#include "sso/GssContext.h"

#include <cstring>

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"

namespace sso {

namespace {

plat::LogSrc vlog("GssApi");

plat::BoolParameter lookupLocalName("GssLookupLocalName",
                                    "Whether to attempt to map GSSAPI principal to local account "
                                    "name",
                                    true, true);

// The two object identifiers of the Kerberos 5 mechanism: the standard one
// and the one an old Windows release sent.
const uint8_t kKrb5Oid[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
const uint8_t kKrb5OldOid[9] = {0x2a, 0x86, 0x48, 0x82, 0xf7, 0x12, 0x01, 0x02, 0x02};

bool isKrb5(gss_OID oid) {
  return oid->length == 9 &&
         (!memcmp(oid->elements, kKrb5Oid, 9) || !memcmp(oid->elements, kKrb5OldOid, 9));
}

// Frees a Kerberos context and principal on every path.
struct Krb5Scope {
  explicit Krb5Scope(GssApi& api) : api(api) {}
  ~Krb5Scope() {
    if (cache) api.krb5_cc_close(ctx, cache);
    if (principal) api.krb5_free_principal(ctx, principal);
    if (ctx) api.krb5_free_context(ctx);
  }
  void init() {
    krb5_error_code code = api.krb5_init_context(&ctx);
    if (code) {
      ctx = nullptr;
      throw Krb5Error("init_context", "", code);
    }
  }
  void fail(const char* operation, krb5_error_code code) {
    throw Krb5Error(operation, api.krb5ErrorText(ctx, code).str(), code);
  }
  GssApi& api;
  krb5_context ctx = nullptr;
  krb5_principal principal = nullptr;
  krb5_ccache cache = nullptr;
};

}  // namespace

GssContext::GssContext() = default;

GssContext::~GssContext() {
  OM_uint32 minor = 0;
  try {
    if (ctx_ != GSS_C_NO_CONTEXT) api_.gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
    releaseStepOutputs();
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
  }
}

void GssContext::releaseStepOutputs() {
  OM_uint32 minor = 0;
  if (delegCred_ != GSS_C_NO_CREDENTIAL) api_.gss_release_cred(&minor, &delegCred_);
  delegCred_ = GSS_C_NO_CREDENTIAL;
  if (output_.value) api_.gss_release_buffer(&minor, &output_);
  output_ = GSS_C_EMPTY_BUFFER;
  if (client_ != GSS_C_NO_NAME) api_.gss_release_name(&minor, &client_);
  client_ = GSS_C_NO_NAME;
}

bool GssContext::acceptToken(size_t length, const uint8_t* token, std::vector<uint8_t>& reply) {
  releaseStepOutputs();
  gss_buffer_desc input;
  input.length = length;
  input.value = const_cast<uint8_t*>(token);
  gss_OID mech = GSS_C_NO_OID;
  OM_uint32 major = api_.gss_accept_sec_context(&minor_, &ctx_, GSS_C_NO_CREDENTIAL, &input,
                                                GSS_C_NO_CHANNEL_BINDINGS, &client_, &mech,
                                                &output_, &flags_, &time_, &delegCred_);
  OM_uint32 status = api_.check("accept_sec_context", major, minor_);
  if (status == 0 && mech != GSS_C_NO_OID && !isKrb5(mech))
    throw plat::Exception("Token OID not negotiated");
  const uint8_t* out = static_cast<const uint8_t*>(output_.value);
  reply.assign(out, out + (out ? output_.length : 0));
  return status == 0;
}

plat::String GssContext::localUserName(plat::String& principal,
                                       std::vector<std::string>& messages) {
  OM_uint32 minor = 0;
  gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
  api_.check("display_name", api_.gss_display_name(&minor, client_, &name, nullptr), minor);
  principal = plat::String(static_cast<const char*>(name.value), int(name.length));
  api_.gss_release_buffer(&minor, &name);

  plat::String user;
  if (!lookupLocalName.getTypedValue()) {
    messages.emplace_back(
        "Using principal name as account name because GssLookupLocalName is false");
    user = principal;
  } else {
    try {
      gss_buffer_desc local = GSS_C_EMPTY_BUFFER;
      OM_uint32 major = api_.gss_localname(&minor, client_, GSS_C_NO_OID, &local);
      plat::String mapped;
      if (local.value) {
        mapped = plat::String(static_cast<const char*>(local.value), int(local.length));
        OM_uint32 ignored = 0;
        api_.gss_release_buffer(&ignored, &local);
      }
      api_.check("localname", major, minor);
      if (!mapped.str()[0]) throw plat::Exception("did not map to username");
      user = mapped;
    } catch (plat::Exception& e) {
      messages.push_back("Failed to map \"" + std::string(principal.str()) +
                         "\" to local account name using gss_localname(): " + e.message());
      try {
        Krb5Scope k(api_);
        k.init();
        if (krb5_error_code code = api_.krb5_parse_name(k.ctx, principal.str(), &k.principal))
          k.fail("parse_name", code);
        char local[256] = {};
        if (krb5_error_code code =
                api_.krb5_aname_to_localname(k.ctx, k.principal, int(sizeof local), local))
          k.fail("aname_to_localname", code);
        local[sizeof local - 1] = 0;
        if (!local[0]) throw plat::Exception("did not map to username");
        user = plat::String(local);
      } catch (plat::Exception& e2) {
        messages.push_back("Failed to map \"" + std::string(principal.str()) +
                           "\" to local account using krb5_aname_to_localname(): " +
                           e2.message());
        messages.emplace_back("Falling back to using principal name as account name");
        user = principal;
      }
    }
  }
  user_ = user;
  return user;
}

void GssContext::storeDelegatedCreds(const char* cacheName) {
  Krb5Scope k(api_);
  k.init();
  OM_uint32 minor = 0;
  gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
  api_.check("display_name", api_.gss_display_name(&minor, client_, &name, nullptr), minor);
  std::string principal(static_cast<const char*>(name.value), name.length);
  api_.gss_release_buffer(&minor, &name);
  if (krb5_error_code code = api_.krb5_parse_name(k.ctx, principal.c_str(), &k.principal))
    k.fail("parse_name", code);
  if (cacheName) {
    if (krb5_error_code code = api_.krb5_cc_resolve(k.ctx, cacheName, &k.cache))
      k.fail("cc_resolve", code);
  } else if (krb5_error_code code = api_.krb5_cc_default(k.ctx, &k.cache)) {
    k.fail("cc_default", code);
  }
  if (krb5_error_code code = api_.krb5_cc_initialize(k.ctx, k.cache, k.principal))
    k.fail("cc_initialize", code);
  OM_uint32 major = api_.gss_krb5_copy_ccache(&minor, delegCred_, k.cache);
  api_.check("gss_krb5_copy_ccache", major, minor);
}

}  // namespace sso
