#include "OcspSignatureCheck.h"

#include <mbedtls/asn1.h>
#include <mbedtls/md.h>
#include <mbedtls/platform.h>
#include <mbedtls/x509.h>
#include <mbedtls/x509_crt.h>

#include <cstdlib>

namespace ssl_test {

struct OcspSignatureCheck::State {
  std::string der;
  mbedtls_x509_crt signer;
  mbedtls_md_type_t md = MBEDTLS_MD_NONE;
  mbedtls_pk_type_t pk = MBEDTLS_PK_NONE;
  void* opts = nullptr;
  unsigned char hash[MBEDTLS_MD_MAX_SIZE];
  size_t hashLen = 0;
  mbedtls_x509_buf sig{};
};

namespace {

void need(bool ok) {
  if (!ok) abort();
}

}  // namespace

OcspSignatureCheck::OcspSignatureCheck(const std::string& responseDer, const std::string& signerPem)
    : state_(new State) {
  State& s = *state_;
  s.der = responseDer;
  mbedtls_x509_crt_init(&s.signer);
  need(mbedtls_x509_crt_parse(&s.signer, reinterpret_cast<const unsigned char*>(signerPem.c_str()),
                              signerPem.size() + 1) == 0);
  unsigned char* p = reinterpret_cast<unsigned char*>(s.der.data());
  const unsigned char* end = p + s.der.size();
  size_t len = 0;
  const int seq = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
  // OCSPResponse { status, [0] { ResponseBytes { OID, OCTET STRING {
  // BasicOCSPResponse { tbs, algorithm, signature, ... } } } } }
  need(mbedtls_asn1_get_tag(&p, end, &len, seq) == 0);
  need(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_ENUMERATED) == 0);
  p += len;
  need(mbedtls_asn1_get_tag(&p, end, &len,
                            MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED) == 0);
  need(mbedtls_asn1_get_tag(&p, end, &len, seq) == 0);
  need(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OID) == 0);
  p += len;
  need(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING) == 0);
  need(mbedtls_asn1_get_tag(&p, end, &len, seq) == 0);
  unsigned char* tbs = p;
  need(mbedtls_asn1_get_tag(&p, end, &len, seq) == 0);
  p += len;
  const size_t tbsLen = size_t(p - tbs);
  mbedtls_x509_buf oid, params;
  need(mbedtls_x509_get_alg(&p, end, &oid, &params) == 0);
  need(mbedtls_x509_get_sig_alg(&oid, &params, &s.md, &s.pk, &s.opts) == 0);
  need(mbedtls_x509_get_sig(&p, end, &s.sig) == 0);
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(s.md);
  need(info && mbedtls_md(info, tbs, tbsLen, s.hash) == 0);
  s.hashLen = mbedtls_md_get_size(info);
}

OcspSignatureCheck::~OcspSignatureCheck() {
  mbedtls_free(state_->opts);
  mbedtls_x509_crt_free(&state_->signer);
}

bool OcspSignatureCheck::verify() const {
  const State& s = *state_;
  return mbedtls_pk_verify_ext(s.pk, s.opts, const_cast<mbedtls_pk_context*>(&s.signer.pk), s.md,
                               s.hash, s.hashLen, s.sig.p, s.sig.len) == 0;
}

}  // namespace ssl_test
