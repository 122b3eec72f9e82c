/*
 * Runs the client side of TLS 1.2 over rdr streams that the caller passes to each call. The
 * constructor fills one mbedtls configuration from the suites, the trust manager and an optional
 * client certificate; handshake is then repeated until it returns true, after which write and read
 * carry application data. mbedtls moves its bytes through sendCallback and recvCallback, which
 * find the current streams in in_ and out_, set by a StreamScope for the length of one call. Once
 * closed_ is set, by closeNotify or by read meeting the end, write and read refuse to run.
 */
#include "ssl/MbedTlsEngine.h"

#include <mbedtls/debug.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstring>

#include "crypto/MbedTlsException.h"
#include "crypto/RandomStream.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "ssl/MbedTlsCertificate.h"
#include "ssl/MbedTlsPrivateKey.h"
#include "ssl/MbedTlsProfile.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslException.h"
#include "ssl/impl/endpointHost.h"

namespace ssl {

namespace {

plat::LogSrc vlog("SslEngine");

// Globals of one source file are initialized from top to bottom, so the texts are registered
// before tlsProfile below is built with one of their keys.
const int kTextsRegistered = (registerSslTexts(), 0);

// The position of a name is the value tlsProfile yields, and tlsProfileSuites tests for 1, so
// "High" has to stay second. The null ends the list.
const char* const kProfiles[] = {"Normal", "High", nullptr};
plat::EnumParameter tlsProfile("TlsProfile", plat::LocKey("ssl_param_tlsprofile"), "Normal",
                               kProfiles);
plat::IntParameter tlsLogging("_TlsLogging", "", 0, true, nullptr, 0, 2147483647);

// The three 3DES suites of the full list (0xC008, 0xC003, 0x000A) are
// compiled out of Debian's mbedtls 2.28 (MBEDTLS_REMOVE_3DES_CIPHERSUITES).
const std::vector<int> kNormalSuites = {
    0xC02B, 0xC02F, 0xCCA9, 0xCCA8, 0xC02C, 0xC030, 0xC02D, 0xC031, 0xC02E, 0xC032,
    0x009C, 0x009D, 0xC0AC, 0xC09C, 0xC0AD, 0xC09D, 0xC023, 0xC027, 0xC024, 0xC028,
    0xC025, 0xC029, 0xC026, 0xC02A, 0x003C, 0x003D, 0xC009, 0xC004, 0x002F,
};
// Both lists are in order of preference, as the client offers them. Neither carries the zero that
// mbedtls needs at the end; the engine adds it to its own copy.
const std::vector<int> kHighSuites = {0xC0AD, 0xC02C, 0xC030, 0xC02E, 0xC032, 0xC09D, 0x009D};

void check(int ret, const char* operation) {
  if (ret != 0) throw crypto::MbedTlsException(operation, ret);
}

}  // namespace

SslEngine::~SslEngine() = default;

// Any value other than 1 gets the normal list.
const std::vector<int>& tlsProfileSuites(int profile) {
  return profile == 1 ? kHighSuites : kNormalSuites;
}

// Reads the parameter at the moment of the call. An engine copies the list it is given, so a later
// change does not reach engines that already exist.
const std::vector<int>& currentTlsSuites() {
  return tlsProfileSuites(tlsProfile.getValue());
}

void registerSslTexts() {
  static bool done = false;
  if (done) return;
  done = true;
  struct Entry {
    const char* key;
    const char* de;
    const char* es;
    const char* fr;
    const char* en;
    const char* pt;
  };
  // clang-format off
  static const Entry kTexts[] = {
    {"ssl_param_ocspnonce",
     "Keine Nonces in OCSP-Anfragen verwenden (None), Nonces anfordern, aber ihr Fehlen hinnehmen (Request), oder Nonces anfordern und verlangen (Require, am sichersten).",
     "No usar nonces en las solicitudes OCSP (None), solicitar nonces sin exigir su presencia (Request), o solicitar y exigir un nonce (Require, lo más seguro).",
     "Ne pas utiliser de nonces dans les requêtes OCSP (None), demander des nonces sans exiger leur présence (Request), ou demander et exiger un nonce (Require, le plus sûr).",
     "Do not use nonces with OCSP requests (None), or request nonces but do not mandate a nonce's presence (Request), or request and mandate a nonce (Require, most secure).",
     "Não usar nonces em pedidos OCSP (None), pedir nonces sem exigir a sua presença (Request), ou pedir e exigir um nonce (Require, o mais seguro)."},
    {"ssl_param_tlsprofile",
     "Die beim Aufbau von TLS-Verbindungen geforderte Sicherheitsstufe. Bei 'Normal' ist TLS 1.2 Pflicht, unsichere Ausweich-Chiffren sind nicht erlaubt und die Schlüsselstärke wird geprüft (kein SHA-1, keine kleinen Schlüssel). 'High' beschränkt die Chiffren auf AES-256 ohne ältere Verfahren.",
     "El nivel de seguridad exigido al establecer conexiones TLS. Con 'Normal' se exige TLS 1.2, no se permiten cifrados de respaldo inseguros y se comprueba la solidez de las claves (sin SHA-1 ni claves pequeñas). 'High' limita los cifrados a AES-256 sin cifrados heredados.",
     "Le niveau de sécurité imposé aux connexions TLS. Avec 'Normal', TLS 1.2 est obligatoire, aucun chiffrement de repli faible n'est admis et la robustesse des clés est vérifiée (pas de SHA-1 ni de petites clés). 'High' limite les chiffrements à AES-256, sans chiffrement hérité.",
     "The security strength to enforce when making TLS connections. For 'Normal', TLS 1.2 is mandated, no broken fallback ciphers are allowed, and key strength is checked for security (no SHA-1 or small keys). Selecting 'High' limits cipher choices to AES-256 with no legacy ciphers.",
     "O nível de segurança exigido ao estabelecer ligações TLS. Com 'Normal', o TLS 1.2 é obrigatório, não são permitidas cifras de recurso inseguras e a robustez das chaves é verificada (sem SHA-1 nem chaves pequenas). 'High' limita as cifras a AES-256 sem cifras antigas."},
  };
  // clang-format on
  static const char* const kLanguages[] = {"de", "es", "fr", "en", "pt"};
  for (int language = 0; language < 5; language++) {
    for (const Entry& e : kTexts) {
      // The order must match kLanguages, since one index serves both: 2 is "fr" there and e.fr
      // here.
      const char* const texts[] = {e.de, e.es, e.fr, e.en, e.pt};
      loc::Localize::addBuiltIn(kLanguages[language], e.key, texts[language]);
    }
  }
}

// Both structs are initialized at once, which keeps the frees in the destructor valid even when
// the engine's constructor throws halfway: impl_ is complete by then and is destroyed with the
// other members.
struct MbedTlsEngine::Impl {
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  Impl() {
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&conf);
  }
  ~Impl() {
    // The context points to the configuration, so it is released first.
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
  }
};

// Because the destructor does the restoring, the old pointers come back on an exception too, and
// no callback can reach a stream of a call that has ended.
class MbedTlsEngine::StreamScope {
 public:
  StreamScope(MbedTlsEngine* engine, rdr::InStream* in, rdr::OutStream* out)
      : engine_(engine), in_(engine->in_), out_(engine->out_) {
    engine->in_ = in;
    engine->out_ = out;
  }
  ~StreamScope() {
    engine_->in_ = in_;
    engine_->out_ = out_;
  }

 private:
  MbedTlsEngine* engine_;
  rdr::InStream* in_;
  rdr::OutStream* out_;
};

// mbedtls keeps plain pointers to the suites, the CA chain, the client certificate and the key, so
// these have to stay reachable through members while the engine lives. The configuration is
// completed before mbedtls_ssl_setup ties it to the context.
MbedTlsEngine::MbedTlsEngine(MbedTlsTrustManager* trustManager, const std::vector<int>& suites,
                             const char* host, const SslClientCertificate* clientCert)
    : impl_(new Impl), trust_(trustManager) {
  (void)kTextsRegistered;
  PLAT_ASSERT_RAISE(trust_);
  mbedtls_ssl_config* conf = &impl_->conf;
  check(mbedtls_ssl_config_defaults(conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT),
        "mbedtls_ssl_config_defaults");
  // With this mode a failed verification ends the handshake with an error, which handshake turns
  // into a certificate exception.
  mbedtls_ssl_conf_authmode(conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_rng(conf, crypto::randomCallback, nullptr);
  mbedtls_ssl_conf_dbg(conf, debugCallback, this);
  // Process-wide in the library.
  mbedtls_debug_set_threshold(tlsLogging.getValue());
  mbedtls_ssl_conf_cert_profile(conf, trust_->profile());
  suites_ = suites;
  // The terminator goes into the member because the library reads the list in place. Later changes
  // to suites_ could move the storage away from under it; handshake also relies on the zero being
  // the last element.
  suites_.push_back(0);
  mbedtls_ssl_conf_ciphersuites(conf, suites_.data());
  // Major 3, minor 3 is how the protocol numbers TLS 1.2. Equal minimum and maximum leave no other
  // version to negotiate.
  mbedtls_ssl_conf_min_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  mbedtls_ssl_conf_max_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  // 2.28 has no trusted-CA callback: the trusted set is handed over as one
  // parsed chain, kept alive by this engine.
  caChain_ = trust_->caChain();
  mbedtls_ssl_conf_ca_chain(conf, caChain_->crt(), nullptr);
  mbedtls_ssl_conf_verify(conf, MbedTlsTrustManager::verifyCallback, trust_);
  // A client certificate without a key is passed over without an error, and the engine then has
  // none to present.
  if (clientCert && clientCert->key) {
    auto* cert = dynamic_cast<MbedTlsCertificate*>(clientCert->certificate.get());
    auto* key = dynamic_cast<MbedTlsPrivateKey*>(clientCert->key.get());
    // The library needs its own structures, so a certificate or key of another implementation is
    // refused here.
    PLAT_ASSERT_RAISE(cert && key);
    clientCert_ = *clientCert;
    check(mbedtls_ssl_conf_own_cert(conf, cert->crt(), key->pk()), "mbedtls_ssl_conf_own_cert");
  }
  check(mbedtls_ssl_setup(&impl_->ssl, conf), "mbedtls_ssl_setup");
  // The callbacks get this as their context, so the engine must stay at its address. The null is
  // the receive function with a timeout, which is not used.
  mbedtls_ssl_set_bio(&impl_->ssl, this, sendCallback, recvCallback, nullptr);
  if (host) {
    plat::String bare = endpointHost(host);
    check(mbedtls_ssl_set_hostname(&impl_->ssl, bare.str()), "mbedtls_ssl_set_hostname");
  }
}

MbedTlsEngine::~MbedTlsEngine() = default;

void MbedTlsEngine::debugCallback(void*, int level, const char*, int, const char* text) {
  int len = int(strlen(text));
  // Drops one trailing newline, as the log call ends the line itself. The text is printed by
  // length, so it need not be modified.
  if (len > 0 && text[len - 1] == '\n') len--;
  vlog.debug("DEBUG<%d> %.*s", level, len, text);
}

// Takes the whole buffer or fails; it never reports a partial write. Exceptions are caught here
// because they must not pass through the C code of the library.
int MbedTlsEngine::sendCallback(void* ctx, const unsigned char* buf, size_t len) {
  MbedTlsEngine* self = static_cast<MbedTlsEngine*>(ctx);
  // read installs no output stream, so an alert the library sends from there ends up here.
  // Reporting the full length lets the library treat it as sent.
  if (!self->out_) {
    vlog.debug("Discarding peer alert");
    return int(len);
  }
  try {
    self->out_->writeBytes(buf, int(len));
  } catch (plat::Exception& e) {
    vlog.debug("Write failed: %s", e.message());
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  return int(len);
}

int MbedTlsEngine::recvCallback(void* ctx, unsigned char* buf, size_t len) {
  MbedTlsEngine* self = static_cast<MbedTlsEngine*>(ctx);
  rdr::InStream* in = self->in_;
  if (!in) {
    // Only the engine's own calls read; a read outside them is our bug.
    vlog.error("Receive without an input stream");
    return MBEDTLS_ERR_NET_RECV_FAILED;
  }
  try {
    // Buffered bytes are used first. Otherwise the stream is asked for one byte without waiting,
    // and a refusal becomes WANT_READ, which makes handshake return false and read return
    // normally.
    if (in->nUnread() == 0 && !in->check(false, 1)) return MBEDTLS_ERR_SSL_WANT_READ;
  } catch (rdr::EndOfStream&) {
    // The library takes 0 from this callback as the end of the connection.
    return 0;
  } catch (rdr::BlockException&) {
    return MBEDTLS_ERR_SSL_WANT_READ;
  } catch (plat::Exception& e) {
    vlog.debug("Read failed: %s", e.message());
    return MBEDTLS_ERR_NET_RECV_FAILED;
  }
  // Fewer bytes than asked for are fine: if the library wants 5 and 3 are unread, it gets 3 and
  // calls again for the rest.
  int n = std::min(int(len), in->nUnread());
  memcpy(buf, in->getPtr(), size_t(n));
  in->skip(n);
  in->setCheckpoint();
  return n;
}

// Goes as far as the input allows. False means more input is needed and the call is to be
// repeated; the library keeps its state in between.
bool MbedTlsEngine::handshake(rdr::InStream& in, rdr::OutStream& out) {
  StreamScope scope(this, &in, &out);
  mbedtls_ssl_context* ssl = &impl_->ssl;
  for (;;) {
    // The handshake is driven step by step so that a chain can be tied to the step that produced
    // it. This first call drops whatever was left in the trust manager.
    trust_->takeChain();
    int ret = mbedtls_ssl_handshake_step(ssl);
    SslCertList chain = trust_->takeChain();
    // The first chain that is not empty is kept, so later steps without certificates do not erase
    // it. It is stored before ret is examined because the error paths below pass it on.
    if (peerCerts_.empty()) peerCerts_ = chain;
    if (ret == 0) {
      out.flush();
      if (ssl->state != MBEDTLS_SSL_HANDSHAKE_OVER) continue;
      // What the server chose: checked, never trusted blindly.
      if (ssl->major_ver != MBEDTLS_SSL_MAJOR_VERSION_3 ||
          ssl->minor_ver != MBEDTLS_SSL_MINOR_VERSION_3)
        throw crypto::MbedTlsException(plat::kFmt, "ssl_handshake: server chose %s",
                                       mbedtls_ssl_get_version(ssl));
      const char* suite = mbedtls_ssl_get_ciphersuite(ssl);
      const int suiteId = suite ? mbedtls_ssl_get_ciphersuite_id(suite) : 0;
      // The search stops before the terminating zero, and an id of 0 is refused separately, so an
      // unknown suite cannot match the terminator.
      if (suiteId == 0 ||
          std::find(suites_.begin(), suites_.end() - 1, suiteId) == suites_.end() - 1)
        throw crypto::MbedTlsException(plat::kFmt, "ssl_handshake: server chose suite %s",
                                       suite ? suite : "(none)");
      const bool etm = ssl->session && ssl->session->encrypt_then_mac;
      vlog.debug("Established TLS 1.2 connection using %s%s", suite, etm ? " (EtM)" : "");
      return true;
    }
    if (ret == MBEDTLS_ERR_SSL_WANT_READ) {
      // Without this flush the server might never see the message it has to answer, and the
      // awaited input would not come.
      out.flush();
      return false;
    }
    if (ret == MBEDTLS_ERR_SSL_CONN_EOF) throw SslException(SslException::kConnectionClosed);
    if (ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
      raiseVerifyError(mbedtls_ssl_get_verify_result(ssl), peerCerts_);
    // An empty trusted set (or one whose lookup failed) trusts nothing; the
    // library refuses to verify against it at all.
    if (ret == MBEDTLS_ERR_SSL_CA_CHAIN_REQUIRED)
      raiseVerifyError(MBEDTLS_X509_BADCERT_NOT_TRUSTED, peerCerts_);
    throw crypto::MbedTlsException("ssl_handshake", ret);
  }
}

// mbedtls may take only part of the data, at most one record per call: with records of 16384
// bytes, 40000 bytes go out as 16384, 16384 and 7232. A length of 0 sends nothing. The stream is
// not flushed here.
void MbedTlsEngine::write(const void* data, int length, rdr::OutStream& out) {
  if (closed_) throw SslException(SslException::kConnectionClosed);
  StreamScope scope(this, nullptr, &out);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    int ret = mbedtls_ssl_write(&impl_->ssl, p, size_t(length));
    // Zero counts as a failure as well, since the loop would make no progress.
    if (ret < 1) throw crypto::MbedTlsException("ssl_write", ret);
    p += ret;
    length -= ret;
  }
}

// Decrypts straight into the buffer of plain until the input runs dry, plain has no space left or
// the connection ends. Calling it again after the end is a caller's error and fails the assertion.
void MbedTlsEngine::read(rdr::InStream& in, rdr::OutStream& plain) {
  PLAT_ASSERT_RAISE(!closed_);
  StreamScope scope(this, &in, nullptr);
  int ret = 0;
  for (;;) {
    // Each decrypted piece is flushed before the next library call, so data that arrived ahead of
    // a close is passed on before the exception is thrown.
    plain.flush();
    int space = plain.spaceAvailable();
    if (space <= 0) return;
    if (plain.getPtr() == plain.getEnd()) plain.overrun(1, 1);
    // Both limits count: with 4096 bytes left in the buffer but space for only 1000, the library
    // may write 1000.
    int room = std::min(int(plain.getEnd() - plain.getPtr()), space);
    ret = mbedtls_ssl_read(&impl_->ssl, reinterpret_cast<unsigned char*>(plain.getPtr()),
                           size_t(room));
    if (ret <= 0) break;
    plain.setptr(plain.getPtr() + ret);
  }
  if (ret == MBEDTLS_ERR_SSL_WANT_READ) return;
  // The transport ended without the peer's closing alert, so data may be missing. This is kept
  // apart from the orderly close below, which raises kConnectionClosed.
  if (ret == 0 || ret == MBEDTLS_ERR_SSL_CONN_EOF) {
    closed_ = true;
    throw rdr::EndOfStream("SSL connection truncated");
  }
  if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
    closed_ = true;
    throw SslException(SslException::kConnectionClosed);
  }
  throw crypto::MbedTlsException("ssl_read", ret);
}

void MbedTlsEngine::closeNotify(rdr::OutStream& out) {
  // Set before sending, so that write and read are refused even when the alert cannot be
  // delivered.
  closed_ = true;
  StreamScope scope(this, nullptr, &out);
  check(mbedtls_ssl_close_notify(&impl_->ssl), "ssl_close_notify");
  out.flush();
}

// Usable only after handshake has seen a chain; before that the assertion fails.
const SslCertList& MbedTlsEngine::peerCertificates() {
  PLAT_ASSERT_RAISE(peerCerts_.size());
  return peerCerts_;
}

}  // namespace ssl
