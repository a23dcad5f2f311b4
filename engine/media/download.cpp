// The built-in HTTP client: see download.h.
#include "engine/media/download.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace engine::media {
namespace {

// libcurl is loaded on the first download, not with the engine: a setup
// that fetches nothing (most of them) does not pay for the HTTP client and
// its two dozen libraries at every start.
struct CurlApi {
  // Each pointer is resolved by name from the loaded libcurl. All of them stay null when loading
  // fails.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why it could not be loaded; empty when loaded
};

// Casts the dlsym result to the pointer type F. Returns false when the library lacks the symbol.
template <typename F>
bool Bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

CurlApi LoadCurl() {
  CurlApi api;
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than in
  // the middle of a transfer. RTLD_LOCAL keeps libcurl's symbols out of the global namespace.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    api.error = "the HTTP client library cannot be loaded: " + std::string(why ? why : "libcurl.so.4");
    return api;
  }
  // Kept loaded for the life of the process.
  if (!Bind(lib, "curl_global_init", api.global_init) || !Bind(lib, "curl_easy_init", api.easy_init) ||
      !Bind(lib, "curl_easy_cleanup", api.easy_cleanup) || !Bind(lib, "curl_easy_setopt", api.easy_setopt) ||
      !Bind(lib, "curl_easy_getinfo", api.easy_getinfo) || !Bind(lib, "curl_easy_perform", api.easy_perform) ||
      !Bind(lib, "curl_easy_strerror", api.easy_strerror) || !Bind(lib, "curl_slist_append", api.slist_append) ||
      !Bind(lib, "curl_slist_free_all", api.slist_free_all)) {
    // Resets to an empty API so no partial set of functions remains. Callers test only error.
    api = CurlApi{};
    api.error = "the HTTP client library libcurl.so.4 lacks a function the engine needs";
    return api;
  }
  // curl_global_init runs only here, inside the one-time initialisation of Curl().
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    api = CurlApi{};
    api.error = "the HTTP client library cannot be initialised";
  }
  return api;
}

// Loaded once (thread-safe); check error before use.
const CurlApi& Curl() {
  // The static is initialised once and thread-safely, as the language guarantees. A failed load is
  // cached too, so later downloads report the same error without retrying.
  static const CurlApi api = LoadCurl();
  return api;
}

// Only data is lowered, so prefix must be given in lower case. data need not be NUL-terminated; n
// bounds the comparison.
bool StartsWithNoCase(const char* data, std::size_t n, const char* prefix) {
  const std::size_t p = std::strlen(prefix);
  if (n < p) return false;
  for (std::size_t i = 0; i < p; ++i)
    if (std::tolower(static_cast<unsigned char>(data[i])) != prefix[i]) return false;
  return true;
}

// One transfer's state, shared by libcurl's callbacks.
struct Transfer {
  const DownloadOptions* options = nullptr;
  int fd = -1;
  std::int64_t start = 0;      // requested first byte
  std::int64_t written = 0;    // file position after the last write
  std::int64_t total = 0;      // expected size of the whole file, 0 unknown
  bool headKnown = false;      // total came from HEAD
  // Stays true until the first body block arrives. OnBody runs its range checks on that block, and
  // the end of DownloadLocation tests it to see whether any body came at all.
  bool firstBlock = true;
  // Status code of the latest status line, parsed by StatusPeek. After a redirect it holds the
  // final answer's code.
  long status = 0;
  std::int64_t rangeStart = -1;  // from Content-Range of the final answer
  std::int64_t bodyLength = -1;  // Content-Length of the final answer
  // Counter for DownloadPercent while the total is unknown.
  int cycle = 0;
  bool cancelled = false;
  bool writeFailed = false;
  bool rangeMismatch = false;
  // Starts at -2, below any value Report computes (-1 to 100), so the first report is never
  // suppressed.
  int lastPercent = -2;
  std::int64_t reportedAt = -1;  // bytes written at the last report
  std::chrono::steady_clock::time_point lastReport;
};

// libcurl passes header lines one per call, not NUL-terminated. Returning n accepts the line; any
// other value would abort the transfer. The offsets 14 and 15 are the lengths of "content-range:"
// and "content-length:". For "Content-Range: bytes 1000-4999/5000", strtoll skips the space after
// "bytes" and reads 1000.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (StartsWithNoCase(data, n, "http/")) {  // a new answer (after a redirect): forget the last one
    t->rangeStart = -1;
    t->bodyLength = -1;
  } else if (StartsWithNoCase(data, n, "content-range:")) {
    std::string v(data + 14, n - 14);
    const auto b = v.find("bytes");
    if (b != std::string::npos) t->rangeStart = std::strtoll(v.c_str() + b + 5, nullptr, 10);
  } else if (StartsWithNoCase(data, n, "content-length:")) {
    std::string v(data + 15, n - 15);
    char* end = nullptr;
    const long long len = std::strtoll(v.c_str(), &end, 10);
    // A length is taken only when digits were parsed and the value is not negative.
    if (end != v.c_str() && len >= 0) t->bodyLength = len;
  }
  return n;
}

// Hands the progress on when the percentage moved or 50 ms passed since the
// last report (a block arrives every few microseconds on a fast link; the
// page reads the values once a second), and always when `final`.
bool Report(Transfer* t, bool final = false) {
  const DownloadOptions& o = *t->options;
  // Cancellation is checked first, so it aborts the transfer even when no progress callback is
  // set.
  if (o.cancel && o.cancel->load()) return false;
  if (!o.progress) return true;
  const auto now = std::chrono::steady_clock::now();
  const int percent = t->total > 0 ? DownloadPercent(t->written, t->total, &t->cycle) : -1;
  // Throttling applies only while the percentage is known and unchanged and less than 50 ms have
  // passed. With an unknown total, every block is reported.
  if (!final && percent == t->lastPercent && percent >= 0 && now - t->lastReport < std::chrono::milliseconds(50))
    return true;
  t->lastReport = now;
  // With an unknown total, the cycling value 0..100 is shown in place of a percentage.
  const int shown = percent >= 0 ? percent : DownloadPercent(t->written, 0, &t->cycle);
  t->lastPercent = percent;
  t->reportedAt = t->written;
  return o.progress(shown, DownloadText(t->written, t->total, shown, o.bytesWord, o.completeText));
}

// Returning anything other than n makes libcurl end the transfer with a write error. The flags set
// before each return 0 tell DownloadLocation the actual reason.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->firstBlock) {
    t->firstBlock = false;
    // Example: resuming at 1000, the server answers 206 with "bytes 0-…". rangeStart 0 ≠ 1000, so
    // the transfer stops before anything is written.
    if (t->start > 0 && t->status == 206 && t->rangeStart >= 0 && t->rangeStart != t->start) {
      t->rangeMismatch = true;  // bytes from elsewhere: never splice them in
      return 0;
    }
    // Status 200 to a range request: the file is cut to zero and written again from its first
    // byte.
    if (t->status != 206 && t->start > 0) {
      // The server ignored the range and sends the whole file.
      if (ftruncate(t->fd, 0) != 0 || lseek(t->fd, 0, SEEK_SET) != 0) {
        t->writeFailed = true;
        return 0;
      }
      t->written = 0;
    }
    // A 206 body covers only the rest of the file, so the total is written + body length. For
    // example, start 1000 plus a 4000-byte body gives 5000.
    if (t->total == 0 && t->bodyLength >= 0) t->total = t->written + t->bodyLength;
  }
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop continues until the whole block is stored.
  // A write interrupted by a signal (EINTR) is retried.
  while (done < n) {
    const ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->writeFailed = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t->written += static_cast<std::int64_t>(n);
  if (!Report(t)) {
    t->cancelled = true;
    return 0;
  }
  return n;
}

// libcurl calls this periodically, including while no body arrives (connecting, stalls), so a
// cancellation is seen even then. A nonzero return aborts the transfer.
int OnTransfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->options->cancel && t->options->cancel->load()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// The HEAD request discards any body it receives.
size_t OnHeadBody(char*, size_t size, size_t count, void*) { return size * count; }

// Owns one libcurl handle and its header list. h is null when easy_init fails, and both callers
// check for that. Both are released when the request's scope ends.
struct Easy {
  CURL* h = Curl().easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (h) Curl().easy_cleanup(h);
    if (headers) Curl().slist_free_all(headers);
  }
};

// Options shared by the HEAD and the GET. Both requests pass errbuf and the same Transfer, so
// progress aborts reach either one. The low-speed pair aborts a transfer that stays below 1 byte/s
// for stallSeconds. NOSIGNAL keeps libcurl from using signals for its timeouts.
void Common(Easy& e, const std::string& url, const std::string& user, const std::string& pass,
            const DownloadOptions& o, Transfer* t, char* errbuf) {
  CURL* h = e.h;
  Curl().easy_setopt(h, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  Curl().easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  e.headers = Curl().slist_append(e.headers, kAcceptHeader);
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, e.headers);
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, o.connectSeconds);
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, o.stallSeconds);
  Curl().easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (!user.empty() || !pass.empty()) {
    Curl().easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    Curl().easy_setopt(h, CURLOPT_PASSWORD, pass.c_str());
  }
  if (o.proxy.server.empty()) {
    // An empty string turns off libcurl's proxy, including any proxy named in environment
    // variables.
    Curl().easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  } else {
    Curl().easy_setopt(h, CURLOPT_PROXY, o.proxy.server.c_str());
    // A missing, zero or non-numeric port falls back to 80.
    const long port = o.proxy.port.empty() ? 80L : std::strtol(o.proxy.port.c_str(), nullptr, 10);
    Curl().easy_setopt(h, CURLOPT_PROXYPORT, port > 0 ? port : 80L);
    if (!o.proxy.user.empty() || !o.proxy.password.empty()) {
      Curl().easy_setopt(h, CURLOPT_PROXYUSERNAME, o.proxy.user.c_str());
      Curl().easy_setopt(h, CURLOPT_PROXYPASSWORD, o.proxy.password.c_str());
    }
  }
  // NOPROGRESS must be 0, or libcurl never calls the XFERINFOFUNCTION callback.
  Curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTransfer);
  Curl().easy_setopt(h, CURLOPT_XFERINFODATA, t);
}

std::string CurlText(CURLcode rc, const char* errbuf) {
  // libcurl's own buffer may quote the URL; the engine's URLs carry no
  // credentials by the time they reach libcurl, but keep to the code's text.
  (void)errbuf;
  return Curl().easy_strerror(rc);
}

}  // namespace

std::string SplitUrlCredentials(const std::string& url, std::string* user, std::string* password) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t rest = scheme + 3;
  const auto at = url.find('@', rest), colon = url.find(':', rest), slash = url.find('/', rest);
  if (at == std::string::npos || colon == std::string::npos || slash == std::string::npos) return url;
  if (!(colon < at && at < slash)) return url;
  if (user) *user = url.substr(rest, colon - rest);
  if (password) *password = url.substr(colon + 1, at - colon - 1);
  return url.substr(0, rest) + url.substr(at + 1);
}

std::string RedactUrl(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t rest = scheme + 3;
  const auto slash = url.find('/', rest);
  const auto at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < rest) return url;
  return url.substr(0, rest) + "***@" + url.substr(at + 1);
}

// A comma goes before digit i whenever the digits left from i onward are a multiple of three. For
// example, 1234567 becomes "1,234,567".
std::string GroupThousands(std::int64_t n) {
  const bool neg = n < 0;
  std::string digits = std::to_string(neg ? -n : n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return neg ? "-" + out : out;
}

// For a known total, the result is received × 100 / total + 1, capped at 100. With a total of
// 5000: 0 bytes gives 1, 2500 gives 51, 4999 gives 100 and 5000 gives 101, which is capped to 100.
// For an unknown total, the current cycle value is returned and the counter advances, wrapping
// from 100 back to 0.
int DownloadPercent(std::int64_t received, std::int64_t total, int* cycle) {
  if (total <= 0) {
    const int v = *cycle;
    *cycle = (*cycle + 1) % 101;
    return v;
  }
  const std::int64_t p = received * 100 / total + 1;
  return static_cast<int>(p > 100 ? 100 : p < 0 ? 0 : p);
}

// Example: "1,048,576 " + bytesWord + ", 21" + completeText. The percentage is added only when the
// total is known.
std::string DownloadText(std::int64_t received, std::int64_t total, int percent, const std::string& bytesWord,
                         const std::string& completeText) {
  std::string s = GroupThousands(received) + " " + bytesWord;
  if (total > 0) s += ", " + std::to_string(percent) + completeText;
  return s;
}

// Runs a HEAD request to learn the size, then a GET into hostFile, optionally resuming.
// Credentials in the URL are split off and passed to libcurl separately. present is the existing
// file's size, or 0 when there is no regular file.
DownloadOutcome DownloadLocation(const std::string& rawUrl, const std::string& hostFile,
                                 const DownloadOptions& options) {
  DownloadOutcome out;
  if (!Curl().error.empty()) {
    out.error = Curl().error;
    return out;
  }
  std::string user, pass;
  const std::string url = SplitUrlCredentials(rawUrl, &user, &pass);
  std::error_code ec;
  const std::int64_t present =
      std::filesystem::is_regular_file(hostFile, ec) ? static_cast<std::int64_t>(std::filesystem::file_size(hostFile, ec)) : 0;

  Transfer t;
  t.options = &options;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // HEAD: the size of the whole file.
  {
    // The HEAD handle is released at the end of this scope, before the GET starts.
    Easy e;
    if (!e.h) {
      out.error = "cannot start an HTTP transfer";
      return out;
    }
    Common(e, url, user, pass, options, &t, errbuf);
    Curl().easy_setopt(e.h, CURLOPT_NOBODY, 1L);
    Curl().easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &OnHeadBody);
    const CURLcode rc = Curl().easy_perform(e.h);
    Curl().easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &out.status);
    if (rc != CURLE_OK) {
      out.cancelled = t.cancelled;
      out.error = "HEAD: " + CurlText(rc, errbuf);
      return out;
    }
    // A HEAD that succeeds at the transport level can still carry an error status, so the status
    // is checked separately.
    if (out.status >= 400) {
      out.error = "HEAD: status " + std::to_string(out.status);
      return out;
    }
    curl_off_t len = -1;
    // A HEAD length is trusted only when positive. Otherwise total stays 0 and headKnown stays
    // false, so the completeness check at the end is skipped.
    if (Curl().easy_getinfo(e.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len > 0) {
      t.total = len;  // the whole file; the present bytes are part of it
      t.headKnown = true;
    }
  }

  // GET into the file from the start offset.
  const std::int64_t start = options.resume && present > kResumeOverlap ? present - kResumeOverlap : 0;
  out.startOffset = start;
  std::filesystem::create_directories(std::filesystem::path(hostFile).parent_path(), ec);
  // O_TRUNC is not used: bytes before start are kept, and ftruncate cuts off the rest.
  t.fd = ::open(hostFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (t.fd < 0) {
    out.error = std::string("cannot open the archive file: ") + std::strerror(errno);
    return out;
  }
  // The file is cut to start and positioned there, so the body is written exactly from that
  // offset.
  if (ftruncate(t.fd, start) != 0 || lseek(t.fd, start, SEEK_SET) != start) {
    ::close(t.fd);
    out.error = std::string("cannot set the archive file's end: ") + std::strerror(errno);
    return out;
  }
  t.start = start;
  t.written = start;
  CURLcode rc;
  {
    Easy e;
    if (!e.h) {
      ::close(t.fd);
      out.error = "cannot start an HTTP transfer";
      return out;
    }
    Common(e, url, user, pass, options, &t, errbuf);
    Curl().easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
    // FAILONERROR makes libcurl fail on a status of 400 or above instead of writing the error page
    // into the file.
    Curl().easy_setopt(e.h, CURLOPT_FAILONERROR, 1L);
    const std::string range = std::to_string(start) + "-";
    // A Range header is sent only when resuming.
    if (start > 0) Curl().easy_setopt(e.h, CURLOPT_RANGE, range.c_str());
    Curl().easy_setopt(e.h, CURLOPT_HEADERDATA, &t);
    Curl().easy_setopt(e.h, CURLOPT_WRITEFUNCTION, &OnBody);
    Curl().easy_setopt(e.h, CURLOPT_WRITEDATA, &t);
    // The status of the final answer is needed before its first body byte.
    struct StatusPeek {
      static size_t Header(char* data, size_t size, size_t count, void* user) {
        auto* tr = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        if (StartsWithNoCase(data, n, "http/")) {
          std::string line(data, n);
          const auto sp = line.find(' ');
          if (sp != std::string::npos) tr->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
        }
        return OnHeader(data, size, count, user);
      }
    };
    Curl().easy_setopt(e.h, CURLOPT_HEADERFUNCTION, &StatusPeek::Header);
    rc = Curl().easy_perform(e.h);
    long status = 0;
    Curl().easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    // out.status is overwritten only when libcurl received a code; otherwise the HEAD's status
    // remains.
    if (status) out.status = status;
  }
  // The descriptor is closed before any return below. A failing close counts as a write failure.
  const bool flushed = ::close(t.fd) == 0;
  out.cancelled = t.cancelled;
  // Cancellation, range mismatch and write failure are checked before the libcurl code. Each of
  // them ends the transfer through a write error, so the flag gives the true reason.
  if (t.cancelled) {
    out.error = "cancelled";
    return out;
  }
  if (t.rangeMismatch) {
    out.error = "the server answered a different range";
    return out;
  }
  if (t.writeFailed || !flushed) {
    out.error = "cannot write the archive file";
    return out;
  }
  if (rc != CURLE_OK) {
    out.error = "GET: " + CurlText(rc, errbuf);
    return out;
  }
  if (out.status >= 400) {
    out.error = "GET: status " + std::to_string(out.status);
    return out;
  }
  // firstBlock is still true, so no body block arrived. A non-206 answer to a range request with
  // no body means the file is empty.
  if (t.firstBlock && t.status != 206 && start > 0) {
    // An empty 200 answer to a range request: the file is empty.
    if (::truncate(hostFile.c_str(), 0) != 0) {
      out.error = "cannot write the archive file";
      return out;
    }
    t.written = 0;
  }
  // Throttling may have skipped the last bytes, so a final report is sent. This happens only when
  // at least one body block came.
  if (t.reportedAt != t.written && !t.firstBlock) Report(&t, true);  // the last bytes count too
  // Checked only against a size from HEAD. For example, a HEAD size of 5000 with 4200 written
  // gives "the body ended after 4200 of 5000 bytes".
  if (t.headKnown && t.written < t.total) {
    out.error = "the body ended after " + std::to_string(t.written) + " of " + std::to_string(t.total) + " bytes";
    return out;
  }
  out.ok = true;
  return out;
}

// Tries each non-empty URL in order and stops at the first success or cancellation. Otherwise it
// returns the last outcome. An empty list, or one with only empty entries, gives "no download
// location". An empty hostFile is rejected before any request is made.
DownloadOutcome DownloadLocations(const std::vector<std::string>& urls, const std::string& hostFile,
                                  const DownloadOptions& options) {
  DownloadOutcome last;
  last.error = "no download location";
  if (hostFile.empty()) {
    last.error = "no archive file";
    return last;
  }
  for (const std::string& u : urls) {
    if (u.empty()) continue;
    last = DownloadLocation(u, hostFile, options);
    if (last.ok || last.cancelled) return last;
  }
  return last;
}

}  // namespace engine::media
