#include "TlsPeer.h"

#include <errno.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <unistd.h>

#include "crypto/MbedTlsException.h"
#include "crypto/RandomStream.h"

namespace ssl_test {

struct TlsPeer::Impl {
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  mbedtls_x509_crt chain;
  mbedtls_pk_context key;
  int suites[2] = {0, 0};
  Impl() {
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&conf);
    mbedtls_x509_crt_init(&chain);
    mbedtls_pk_init(&key);
  }
  ~Impl() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&chain);
    mbedtls_pk_free(&key);
  }
};

namespace {

void check(int ret, const char* what) {
  if (ret != 0) throw crypto::MbedTlsException(what, ret);
}

int sendFd(void* ctx, const unsigned char* buf, size_t len) {
  ssize_t n = ::write(*static_cast<int*>(ctx), buf, len);
  if (n < 0) return errno == EAGAIN ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_NET_SEND_FAILED;
  return int(n);
}

int recvFd(void* ctx, unsigned char* buf, size_t len) {
  ssize_t n = ::read(*static_cast<int*>(ctx), buf, len);
  if (n < 0) return errno == EAGAIN ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
  return int(n);
}

}  // namespace

TlsPeer::TlsPeer() : impl_(new Impl) {}
TlsPeer::~TlsPeer() = default;

TlsPeer* TlsPeer::server(const std::string& chainPem, const std::string& keyPem) {
  std::unique_ptr<TlsPeer> peer(new TlsPeer);
  Impl& i = *peer->impl_;
  check(mbedtls_x509_crt_parse(&i.chain, reinterpret_cast<const unsigned char*>(chainPem.c_str()),
                               chainPem.size() + 1),
        "mbedtls_x509_crt_parse");
  check(mbedtls_pk_parse_key(&i.key, reinterpret_cast<const unsigned char*>(keyPem.c_str()),
                             keyPem.size() + 1, nullptr, 0),
        "mbedtls_pk_parse_key");
  check(mbedtls_ssl_config_defaults(&i.conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT),
        "mbedtls_ssl_config_defaults");
  mbedtls_ssl_conf_rng(&i.conf, crypto::randomCallback, nullptr);
  check(mbedtls_ssl_conf_own_cert(&i.conf, &i.chain, &i.key), "mbedtls_ssl_conf_own_cert");
  check(mbedtls_ssl_setup(&i.ssl, &i.conf), "mbedtls_ssl_setup");
  return peer.release();
}

TlsPeer* TlsPeer::yardstickClient(int suite) {
  std::unique_ptr<TlsPeer> peer(new TlsPeer);
  Impl& i = *peer->impl_;
  check(mbedtls_ssl_config_defaults(&i.conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT),
        "mbedtls_ssl_config_defaults");
  mbedtls_ssl_conf_rng(&i.conf, crypto::randomCallback, nullptr);
  mbedtls_ssl_conf_authmode(&i.conf, MBEDTLS_SSL_VERIFY_NONE);
  i.suites[0] = suite;
  mbedtls_ssl_conf_ciphersuites(&i.conf, i.suites);
  mbedtls_ssl_conf_min_version(&i.conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  check(mbedtls_ssl_setup(&i.ssl, &i.conf), "mbedtls_ssl_setup");
  return peer.release();
}

void TlsPeer::setFd(int fd) {
  fd_ = fd;
  mbedtls_ssl_set_bio(&impl_->ssl, &fd_, sendFd, recvFd, nullptr);
}

void TlsPeer::handshake() {
  check(mbedtls_ssl_handshake(&impl_->ssl), "ssl_handshake");
}

void TlsPeer::write(const void* data, int length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    int n = mbedtls_ssl_write(&impl_->ssl, p, size_t(length));
    if (n <= 0) throw crypto::MbedTlsException("ssl_write", n);
    p += n;
    length -= n;
  }
}

int TlsPeer::read(void* buf, int length) {
  for (;;) {
    int n = mbedtls_ssl_read(&impl_->ssl, static_cast<unsigned char*>(buf), size_t(length));
    if (n > 0) return n;
    if (n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
      closeNotifySeen_ = true;
      return 0;
    }
    if (n == 0 || n == MBEDTLS_ERR_SSL_CONN_EOF) return 0;
    if (n == MBEDTLS_ERR_SSL_WANT_READ) continue;
    throw crypto::MbedTlsException("ssl_read", n);
  }
}

void TlsPeer::closeNotify() {
  check(mbedtls_ssl_close_notify(&impl_->ssl), "ssl_close_notify");
}

int TlsPeer::drainRaw() {
  int total = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof(buf));
    if (n <= 0) return total;
    total += int(n);
  }
}

int TlsPeer::suite() const {
  const char* name = mbedtls_ssl_get_ciphersuite(&impl_->ssl);
  return name ? mbedtls_ssl_get_ciphersuite_id(name) : 0;
}

}  // namespace ssl_test
