// The engine's built-in HTTP client for web media blocks, on libcurl.
//
// One location is fetched in two requests, HEAD then GET, as HTTP/1.0 with
// fixed User-Agent and Accept headers, following redirects, through the
// proxy when one is set.  The archive streams to disk block by block; the
// client keeps no body in memory.
//
// Invariants:
//  1. A download counts only when the body arrived whole: a status of 400 or
//     more, a body shorter than its Content-Length (or than the size HEAD
//     announced), a dropped connection or a cancel is a failure, and the
//     partial file stays on disk so that a later run can resume it.
//  2. Bytes are written where the server says they start: a 206 answer
//     continues at the requested offset, a 200 answer (a server that ignores
//     Range) is written from byte 0.
//  3. Credentials in a URL are sent with the transfer and never appear in a
//     text this module hands out (RedactUrl for logs).
//  4. Cancel is cooperative: the transfer callback answers "stop"; no thread
//     is killed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine::media {

inline constexpr const char* kUserAgent = "Mozilla/3.0 (compatible)";
inline constexpr const char* kAcceptHeader = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
// Bytes re-read before the end of a partial file when a download resumes.
inline constexpr std::int64_t kResumeOverlap = 2048;

struct ProxySettings {
  std::string server;    // empty: no proxy (the environment's proxy is not used either)
  std::string port;      // empty: "80"
  std::string user;
  std::string password;
};

// (percent, text) -> false stops the transfer.
using DownloadProgress = std::function<bool(int percent, const std::string& text)>;

struct DownloadOptions {
  bool resume = false;
  ProxySettings proxy;
  DownloadProgress progress;
  const std::atomic<bool>* cancel = nullptr;  // also checked while no data arrives
  std::string bytesWord = "bytes";            // the localized word in the progress text
  std::string completeText = "% complete";
  // A transfer slower than 1 byte/s for this long fails (a stalled server).
  long stallSeconds = 60;
  long connectSeconds = 30;
};

struct DownloadOutcome {
  bool ok = false;
  bool cancelled = false;
  long status = 0;            // last HTTP status seen
  std::int64_t startOffset = 0;  // where the GET started writing
  std::string error;          // why it failed (no credentials in it)
};

// Fetches one location into hostFile.
DownloadOutcome DownloadLocation(const std::string& url, const std::string& hostFile, const DownloadOptions& options);

// Tries each location in order; stops at the first success.  The outcome of
// the last attempt is returned.
DownloadOutcome DownloadLocations(const std::vector<std::string>& urls, const std::string& hostFile,
                                  const DownloadOptions& options);

// Splits "scheme://user:pass@host/..." into the URL without credentials and
// the credentials: only when the part after "://" has '@', ':' and '/' with
// the first ':' before the first '@' and that '@' before the first '/'.
std::string SplitUrlCredentials(const std::string& url, std::string* user, std::string* password);
// The URL with any credentials replaced by "***" (for logs).
std::string RedactUrl(const std::string& url);

// 1234567 -> "1,234,567".
std::string GroupThousands(std::int64_t n);
// The downloading-data progress text and percentage: received bytes, of
// `total` when known (0: unknown; `cycle` then gives the percentage).
int DownloadPercent(std::int64_t received, std::int64_t total, int* cycle);
std::string DownloadText(std::int64_t received, std::int64_t total, int percent, const std::string& bytesWord,
                         const std::string& completeText);

}  // namespace engine::media
