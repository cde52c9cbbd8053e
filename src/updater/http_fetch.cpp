/*
 * Downloads an https address into memory with libcurl, bounded in size and time, with progress
 * reports and cancellation. https_get fills a Transfer record whose address reaches the write,
 * progress and TLS-context callbacks. The callbacks record why they stopped a transfer: too large,
 * cancelled, or a caught exception. After curl_easy_perform those flags are read in a fixed
 * priority to form one message. Only https is allowed, for the first request and for every
 * redirect, with peer and host checks, and VELLOQUENT_CA_FILE adds a bundle to the system store.
 */
#include "updater/http_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace velloquent::updater {

namespace {

constexpr const char* kCaFileVar = "VELLOQUENT_CA_FILE";
constexpr const char* kAllowedProtocols = "https";
constexpr long kHttpOk = 200;

// Cleans up the easy handle on every return path, early ones included.
struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// Initialised once, thread-safely, as a function-local static; a failed init is remembered and
// every later call fails as well.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Lives on https_get's stack during the transfer, and the callbacks reach it through its address.
// on_chunk and cancelled point at the caller's functions.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_bytes = 0;
  const ChunkCallback* on_chunk = nullptr;
  const CancelCheck* cancelled = nullptr;
  std::string ca_file;
  std::vector<std::uint8_t> body;
  bool too_large = false;
  bool was_cancelled = false;
  std::string failure;  // an exception caught in a callback
};

// Called by libcurl, so nothing may be thrown through it: a failure ends the transfer instead.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  // The limit is checked before appending, so body never exceeds max_bytes. With a limit of 100,
  // 90 bytes held and a 20-byte chunk, returning 0 (fewer than n) makes libcurl fail the transfer
  // with a write error.
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.body.size() + n > t.max_bytes) {
    t.too_large = true;
    return 0;  // ends the transfer with a write error
  }
  try {
    t.body.insert(t.body.end(), data, data + n);
    // An empty callback is skipped. A length of -1 means the size was not announced and is passed
    // as nullopt.
    if (*t.on_chunk) {
      curl_off_t announced = -1;
      curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      (*t.on_chunk)(n, announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                      : std::nullopt);
    }
  } catch (const std::exception& e) {
    // An exception from the chunk callback or from growing the body is kept as text and ends the
    // transfer.
    t.failure = e.what();
    return 0;
  }
  return n;
}

// A nonzero return aborts the transfer, so cancellation is noticed only when libcurl next calls
// this.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  try {
    // An empty check means the transfer is never cancelled.
    if (*t.cancelled && (*t.cancelled)()) {
      t.was_cancelled = true;
      return 1;
    }
  } catch (const std::exception& e) {
    t.failure = e.what();
    return 1;
  }
  return 0;
}

// Trust the system store plus the extra bundle. The system paths are added here as well, so the
// result does not depend on whether libcurl fills the store before or after this callback.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) noexcept {
  const auto& t = *static_cast<const Transfer*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_default_verify_paths(ctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // A bundle that fails to load aborts the handshake with the code that https_get maps to the
  // CA-file message.
  if (store == nullptr || X509_STORE_load_file(store, t.ca_file.c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

bool starts_with_https(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const FetchLimits& limits,
                                                                const ChunkCallback& on_chunk,
                                                                const CancelCheck& cancelled) {
  if (!starts_with_https(url)) {
    return std::unexpected(fmt::format("only https addresses are allowed, not \"{}\"", url));
  }
  if (!curl_ready()) {
    return std::unexpected(std::string("libcurl could not be initialized"));
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(std::string("libcurl could not create a transfer"));
  }
  Transfer t;
  t.handle = easy.get();
  t.max_bytes = limits.max_bytes;
  t.on_chunk = &on_chunk;
  t.cancelled = &cancelled;
  // A variable that is set but empty counts as unset.
  if (const char* ca = std::getenv(kCaFileVar); ca != nullptr && *ca != '\0') {
    t.ca_file = ca;
  }
  // Zeroed so that the empty check after a failure works; it must stay alive through the whole
  // transfer.
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // Stops libcurl from using signals for its timeouts, which is needed when transfers run on
  // threads other than the main one.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // These two settings limit the first request and every redirect to https, so a redirect to http
  // fails.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // Rejects early when the size is announced; on_write enforces the limit when it is not.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // Turns a status of 400 or more into CURLE_HTTP_RETURNED_ERROR.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Velloquent-Updater");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Without this, libcurl never calls the progress callback, so cancellation would never be seen.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (!t.ca_file.empty()) {
    // A fresh store per transfer, so the extra bundle is added to this transfer's store alone.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    // With a TLS backend lacking this option, the call fails and the transfer is refused instead
    // of running without the extra bundle.
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca) != CURLE_OK) {
      return std::unexpected(std::string("this libcurl cannot add the bundle of VELLOQUENT_CA_FILE"));
    }
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  }

  const CURLcode code = curl_easy_perform(h);
  // Read even on failure so the HTTP error message can name the status.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    // Callback flags are checked first, because libcurl reports those stops only as generic write
    // or abort errors.
    if (!t.failure.empty()) {
      return std::unexpected(t.failure);
    }
    if (t.was_cancelled) {
      return std::unexpected(std::string("the transfer was cancelled"));
    }
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(fmt::format("the response exceeds the size limit of {} bytes", limits.max_bytes));
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      return std::unexpected(fmt::format("the server answered with HTTP status {}", status));
    }
    if (code == CURLE_SSL_CACERT_BADFILE && !t.ca_file.empty()) {
      return std::unexpected(fmt::format("cannot load the CA bundle in {}: {}", kCaFileVar, t.ca_file));
    }
    // libcurl's detailed text is preferred over the generic description of the code.
    return std::unexpected(std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  // Success below 400 can still be something other than 200, for example 204, which is rejected
  // here.
  if (status != kHttpOk) {
    return std::unexpected(fmt::format("the server answered with HTTP status {}", status));
  }
  return std::move(t.body);
}

}  // namespace velloquent::updater
