/*
 * Builds throwaway X.509 certificates in memory with OpenSSL and hands them out as PEM text. The
 * constructor makes a P-256 key and a self-signed CA certificate around it; issuing then makes a
 * new key and certificate for each call and signs it with that CA key. Both paths fill the
 * certificate in the same order: base fields and public key, issuer name, extensions, signature.
 * The order matters because some extensions are computed from the keys and from the issuer's
 * extensions, and the signature covers what was set before it.
 */
#include "support/test_ca.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quorix::test {

namespace {

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("cannot make a test key");
    return key;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data pointer refers to the BIO's own buffer, so the bytes are copied out before the BIO
    // is freed.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject given here are what "hash" and "keyid:always" are computed from, so
    // the subject needs its public key before this runs.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        throw std::runtime_error("bad certificate extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& cn) {
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the DER integer needs no leading zero byte, so the serial takes at
    // most 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting the validity an hour in the past tolerates a small clock difference; it ends seven
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return cert;
}

} // namespace

struct TestCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

TestCa::TestCa(const std::string& common_name) : m_keys(new Keys) {
    m_keys->key = new_key();
    m_keys->cert = new_cert(m_keys->key, common_name);
    // The CA names itself as issuer, which together with signing by its own key makes it a
    // self-signed root.
    X509_set_issuer_name(m_keys->cert, X509_get_subject_name(m_keys->cert));
    add_ext(m_keys->cert, m_keys->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(m_keys->cert, m_keys->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(m_keys->cert, m_keys->cert, NID_subject_key_identifier, "hash");
    X509_sign(m_keys->cert, m_keys->key, EVP_sha256());
    m_cert_pem = pem_of(m_keys->cert);
}

TestCa::~TestCa() {
    X509_free(m_keys->cert);
    EVP_PKEY_free(m_keys->key);
    delete m_keys;
}

IssuedCertificate TestCa::issue(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses) const {
    EVP_PKEY* key = new_key();
    // The common name is the first DNS name, else the first IP address, else "server".
    std::string cn = !dns_names.empty() ? dns_names.front() : !ip_addresses.empty() ? ip_addresses.front() : "server";
    X509* cert = new_cert(key, cn);
    X509_set_issuer_name(cert, X509_get_subject_name(m_keys->cert));
    std::string san;
    for (const auto& d : dns_names)
        san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : ip_addresses)
        san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    add_ext(cert, m_keys->cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, m_keys->cert, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, m_keys->cert, NID_ext_key_usage, "serverAuth");
    add_ext(cert, m_keys->cert, NID_subject_key_identifier, "hash");
    // This copies the CA's subject key identifier, so it relies on the constructor having added
    // that extension.
    add_ext(cert, m_keys->cert, NID_authority_key_identifier, "keyid:always");
    if (!san.empty())
        add_ext(cert, m_keys->cert, NID_subject_alt_name, san);
    X509_sign(cert, m_keys->key, EVP_sha256());
    IssuedCertificate out{pem_of(cert), pem_of(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

} // namespace quorix::test
