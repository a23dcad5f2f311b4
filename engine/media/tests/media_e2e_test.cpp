// Web-mode setups made by the real setupbuilder, run silently as the real
// setupengine on fresh machine folders against the loopback HTTP server:
// the bytes that arrive in the engine cache and the requests the server saw.
#include "engine/media/tests/media_server.h"
#include "engine/startup/tests/setup_fixture.h"

using namespace setup_test;
using media_test::MediaServer;
using media_test::Pattern;
using media_test::Request;

namespace {

// A host path as the engine's scripts write it.
std::string Win(std::string p) {
  for (char& ch : p)
    if (ch == '/') ch = '\\';
  return "Z:" + p;
}

const char* kRevision = "{0D5E6F70-1A2B-4C3D-8E9F-A0B1C2D3E4F5}";

class MediaE2eTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    const fs::path src = root_ / "blocksrc";
    WriteAll(src / "Blk" / "app" / "a.txt", "alpha");
    WriteAll(src / "Blk" / "app" / "big.bin", Pattern(400000));
    WriteAll(src / "Blk" / "docs" / "readme.txt", "read me");
    fs::create_directories(root_ / "www");
    const std::string cmd = "cd " + Quote(src.string()) + " && 7z a -t7z " + Quote((root_ / "www" / "Blk.7zip").string()) +
                            " Blk >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(server_.Start(root_ / "www", root_ / "requests.log"));
  }
  void TearDown() override {
    server_.Stop();
    SetupFixture::TearDown();
  }

  // A web-mode setup whose one block comes from `locations`.
  void BuildWebSetup(const std::string& locations) {
    Build(std::string("[setup]\nTitle = Webby\nMediaMode = 2\nRevisionCode = ") + kRevision +
          "\n[mediafiles]\nBlk | app\\a.txt | Blk\\bin\\\nBlk | app\\a.txt | shared\\\n"
          "[script]\n"
          "Web Media Block\n    > Blk\n    > " + locations + "\n    > x\n"
          "Install Files\n    > a\n    > b\n    > c\n    folder: Blk\\\n");
  }

  // The engine cache folder of the run, found by its name under the machine.
  fs::path Cache() const {
    for (auto it = fs::recursive_directory_iterator(machine_); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_directory() && it->path().filename() == kRevision) return it->path();
    return {};
  }

  std::vector<Request> Gets() const {
    std::vector<Request> out;
    for (const Request& r : server_.Requests())
      if (r.at("method") == "GET") out.push_back(r);
    return out;
  }

  MediaServer server_;
};

TEST_F(MediaE2eTest, WebSetupFetchesItsBlockIntoTheEngineCache) {
  BuildWebSetup("http://ann:s3cret@127.0.0.1:" + std::to_string(server_.port()) +
                "/Blk.7zip?auth=YW5uOnMzY3JldA==");
  const fs::path log = root_ / "trace.log";
  const RunResult r = RunSetup({"/s", "/l=" + log.string()});
  EXPECT_EQ(r.signal, 0) << r.stderrText;
  const fs::path cache = Cache();
  ASSERT_FALSE(cache.empty());
  EXPECT_EQ(ReadAll(cache / "Blk" / "bin" / "a.txt"), "alpha");
  EXPECT_EQ(ReadAll(cache / "shared" / "a.txt"), "alpha");
  EXPECT_TRUE(ReadAll(cache / "Blk" / "app" / "big.bin") == Pattern(400000));
  EXPECT_EQ(ReadAll(cache / "Blk" / "docs" / "readme.txt"), "read me");
  EXPECT_TRUE(fs::exists(cache / "Blk" / kRevision));
  EXPECT_FALSE(fs::exists(out_ / "data" / "Blk.7zip"));  // the download is gone after success
  const std::vector<Request> reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].at("method"), "HEAD");
  EXPECT_EQ(reqs[1].at("version"), "HTTP/1.0");
  EXPECT_EQ(reqs[1].at("auth"), "Basic YW5uOnMzY3JldA==");
  EXPECT_EQ(FromUtf16(ReadAll(log)).find("s3cret"), std::string::npos);
  // Nothing of the run is left in the temporary folder.
  for (const std::string& e : TempEntries()) EXPECT_EQ(e.rfind("zeko", 0), std::string::npos) << e;

  // A second run finds the completion marker and downloads nothing.
  server_.ClearLog();
  RunSetup({"/s"});
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(MediaE2eTest, ADroppedConnectionIsResumedByTheNextRun) {
  BuildWebSetup(server_.Url("/Blk.7zip?drop=150000&dropcount=1"));
  RunSetup({"/s"});
  const fs::path partial = out_ / "data" / "Blk.7zip";
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_EQ(fs::file_size(partial), 150000u);
  const fs::path cache = Cache();
  EXPECT_TRUE(cache.empty() || !fs::exists(cache / "Blk" / kRevision));

  server_.ClearLog();
  const RunResult r = RunSetup({"/s"});
  EXPECT_EQ(r.signal, 0);
  ASSERT_FALSE(Cache().empty());
  EXPECT_TRUE(ReadAll(Cache() / "Blk" / "app" / "big.bin") == Pattern(400000));
  EXPECT_TRUE(fs::exists(Cache() / "Blk" / kRevision));
  const std::vector<Request> gets = Gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].at("range"), "bytes=" + std::to_string(150000 - 2048) + "-");
}

TEST_F(MediaE2eTest, ABlockBesideTheSetupIsExtractedWithoutADownload) {
  BuildWebSetup(server_.Url("/Blk.7zip"));
  fs::copy_file(root_ / "www" / "Blk.7zip", out_ / "Blk.7zip");
  RunSetup({"/s"});
  ASSERT_FALSE(Cache().empty());
  EXPECT_EQ(ReadAll(Cache() / "shared" / "a.txt"), "alpha");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(fs::exists(out_ / "Blk.7zip"));
}

TEST_F(MediaE2eTest, Extract7ZipArchiveReportsItsResult) {
  const fs::path target = root_ / "target";
  Build("[setup]\nTitle = Unpack\n[script]\n"
        "Extract 7Zip Archive\n    > " + Win((root_ / "www" / "Blk.7zip").string()) +
        "\n    > " + Win(target.string()) + "\n    > RES\n    >\n    > TRUE\n    > FALSE\n"
        "If\n    > RES\n    > 0\n    > SUCCESS\n    > FALSE\n"
        "Terminate with Exit Code\n    > 7\n"
        "End\n"
        "Terminate with Exit Code\n    > 9\n");
  const RunResult r = RunSetup({"/s"});
  EXPECT_EQ(r.status, 7) << r.stderrText;
  EXPECT_TRUE(ReadAll(target / "Blk" / "app" / "big.bin") == Pattern(400000));
}

}  // namespace
