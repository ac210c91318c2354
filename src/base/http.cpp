/*
 * Sends https requests through libcurl and follows redirects itself, so that each target can be
 * checked before it is contacted. make_http_client checks the options and gathers them in a shared
 * state. http_send then checks the request, leases a handle and calls perform_hop once per address
 * until an answer is no redirect to follow. libcurl calls write_body and add_extra_cas back from
 * inside a transfer. Of the state, sends change just the idle list, under its mutex; the rest is
 * filled before the client is handed out.
 */
#include "base/http.hpp"

#include "base/text.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <stop_token>
#include <string_view>

namespace qv {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long tcp_keepalive_seconds = 15;
constexpr long max_connection_age_seconds = 90;
// Limits what is kept between requests, not how many run at once: a ninth handle coming back to a
// full list is freed.
constexpr std::size_t max_idle_handles = 8;

}  // namespace

// What the sends of one client share. The options, certificates and connect_to list must stay
// unchanged after make_http_client, since transfers read them without a lock.
struct HttpClientState {
  HttpClientOptions options;
  std::vector<X509Ptr> extra_cas;
  curl_slist* connect_to = nullptr;
  // libcurl caches the store built from its CA bundle only when no CA directory is set too.
  bool bundle_only = false;

  // Handles not in use; each keeps its own connection cache between requests.
  struct Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // a client with a stop token runs each transfer through one of its own
  };
  std::mutex idle_mutex;
  std::vector<Transfer> idle;

  HttpClientState() = default;
  HttpClientState(const HttpClientState&) = delete;
  HttpClientState& operator=(const HttpClientState&) = delete;
  // The handles go before the connect_to list, because they were given a pointer to it and libcurl
  // makes no copy. An idle easy handle is no longer attached to its multi, as perform detaches it.
  ~HttpClientState() {
    for (const Transfer& transfer : idle) {
      if (transfer.multi != nullptr) curl_multi_cleanup(transfer.multi);
      curl_easy_cleanup(transfer.easy);
    }
    curl_slist_free_all(connect_to);
  }
};

namespace {

bool global_init_ok() {
  // A function's static is initialised once even when several threads arrive together, so
  // libcurl's global setup runs a single time and later calls reuse its result.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

// RFC 9110 token, used for methods and header names.
bool is_token(std::string_view text) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
  });
}

// A line break would end the header line and start another one, and a NUL would cut the text short
// where libcurl takes a C string.
bool is_header_value(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::expected<std::vector<X509Ptr>, Error> load_certificates(const std::string& path) {
  const std::string failure = "Die Zertifikatsdatei \"" + path + "\" konnte nicht gelesen werden.";
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) {
    ERR_clear_error();
    return fail(ErrorKind::io, failure);
  }
  std::vector<X509Ptr> certificates;
  // Reading goes on until a call gives no certificate, which is how the end of the file shows too.
  // That end leaves an entry in OpenSSL's error queue, so the queue is cleared even after success;
  // a stale entry could be taken for the failure of a later TLS call on this thread.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate, X509_free);
  }
  ERR_clear_error();
  // A file that opens but holds no certificate is a wrong option (invalid_argument), not a read
  // failure (io).
  if (certificates.empty()) return fail(ErrorKind::invalid_argument, failure);
  return certificates;
}

// Called by libcurl after it loaded the system store into the new TLS context.
CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user) {
  const auto* state = static_cast<const HttpClientState*>(user);
  // The store still belongs to the TLS context and must not be freed here. Adding a certificate
  // takes a reference of its own, so extra_cas can serve many contexts.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
  for (const X509Ptr& certificate : state->extra_cas) {
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  return CURLE_OK;
}

// Collects the body of one hop. The flag is needed because libcurl reports a refused write merely
// as a write error, without the reason.
struct BodySink {
  std::string body;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  // The body never grows beyond the limit, so the subtraction cannot wrap, whereas adding length
  // to the size could. Compressed or not, what counts is the number of bytes delivered here.
  if (length > http_max_body_bytes - sink->body.size()) {
    sink->too_large = true;
    // Taking fewer bytes than offered makes libcurl break off the transfer.
    return 0;
  }
  sink->body.append(data, length);
  return length;
}

Error too_large_error() {
  return {ErrorKind::too_large,
          "Die Antwort des Servers ist größer als " + std::to_string(http_max_body_bytes >> 20) + " MiB."};
}

Error timeout_error(std::chrono::milliseconds total) {
  return {ErrorKind::timeout,
          "Zeitüberschreitung: Die Anfrage wurde nach " + std::to_string(total.count()) + " ms abgebrochen."};
}

// Codes without a case of their own become `other`. That includes the write error of an oversized
// body, for which perform_hop puts in too_large itself.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::cancelled;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return ErrorKind::tls;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_PROXY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return ErrorKind::connection;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::too_large;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorKind::invalid_argument;
    default:
      return ErrorKind::other;
  }
}

Error describe(CURLcode code, const char* error_buffer, const HttpClientState& state) {
  // The error buffer has the details of this transfer but may be empty; then libcurl's general
  // text for the code is used.
  const std::string detail = one_line(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
  const ErrorKind kind = kind_of(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // Names the limit for the whole request, not the shorter rest that this hop was given.
      return timeout_error(state.options.total_timeout);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
      return {kind, "Das Zertifikat des Servers wurde nicht akzeptiert: " + detail};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {kind, "Nur https-Adressen sind erlaubt: " + detail};
    case CURLE_URL_MALFORMAT:
      return {kind, "Die Adresse ist ungültig: " + detail};
    case CURLE_ABORTED_BY_CALLBACK:
      return {kind, "Die Anfrage wurde abgebrochen."};
    default:
      return {kind, "Die Anfrage an den QuenToriva-Dienst ist fehlgeschlagen: " + detail};
  }
}

// Two addresses belong to the same server when all three parts are equal. origin_of lower-cases
// them, so the comparison can be exact.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
    std::string text(value);
    // libcurl allocated the text, so it is copied first and then released with curl_free.
    curl_free(value);
    return ascii_lowercase(text);
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

// https on port 443 of one of the client's shared origin hosts (lower case, as origin_of gives).
bool is_shared_origin(const HttpClientState& state, const Origin& origin) {
  return origin.scheme == "https" && origin.port == "443" &&
         std::ranges::find(state.options.shared_origin_hosts, origin.host) != state.options.shared_origin_hosts.end();
}

// Takes idle handles of the client (or new ones) and gives them back afterwards.
class EasyLease {
 public:
  // Takes the handle that came back last, as its connections are the likeliest to be still open.
  // The lock covers just the list; new handles are created outside it.
  explicit EasyLease(HttpClientState& state) : state_(state) {
    {
      std::lock_guard lock(state_.idle_mutex);
      if (!state_.idle.empty()) {
        transfer_ = state_.idle.back();
        state_.idle.pop_back();
      }
    }
    if (transfer_.easy == nullptr) transfer_.easy = curl_easy_init();
    // The multi is made when the client's token can ever be stopped. Without one, perform uses the
    // simpler blocking call.
    if (transfer_.multi == nullptr && state_.options.stop.stop_possible()) transfer_.multi = curl_multi_init();
  }
  ~EasyLease() {
    if (transfer_.easy == nullptr) return;
    {
      std::lock_guard lock(state_.idle_mutex);
      // While there is room the handle goes back with its open connections, which spares the next
      // request a new TLS handshake.
      if (state_.idle.size() < max_idle_handles) {
        state_.idle.push_back(transfer_);
        return;
      }
    }
    if (transfer_.multi != nullptr) curl_multi_cleanup(transfer_.multi);
    curl_easy_cleanup(transfer_.easy);
  }
  EasyLease(const EasyLease&) = delete;
  EasyLease& operator=(const EasyLease&) = delete;
  // Must be asked before get() is used: creating either handle may have failed, and a missing
  // multi is a failure just for a client with a stop token.
  bool ready() const {
    return transfer_.easy != nullptr && (transfer_.multi != nullptr || !state_.options.stop.stop_possible());
  }
  const HttpClientState::Transfer& get() const { return transfer_; }

 private:
  HttpClientState& state_;
  HttpClientState::Transfer transfer_;
};

// Runs the transfer. With a stop token it runs in the handle's own multi, which a stop wakes at once;
// the transfer then ends with CURLE_ABORTED_BY_CALLBACK.
CURLcode perform(const HttpClientState::Transfer& transfer, const std::stop_token& stop) {
  if (transfer.multi == nullptr) return curl_easy_perform(transfer.easy);
  // A stop that came earlier ends the request before anything is sent.
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(transfer.multi, transfer.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stays in force if the loop ends without a completion message, so a missing result is not taken
  // for success.
  CURLcode result = CURLE_FAILED_INIT;
  {
    // The callback runs on the thread that requests the stop. Its destructor waits for a call in
    // progress, so after this block nobody wakes a multi that may already be leased to another
    // request. The block must therefore close before the handle is given back.
    std::stop_callback wake(stop, [multi = transfer.multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(transfer.multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        // The transfer's own result arrives as a message; curl_multi_perform's return value tells
        // just whether the multi itself works.
        while (const CURLMsg* message = curl_multi_info_read(transfer.multi, &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      // A stop arriving between this check and the poll is not lost: the wake-up is remembered and
      // makes the poll return at once.
      if (stop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // Sleeps until there is network activity, a timer of libcurl's or a wake-up, for at most
      // 1000 ms.
      if (curl_multi_poll(transfer.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // Reached from every way out of the loop. An easy handle still attached could not be added again
  // for the next hop; its results stay readable after the removal.
  curl_multi_remove_handle(transfer.multi, transfer.easy);
  return result;
}

// One answer, with the absolute address it redirects to, or an empty string when it names none.
struct Hop {
  std::string redirect_url;
  HttpResponse response;
};

using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

constexpr const char* not_prepared = "Die Anfrage konnte nicht vorbereitet werden";

// Sends one request without following redirects. An Error means that no usable answer came; a
// transfer that broke after the status arrived still gives a Hop, with body_error set and the
// bytes received so far.
std::expected<Hop, Error> perform_hop(const HttpClientState::Transfer& transfer, const HttpClientState& state,
                                      const HttpRequest& request, std::chrono::milliseconds remaining) {
  CURL* handle = transfer.easy;
  SlistPtr headers(nullptr, curl_slist_free_all);
  bool has_expect = false;
  bool has_content_type = false;
  auto append = [&](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) return false;
    // The extended list contains the old one, so the old pointer is released first; reset alone
    // would free the nodes just extended. When appending fails, the old list stays owned and is
    // freed on return.
    headers.release();
    headers.reset(extended);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    has_expect = has_expect || ascii_iequals(name, "Expect");
    has_content_type = has_content_type || ascii_iequals(name, "Content-Type");
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return fail(ErrorKind::other, std::string(not_prepared) + ".");
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  if (!has_expect && !append("Expect:")) return fail(ErrorKind::other, std::string(not_prepared) + ".");
  // libcurl would call a body form data; without a type of the caller's it has none.
  if (!has_content_type && !append("Content-Type:")) return fail(ErrorKind::other, std::string(not_prepared) + ".");

  // libcurl gets plain pointers to the sink, the error buffer and the header list, so they must
  // outlive the transfer.
  BodySink sink;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const long timeout_ms = static_cast<long>(remaining.count());

  // Clears the options of the previous request, which may have been another caller's, but keeps
  // open connections. Every option must therefore be set anew for each hop.
  curl_easy_reset(handle);
  CURLcode code = CURLE_OK;
  // The first failure sticks and turns the following calls into no-ops, so a single check after
  // the last option is enough.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, state.options.user_agent.c_str());
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, tcp_keepalive_seconds);
  set(CURLOPT_TCP_KEEPINTVL, tcp_keepalive_seconds);
  set(CURLOPT_MAXAGE_CONN, max_connection_age_seconds);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(http_max_body_bytes));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, write_body);
  set(CURLOPT_WRITEDATA, &sink);
  if (state.bundle_only) set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  if (state.connect_to != nullptr) set(CURLOPT_CONNECT_TO, state.connect_to);
  if (!state.extra_cas.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, add_extra_cas);
    set(CURLOPT_SSL_CTX_DATA, const_cast<HttpClientState*>(&state));
  }
  // HEAD needs NOBODY: sent as a mere custom method, libcurl would wait for a body that does not
  // come. A GET or HEAD that carries a body takes the last branch.
  if (request.method == "GET" && request.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && request.body.empty()) {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A POST gets its fields even when empty, or libcurl would ask its read callback for a body.
    // The bytes are not copied, so request.body must stay unchanged until the transfer ends.
    if (request.method == "POST" || !request.body.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  if (code != CURLE_OK) {
    return fail(ErrorKind::other, std::string(not_prepared) + ": " + curl_easy_strerror(code));
  }

  code = perform(transfer, state.options.stop);

  Hop hop;
  // The status is 0 when no response arrived, which is how the checks below tell a failed request
  // from a broken answer.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.response.status);
  const bool too_large = sink.too_large || code == CURLE_FILESIZE_EXCEEDED;
  // A stopped transfer is no answer, even when its status had arrived.
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(describe(code, error_buffer, state));
  if (code != CURLE_OK && hop.response.status == 0) {
    Error error = describe(code, error_buffer, state);
    if (too_large) error.kind = ErrorKind::too_large;
    return std::unexpected(std::move(error));
  }
  if (code != CURLE_OK) hop.response.body_error = too_large ? too_large_error() : describe(code, error_buffer, state);
  char* text = nullptr;
  // With following switched off, libcurl reports here where it would have gone, a relative
  // Location already resolved. The text belongs to the handle, hence the copy.
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &text) == CURLE_OK && text != nullptr) hop.redirect_url = text;
  text = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text != nullptr) {
    hop.response.content_type = text;
  }
  text = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text != nullptr) {
    hop.response.effective_url = text;
  }
  hop.response.body = std::move(sink.body);
  return hop;
}

// Whether libcurl was built with a CA bundle file; the CA directory holds the same
// certificates then, and leaving it out saves parsing the bundle on every new connection.
bool has_default_ca_bundle() {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  char* bundle = nullptr;
  return handle && curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr &&
         bundle[0] != '\0';
}

// Other 3xx answers, such as 304, go to the caller as they are.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs before libcurl sees the request, as these texts are placed in the request head unchanged.
std::expected<void, Error> check_request(const HttpRequest& request) {
  if (!is_token(request.method)) return fail(ErrorKind::invalid_argument, "Ungültige HTTP-Methode.");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_header_value(value)) {
      return fail(ErrorKind::invalid_argument, "Ungültige Kopfzeile \"" + one_line(name) + "\".");
    }
  }
  return {};
}

void drop_headers(HttpRequest& request, std::initializer_list<std::string_view> names) {
  std::erase_if(request.headers, [&](const auto& header) {
    return std::ranges::any_of(names, [&](std::string_view name) { return ascii_iequals(header.first, name); });
  });
}

}  // namespace

std::expected<HttpClient, Error> make_http_client(HttpClientOptions options) {
  if (!global_init_ok()) return fail(ErrorKind::other, "Die HTTP-Bibliothek konnte nicht initialisiert werden.");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return fail(ErrorKind::other, "Die HTTP-Bibliothek unterstützt kein HTTPS.");
  }
  if (options.total_timeout <= std::chrono::milliseconds::zero()) {
    return fail(ErrorKind::invalid_argument, "Die Zeitbegrenzung für HTTP-Anfragen muss größer als null sein.");
  }
  if (!is_header_value(options.user_agent)) {
    return fail(ErrorKind::invalid_argument, "Die Kennung des HTTP-Clients ist ungültig.");
  }

  auto state = std::make_shared<HttpClientState>();
  state->bundle_only = has_default_ca_bundle();
  if (!options.extra_ca_file.empty()) state->extra_cas = QV_TRY(load_certificates(options.extra_ca_file));
  for (const std::string& entry : options.connect_to) {
    // On failure the old list is still in the state, whose destructor frees it when the function
    // returns.
    curl_slist* extended = curl_slist_append(state->connect_to, entry.c_str());
    if (extended == nullptr) return fail(ErrorKind::other, "Der HTTP-Client konnte nicht erstellt werden.");
    state->connect_to = extended;
  }
  // is_shared_origin compares exactly with the lower-case host from origin_of, so
  // "API.Example.com" would never match as written.
  for (std::string& host : options.shared_origin_hosts) host = ascii_lowercase(host);
  state->options = std::move(options);
  return HttpClient{std::move(state)};
}

std::expected<HttpResponse, Error> http_send(const HttpClient& client, const HttpRequest& request) {
  if (!client.state) return fail(ErrorKind::invalid_argument, "Der HTTP-Client wurde nicht erstellt.");
  HttpClientState& state = *client.state;
  // One check is enough for the whole chain: a redirect changes the address, may set the method to
  // GET and removes headers, but adds none.
  QV_TRY(check_request(request));

  // One deadline covers the redirects too: with a limit of 30000 ms and a first hop of 12000 ms,
  // the second gets at most 18000.
  const auto deadline = std::chrono::steady_clock::now() + state.options.total_timeout;
  // Held across the redirects, so a hop to the same server can reuse the connection.
  EasyLease lease(state);
  if (!lease.ready()) return fail(ErrorKind::other, "Die HTTP-Verbindung konnte nicht angelegt werden.");

  HttpRequest current = request;
  // Targets are compared with this first origin, not with the previous hop, so a chain cannot
  // drift away step by step.
  const std::optional<Origin> first_origin = origin_of(request.url);
  for (int redirects = 0;; ++redirects) {
    // Rounded up, because libcurl reads a timeout of 0 as no limit: 0.4 ms left become 1 ms, and a
    // deadline that has passed ends the request below.
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining <= std::chrono::milliseconds::zero()) {
      return std::unexpected(timeout_error(state.options.total_timeout));
    }
    Hop hop = QV_TRY(perform_hop(lease.get(), state, current, remaining));
    const long status = hop.response.status;
    if (!is_followed_redirect(status) || hop.redirect_url.empty()) return std::move(hop.response);

    // A redirect whose own answer broke off is no answer either.
    if (hop.response.body_error) return std::unexpected(std::move(*hop.response.body_error));
    // Counts the redirects already followed, so exactly http_max_redirects are followed and the
    // next one is refused.
    if (redirects == http_max_redirects) {
      return fail(ErrorKind::refused_redirect,
                  "Zu viele Weiterleitungen (mehr als " + std::to_string(http_max_redirects) + ").");
    }
    const std::optional<Origin> target = origin_of(hop.redirect_url);
    if (!target || target->scheme != "https") {
      return fail(ErrorKind::refused_redirect, "Eine Weiterleitung auf eine Adresse ohne https wurde abgelehnt.");
    }
    // A redirect never leaves the request's origin (or the shared ones): a 307 or 308 would take
    // the body there, and any other the address; neither may reach another server.
    if (!first_origin || (*target != *first_origin && !(is_shared_origin(state, *first_origin) &&
                                                        is_shared_origin(state, *target)))) {
      return fail(ErrorKind::refused_redirect, "Eine Weiterleitung auf einen anderen Server wurde abgelehnt.");
    }
    // A PUT answered with 303 goes on as GET, but with 301 or 302 it stays a PUT with its body.
    // 307 and 308 change nothing, and HEAD remains HEAD.
    const bool to_get = (status == 303 && current.method != "HEAD") ||
                        ((status == 301 || status == 302) && current.method == "POST");
    if (to_get) {
      current.method = "GET";
      current.body.clear();
      // These describe the body that was just dropped.
      drop_headers(current, {"Content-Type", "Content-Length"});
    }
    current.url = std::move(hop.redirect_url);
  }
}

}  // namespace qv
