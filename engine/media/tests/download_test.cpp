// The built-in HTTP client against a real server on 127.0.0.1 that
// misbehaves on request: the bytes that arrive, the requests the server saw.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/media/download.h"
#include "engine/media/tests/media_server.h"

using namespace engine::media;
using namespace media_test;

namespace {

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mediadl.XXXXXX";
    root_ = mkdtemp(tmpl);
    WriteBytes(root_ / "www" / "block.7zip", data_);
    ASSERT_TRUE(server_.Start(root_ / "www", root_ / "requests.log"));
    target_ = root_ / "data" / "block.7zip";
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(root_);
  }
  std::vector<Request> Gets() const {
    std::vector<Request> out;
    for (const Request& r : server_.Requests())
      if (r.at("method") == "GET") out.push_back(r);
    return out;
  }

  const std::string data_ = Pattern(300000);
  fs::path root_, target_;
  MediaServer server_;
};

TEST_F(DownloadTest, ServerSwitchesEndWithTheWholeFileOrAFailure) {
  struct Case {
    const char* name;
    std::string query;
    bool ok;
  };
  const Case cases[] = {
      {"plain", "", true},
      {"no Range support", "?norange=1", true},
      {"no Content-Length", "?nolength=1", true},
      {"redirect", "?redirect=/block.7zip", true},
      {"trickle", "?trickle=1", true},
      {"HEAD refused", "?nohead=1", false},
      {"dropped mid-file", "?drop=100000", false},
      {"credentials missing", "?auth=YW5uOnB3", false},
  };
  for (const Case& c : cases) {
    fs::remove(target_);
    DownloadOptions o;
    const DownloadOutcome r = DownloadLocation(server_.Url("/block.7zip" + c.query), target_.string(), o);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
    if (c.ok) {
      EXPECT_TRUE(ReadBytes(target_) == data_) << c.name;
    }
    if (std::string(c.name) == "dropped mid-file") {
      EXPECT_TRUE(ReadBytes(target_) == data_.substr(0, 100000)) << c.name;
    }
  }
}

TEST_F(DownloadTest, RequestsAreHttp10WithTheClientsHeaders) {
  ASSERT_TRUE(DownloadLocation(server_.Url("/block.7zip"), target_.string(), {}).ok);
  const std::vector<Request> reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].at("method"), "HEAD");
  EXPECT_EQ(reqs[1].at("method"), "GET");
  for (const Request& r : reqs) {
    EXPECT_EQ(r.at("version"), "HTTP/1.0");
    EXPECT_EQ(r.at("agent"), "Mozilla/3.0 (compatible)");
    EXPECT_EQ(r.at("accept"), "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    EXPECT_EQ(r.at("range"), "");
  }
}

TEST_F(DownloadTest, ResumeStartsTwoKilobytesBeforeTheEndOfThePartialFile) {
  struct Case {
    std::size_t present;
    bool resume;
    std::string query;
    const char* range;  // the Range header the GET carried
  };
  const Case cases[] = {
      {10000, true, "", "bytes=7952-"},
      {2000, true, "", ""},
      {2048, true, "", ""},
      {10000, false, "", ""},
      {10000, true, "?norange=1", "bytes=7952-"},      // 200 with the whole file: written from byte 0
      {10000, true, "?nolength=1", "bytes=7952-"},
      {250000, true, "?norange=1&nolength=1", "bytes=247952-"},
  };
  for (const Case& c : cases) {
    // The partial file holds wrong bytes past the overlap: a resume must
    // overwrite them, a fresh download must not keep any of them.
    std::string partial = data_.substr(0, c.present);
    WriteBytes(target_, partial);
    server_.ClearLog();
    DownloadOptions o;
    o.resume = c.resume;
    const DownloadOutcome r = DownloadLocation(server_.Url("/block.7zip" + c.query), target_.string(), o);
    const std::string what = std::to_string(c.present) + c.query + (c.resume ? " resume" : "");
    ASSERT_TRUE(r.ok) << what << ": " << r.error;
    EXPECT_TRUE(ReadBytes(target_) == data_) << what;
    const std::vector<Request> gets = Gets();
    ASSERT_EQ(gets.size(), 1u) << what;
    EXPECT_EQ(gets[0].at("range"), c.range) << what;
  }
}

TEST_F(DownloadTest, ADroppedConnectionKeepsThePartAndTheNextRunResumesIt) {
  const std::string url = server_.Url("/block.7zip?drop=120000&dropcount=1");
  DownloadOptions o;
  o.resume = true;
  DownloadOutcome first = DownloadLocation(url, target_.string(), o);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(fs::file_size(target_), 120000u);
  DownloadOutcome second = DownloadLocation(url, target_.string(), o);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.startOffset, 120000 - 2048);
  EXPECT_TRUE(ReadBytes(target_) == data_);
  // A body without Content-Length that stops short of the size HEAD gave.
  fs::remove(target_);
  EXPECT_FALSE(DownloadLocation(server_.Url("/block.7zip?nolength=get&drop=5000"), target_.string(), {}).ok);
  EXPECT_EQ(fs::file_size(target_), 5000u);
}

TEST_F(DownloadTest, LocationsAreTriedInOrderUntilOneWorks) {
  // A closed port.
  int closed = 0;
  {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closed = ntohs(a.sin_port);
    close(s);
  }
  const std::vector<std::string> urls = {"http://127.0.0.1:" + std::to_string(closed) + "/block.7zip",
                                         server_.Url("/missing.7zip"), server_.Url("/block.7zip")};
  const DownloadOutcome r = DownloadLocations(urls, target_.string(), {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(ReadBytes(target_) == data_);
  const std::vector<Request> reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].at("path"), "/missing.7zip");  // its HEAD was 404: no GET
  EXPECT_EQ(reqs[1].at("path"), "/block.7zip");
  // Every location failing gives the last failure.
  fs::remove(target_);
  EXPECT_FALSE(DownloadLocations({server_.Url("/missing.7zip")}, target_.string(), {}).ok);
}

TEST_F(DownloadTest, CredentialsInTheUrlAreSentAndNeverShown) {
  const std::string url = "http://ann:s3cret@127.0.0.1:" + std::to_string(server_.port()) + "/block.7zip?auth=YW5uOnMzY3JldA==";
  const DownloadOutcome r = DownloadLocation(url, target_.string(), {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(ReadBytes(target_) == data_);
  for (const Request& q : server_.Requests()) EXPECT_EQ(q.at("auth"), "Basic YW5uOnMzY3JldA==");
  const DownloadOutcome bad =
      DownloadLocation("http://ann:wrong@127.0.0.1:" + std::to_string(server_.port()) + "/block.7zip?auth=YW5uOnMzY3JldA==",
                       target_.string(), {});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.find("wrong"), std::string::npos);

  struct Split { const char* url; const char* rest; const char* user; const char* pass; };
  const Split splits[] = {
      {"http://u:p@host/a", "http://host/a", "u", "p"},
      {"http://host/a@b:c", "http://host/a@b:c", "", ""},   // '@' after the first '/'
      {"http://u@host:81/a", "http://u@host:81/a", "", ""},  // first ':' after '@'
      {"http://u:p@host", "http://u:p@host", "", ""},        // no '/'
  };
  for (const Split& s : splits) {
    std::string user, pass;
    EXPECT_EQ(SplitUrlCredentials(s.url, &user, &pass), s.rest) << s.url;
    EXPECT_EQ(user, s.user) << s.url;
    EXPECT_EQ(pass, s.pass) << s.url;
  }
  EXPECT_EQ(RedactUrl("http://u:p@host/a"), "http://***@host/a");
  EXPECT_EQ(RedactUrl("http://host/a@b"), "http://host/a@b");
}

TEST_F(DownloadTest, ProxyWithCredentials) {
  DownloadOptions o;
  o.proxy = {"127.0.0.1", std::to_string(server_.proxyPort()), "proxyuser", "proxypass"};
  const DownloadOutcome r = DownloadLocation(server_.Url("/block.7zip"), target_.string(), o);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(ReadBytes(target_) == data_);
  int proxied = 0;
  for (const Request& q : server_.Requests())
    if (q.count("proxied") && q.at("proxied") == "true") ++proxied;
  EXPECT_EQ(proxied, 2);
  o.proxy.password = "nope";
  fs::remove(target_);
  EXPECT_FALSE(DownloadLocation(server_.Url("/block.7zip"), target_.string(), o).ok);
}

TEST_F(DownloadTest, CancelStopsTheTransferAndKeepsThePart) {
  std::atomic<bool> cancel{false};
  DownloadOptions o;
  o.cancel = &cancel;
  int calls = 0;
  o.progress = [&](int, const std::string&) {
    if (++calls == 5) cancel = true;
    return !cancel.load();
  };
  const auto t0 = std::chrono::steady_clock::now();
  const DownloadOutcome r = DownloadLocation(server_.Url("/block.7zip?trickle=20"), target_.string(), o);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_GT(fs::file_size(target_), 0u);
  EXPECT_LT(fs::file_size(target_), data_.size());

  // A server that sends nothing: the cancel flag alone ends the wait.
  std::atomic<bool> later{false};
  DownloadOptions s;
  s.cancel = &later;
  std::thread flip([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    later = true;
  });
  const DownloadOutcome stalled = DownloadLocation(server_.Url("/block.7zip?stall=1"), target_.string(), s);
  flip.join();
  EXPECT_TRUE(stalled.cancelled);
}

TEST_F(DownloadTest, ProgressTextsCountBytesAndNeverPassAHundred) {
  std::vector<std::pair<int, std::string>> seen;
  DownloadOptions o;
  o.progress = [&](int p, const std::string& t) {
    seen.emplace_back(p, t);
    return true;
  };
  ASSERT_TRUE(DownloadLocation(server_.Url("/block.7zip?trickle=1"), target_.string(), o).ok);
  ASSERT_FALSE(seen.empty());
  for (const auto& [p, t] : seen) EXPECT_LE(p, 100);
  EXPECT_EQ(seen.back().second, "300,000 bytes, 100% complete");
  EXPECT_EQ(seen.front().first, 1);

  // A resumed download counts the present bytes once.
  WriteBytes(target_, data_.substr(0, 150000));
  seen.clear();
  o.resume = true;
  ASSERT_TRUE(DownloadLocation(server_.Url("/block.7zip"), target_.string(), o).ok);
  EXPECT_EQ(seen.back().second, "300,000 bytes, 100% complete");

  // Without any length the percentage still moves.
  seen.clear();
  fs::remove(target_);
  ASSERT_TRUE(DownloadLocation(server_.Url("/block.7zip?trickle=1&nolength=1"), target_.string(), o).ok);
  ASSERT_GT(seen.size(), 3u);
  EXPECT_NE(seen[0].first, seen[2].first);

  EXPECT_EQ(GroupThousands(0), "0");
  EXPECT_EQ(GroupThousands(999), "999");
  EXPECT_EQ(GroupThousands(1000), "1,000");
  EXPECT_EQ(GroupThousands(1234567), "1,234,567");
  EXPECT_EQ(DownloadText(512, 0, 3, "bytes", "% complete"), "512 bytes");
}

}  // namespace
