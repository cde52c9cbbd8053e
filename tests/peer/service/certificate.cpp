// Self-signed certificates made in memory with OpenSSL, one per peer run.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "peer/service/test_peer.h"

namespace velloquent::testing::peer {

namespace {

// Certificates are valid for one day after creation.
constexpr long kValiditySeconds = 24L * 3600L;
// notBefore is set an hour in the past, so a verifier whose clock runs slightly behind still
// accepts the certificate.
constexpr long kBackdateSeconds = 3600L;

// These deleters let unique_ptr free each OpenSSL object on every path, including the exceptions
// thrown by check.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

// BIO_get_mem_data points into the BIO's own buffer, which is not NUL-terminated. The returned
// length is used, and the text is copied before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("certificate: ") + what);
  }
}

}  // namespace

Certificate make_self_signed_certificate(const std::vector<std::string>& dns_names,
                                         const std::vector<std::string>& ip_addresses) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  std::unique_ptr<X509, CertFree> cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version value 2 means X.509 v3, which is required for the subjectAltName extension added
  // below.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 8-byte random serial positive when it is read as an ASN.1
  // INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("velloquent-test-peer"),
                             -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);

  std::string san;
  for (const auto& d : dns_names) {
    san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  }
  for (const auto& ip : ip_addresses) {
    san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  }
  if (!san.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, matching its self-signing.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str()));
    check(ext != nullptr, "subjectAltName");
    X509_add_ext(cert.get(), ext.get(), -1);
  }
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  Certificate out;
  std::unique_ptr<BIO, BioFree> cert_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  out.cert_pem = bio_text(cert_bio.get());
  std::unique_ptr<BIO, BioFree> key_bio(BIO_new(BIO_s_mem()));
  // The private key is written unencrypted, because no cipher or password is given.
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(key_bio.get());
  return out;
}

}  // namespace velloquent::testing::peer
