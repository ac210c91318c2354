/*
 * Makes throwaway certificates with OpenSSL and runs an HTTPS server on the loopback address that
 * answers from handlers set by the test. A CA from make_test_ca signs the identity that
 * issue_server_certificate returns, and that identity starts the server; between these steps
 * certificates and keys travel as PEM text. The server listens on its own thread, and its mutex
 * guards the handlers, the recorded requests and the stop flag. Set-up failures are thrown as
 * exceptions.
 */
#include "support/test_tls.hpp"
#include "support/wait.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <stdexcept>

namespace qv::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Reports the oldest error in OpenSSL's per-thread queue and then empties it, so that leftovers do
// not show up in the message of a later failure.
[[noreturn]] void fail(const std::string& what) {
  char detail[256] = {};
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  ERR_clear_error();
  throw std::runtime_error("test TLS: " + what + ": " + detail);
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "EC key generation");
  return key;
}

// Values such as "hash" and "keyid:always" are worked out from the certificates in the context, so
// the subject's public key must be set before this call. For a self-signed certificate both are
// the same object.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "certificate extension");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed either way, and before check can throw.
  X509_EXTENSION_free(extension);
  check(added, "adding certificate extension");
}

// Fills in what CA and server certificates share. The result has no issuer, extensions or
// signature yet; callers add them, with the signature last because it covers everything else.
CertPtr new_certificate(EVP_PKEY* key, std::string_view common_name) {
  CertPtr certificate(X509_new(), X509_free);
  check(certificate != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(certificate.get(), 2) == 1, "certificate version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // Clearing the top bit, for example 0xff to 0x7f, keeps the encoded number within 16 bytes; DER
  // would put a zero byte before a positive number whose top bit is set.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr,
        "serial number");
  BN_free(number);
  // Starting an hour in the past tolerates small clock differences; the certificate ends 24 hours
  // from now.
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600) != nullptr, "validity");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const std::string cn(common_name);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0) == 1,
        "subject name");
  check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
  return certificate;
}

std::string pem_of(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, which is freed on return, so they are copied into the string.
  return std::string(data, static_cast<std::size_t>(length));
}

TlsIdentity identity_of(X509* certificate, EVP_PKEY* key) {
  return {pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); }),
          pem_of([&](BIO* bio) {
            // No cipher is given, so the key is written unencrypted and read_key needs no
            // password.
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

CertPtr read_certificate(const std::string& pem) {
  // The BIO reads straight from `pem` without copying, so the text must stay alive until the parse
  // is done.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  CertPtr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  check(certificate != nullptr, "reading certificate");
  return certificate;
}

KeyPtr read_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  check(key != nullptr, "reading private key");
  return key;
}

}  // namespace

TlsIdentity make_test_ca(std::string_view common_name) {
  KeyPtr key = new_key();
  CertPtr certificate = new_certificate(key.get(), common_name);
  // Issuer and subject are the same name and the certificate is signed with its own key, which
  // makes it a self-signed root.
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) == 1, "issuer name");
  add_extension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing CA certificate");
  return identity_of(certificate.get(), key.get());
}

TlsIdentity issue_server_certificate(const TlsIdentity& ca, const std::vector<std::string>& dns_names) {
  if (dns_names.empty()) throw std::invalid_argument("test TLS: a server certificate needs a DNS name");
  CertPtr ca_certificate = read_certificate(ca.certificate_pem);
  KeyPtr ca_key = read_key(ca.private_key_pem);
  KeyPtr key = new_key();
  CertPtr certificate = new_certificate(key.get(), dns_names.front());
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(ca_certificate.get())) == 1, "issuer name");
  std::string alt_names;
  // Builds one list for the extension: a.test and b.test become "DNS:a.test,DNS:b.test". The first
  // name also serves as the common name.
  for (const std::string& name : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
  add_extension(certificate.get(), ca_certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), ca_certificate.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(certificate.get(), ca_certificate.get(), NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), ca_certificate.get(), NID_subject_alt_name, alt_names);
  add_extension(certificate.get(), ca_certificate.get(), NID_subject_key_identifier, "hash");
  // "always" makes this fail if the CA certificate has no subject key identifier; make_test_ca
  // adds one.
  add_extension(certificate.get(), ca_certificate.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(certificate.get(), ca_key.get(), EVP_sha256()) > 0, "signing server certificate");
  return identity_of(certificate.get(), key.get());
}

// A missing header gives an empty string, just like a header sent without a value.
std::string ReceivedRequest::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

LocalHttpsServer::LocalHttpsServer(const TlsIdentity& identity) {
  // A client that gives up early must not kill the test process with SIGPIPE on our answer.
  std::signal(SIGPIPE, SIG_IGN);
  CertPtr certificate = read_certificate(identity.certificate_pem);
  KeyPtr key = read_key(identity.private_key_pem);
  server_ = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
  if (!server_->is_valid()) throw std::runtime_error("test TLS: HTTPS server set-up failed");
  // Each connection serves one request, so a client must connect again for the next.
  server_->set_keep_alive_max_count(1);
  // The routes match every path and leave the choice to dispatch, so handlers can be added or
  // replaced while the server runs.
  const auto route = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_->Get(".*", route);
  server_->Post(".*", route);
  server_->Put(".*", route);
  server_->Patch(".*", route);
  server_->Delete(".*", route);
  server_->Options(".*", route);
  // Binding happens before the thread starts, so the port chosen by the system is known and fixed
  // when the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test TLS: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the server runs.
  if (!eventually("the HTTPS server to run", [this] { return server_->is_running(); }, generous_wait,
                  std::chrono::milliseconds(1))) {
    thread_.detach();
    throw std::runtime_error("test TLS: HTTPS server did not start");
  }
}

LocalHttpsServer::~LocalHttpsServer() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex so that a handler between checking it and going to sleep
    // cannot miss the signal. Handlers blocked in wait_for_stop must be woken before the join,
    // which would otherwise last until their waits ran out.
    stopping_ = true;
  }
  stop_signal_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// A second handler for the same method and path replaces the first. The path is compared exactly,
// not as a pattern.
void LocalHttpsServer::on(const std::string& method, const std::string& path, HttpsHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{method, path}] = std::move(handler);
}

// Maps a host and port to this server: a.test and 443 with port_ 40123 give "a.test:443:", then
// the loopback address and ":40123".
std::string LocalHttpsServer::connect_to(std::string_view host, int host_port) const {
  return std::string(host) + ":" + std::to_string(host_port) + ":127.0.0.1:" + std::to_string(port_);
}

std::vector<ReceivedRequest> LocalHttpsServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// True means the server is stopping, false that the whole duration passed. A handler can use it to
// delay its answer without holding up the destructor.
bool LocalHttpsServer::wait_for_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return stop_signal_.wait_for(lock, duration, [this] { return stopping_; });
}

void LocalHttpsServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  HttpsHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so requests answered with 404 are listed too, and a HEAD request
    // keeps its own method name.
    received_.push_back({request.method, request.path, request.headers, request.body});
    // HEAD is answered by the GET handler; the server leaves the body out.
    const std::string method = request.method == "HEAD" ? std::string("GET") : request.method;
    const auto found = handlers_.find({method, request.path});
    if (found != handlers_.end()) handler = found->second;
  }
  // The handler is a copy and runs after the mutex is released. It may therefore call
  // wait_for_stop, received or on, which lock the same mutex, and a slow one does not block other
  // requests.
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
    response.set_content("not found", "text/plain");
  }
}

}  // namespace qv::test
