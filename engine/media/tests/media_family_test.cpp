// The media commands and the fetch of web media blocks, run by the real
// interpreter on a fresh machine folder against a real HTTP server on
// 127.0.0.1, with archives made at test time by 7z, zip and bsdtar.
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "engine/media/media_dialogs.h"
#include "engine/media/media_family.h"
#include "engine/media/tests/media_server.h"
#include "platform/base/text.h"
#include "engine/script/interpreter.h"
#include "engine/script/script.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "tools/setupbuilder/builder.h"

using namespace media_test;
using scripttest::Compile;
using scripttest::Meta;
namespace media = engine::media;

namespace {

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

const char* kRevision = "{11111111-2222-3333-4444-555555555555}";

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/media-family-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ / "machine").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    fs::create_directories(root_ / "tmp");
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ / "engine" / "data");
    fs::create_directories(root_ / "support");
    WriteBytes(root_ / "support" / "setup.msi", "db");
    machine::SetMessageBoxHook([this](std::string_view, std::string_view t, unsigned) {
      boxes_.emplace_back(t);
      return machine::IDNO;
    });
    // The block's files: Blk\app\a.txt, Blk\app\b.dll, Blk\docs\readme.txt.
    src_ = root_ / "src";
    WriteBytes(src_ / "Blk" / "app" / "a.txt", "alpha");
    WriteBytes(src_ / "Blk" / "app" / "b.dll", Pattern(200000));
    WriteBytes(src_ / "Blk" / "docs" / "readme.txt", "read me");
    www_ = root_ / "www";
    fs::create_directories(www_);
    ASSERT_EQ(Sh("cd " + src_.string() + " && 7z a -t7z " + (www_ / "Blk.7zip").string() + " Blk"), 0);
    ASSERT_TRUE(server_.Start(www_, root_ / "requests.log"));
    cache_ = root_ / "cache" / kRevision;
  }
  void TearDown() override {
    media::SetMediaDialogs({});
    machine::SetMessageBoxHook({});
    server_.Stop();
    interp_.reset();
    machine::Machine::ResetCurrent();
    unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Win(const fs::path& host) const { return machine::Machine::Current().ToWindows(host.string()); }

  // Runs a readable script with the media family installed and a recording
  // runner for the commands that need payload.
  int Run(const std::string& body, Meta meta = Meta{}) {
    meta.mediaMode = meta.mediaMode == 1 ? 2 : meta.mediaMode;
    if (meta.mediaFiles.empty())
      meta.mediaFiles = {"Blk", "app\\a.txt", "Blk\\bin\\", "Blk", "app\\a.txt", "other\\", "Blk", "docs\\readme.txt", "Blk\\"};
    const std::string prelude = "Set Variable: ENGINECACHE | " + Win(cache_) + "\\\n";
    script_ = engine::ParseScriptText(Compile(prelude + body, meta));
    interp_.reset();
    session_ = engine::Session{};
    session_.engineFolder = Win(root_ / "engine") + "\\";
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = machine::Machine::Current().TempPath();
    session_.supportFolder = Win(root_ / "support") + "\\";
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.silent = silent_;
    trace_.clear();
    session_.trace = [this](std::string_view l) { trace_.emplace_back(l); };
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    media::InstallMedia(*interp_, session_);
    ran_.clear();
    interp_->SetFamilyRunner(engine::Family::kActions, [this](engine::CommandContext& c) { ran_.push_back(c.name); });
    interp_->SetFamilyRunner(engine::Family::kInstaller, [this](engine::CommandContext& c) {
      media::FetchMediaBlock(c, "OFFLINE\\");
      ran_.push_back(c.name);
    });
    return interp_->Run();
  }
  std::string Var(const std::string& n) { return interp_->variables().Get(n); }
  std::string Error() { return interp_->LastRuntimeError(); }
  std::string Block(const std::string& url) { return "Web Media Block: Blk | " + url + " | x\n"; }
  static std::string Install() { return "Install Files: a | b | c [payload=Blk\\]\n"; }
  int Gets() {
    int n = 0;
    for (const Request& r : server_.Requests()) n += r.at("method") == "GET";
    return n;
  }
  bool Placed() {
    return ReadBytes(cache_ / "Blk" / "bin" / "a.txt") == "alpha" && ReadBytes(cache_ / "other" / "a.txt") == "alpha" &&
           ReadBytes(cache_ / "Blk" / "readme.txt") == "read me" && ReadBytes(cache_ / "Blk" / "app" / "b.dll") == Pattern(200000) &&
           fs::exists(cache_ / "Blk" / kRevision);
  }

  fs::path root_, src_, www_, cache_;
  MediaServer server_;
  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<engine::Interpreter> interp_;
  std::vector<std::string> trace_, boxes_, ran_;
  bool silent_ = true;
};

// --- placement ---------------------------------------------------------------------

TEST(PlaceBlock, MediaFileTables) {
  struct Case {
    const char* what;
    std::vector<std::string> table;
    bool ok;
    std::vector<const char*> present;  // below the cache after placement
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"entry placed, rest kept in the block folder", {"B", "x\\one.txt", "dest\\"}, true,
       {"dest/one.txt", "B/x/two.txt", "B/top.txt"}, {"B/x/one.txt"}},
      {"an entry listed twice goes to both", {"B", "x\\one.txt", "d1\\", "B", "x\\one.txt", "d2\\"}, true,
       {"d1/one.txt", "d2/one.txt"}, {}},
      {"an entry listed three times, twice to one place", {"B", "x\\one.txt", "d1\\", "B", "x\\one.txt", "d2\\", "B", "x\\one.txt", "D1\\"},
       true, {"d1/one.txt", "d2/one.txt"}, {"B/x/one.txt"}},
      {"a destination inside the block folder: the rest joins it", {"B", "x\\one.txt", "B\\in\\"}, true,
       {"B/in/one.txt", "B/x/two.txt", "B/top.txt"}, {"B/x/one.txt"}},
      {"an unsafe row after a good one moves nothing", {"B", "x\\one.txt", "d\\", "B", "top.txt", "..\\up\\"}, false,
       {}, {"d/one.txt"}},
      {"other blocks' rows are skipped, names compare without case", {"C", "x\\one.txt", "c\\", "b", "X\\ONE.TXT", "d\\"},
       true, {"d/one.txt"}, {"c/one.txt"}},
      {"destination with ..", {"B", "x\\one.txt", "..\\..\\escape\\"}, false, {}, {"../escape/one.txt"}},
      {"destination absolute", {"B", "x\\one.txt", "\\abs\\"}, false, {}, {}},
      {"destination with a drive", {"B", "x\\one.txt", "C:\\abs\\"}, false, {}, {}},
      {"entry with ..", {"B", "..\\..\\outside.txt", "d\\"}, false, {}, {}},
      {"entry missing from the archive", {"B", "x\\none.txt", "d\\"}, false, {}, {}},
  };
  // The extracted block on the cache's file system (moves are renames), and
  // on another one when there is one (moves are copies).
  std::vector<std::string> tempBases = {"/tmp"};
  struct stat a {}, b {};
  if (::stat("/dev/shm", &a) == 0 && ::stat("/tmp", &b) == 0 && a.st_dev != b.st_dev && access("/dev/shm", W_OK) == 0)
    tempBases.push_back("/dev/shm");
  for (const std::string& base : tempBases)
  for (const Case& c : cases) {
    SCOPED_TRACE("extracted below " + base);
    char tmpl[] = "/tmp/media-place-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const std::string tempTmpl = base + "/media-place-tmp-XXXXXX";
    std::vector<char> tempName(tempTmpl.begin(), tempTmpl.end());
    tempName.push_back('\0');
    const fs::path tempRoot = mkdtemp(tempName.data());
    const fs::path temp = tempRoot / "tmp" / "B", cache = root / "cache" / "rev";
    WriteBytes(temp / "x" / "one.txt", "1");
    WriteBytes(temp / "x" / "two.txt", "2");
    WriteBytes(temp / "top.txt", "t");
    WriteBytes(root / "outside.txt", "keep");
    WriteBytes(tempRoot / "outside.txt", "keep");
    std::string error;
    EXPECT_EQ(media::PlaceBlock(temp.string(), cache.string(), "B", c.table, &error), c.ok) << c.what << ": " << error;
    for (const char* p : c.present) EXPECT_TRUE(fs::exists(cache / p)) << c.what << ": " << p;
    for (const char* p : c.absent) EXPECT_FALSE(fs::exists(cache / p)) << c.what << ": " << p;
    EXPECT_EQ(ReadBytes(root / "outside.txt"), "keep") << c.what;
    EXPECT_EQ(ReadBytes(tempRoot / "outside.txt"), "keep") << c.what;
    EXPECT_FALSE(fs::exists(root / "escape")) << c.what;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(temp, ec), end; c.ok && !ec && it != end; it.increment(ec))
      EXPECT_FALSE(it->is_regular_file()) << c.what << ": left behind " << it->path();
    fs::remove_all(root);
    fs::remove_all(tempRoot);
  }
  for (const char* bad : {"..", "a\\..\\b", "\\x", "/x", "C:x", "a\\\\b", "."})
    EXPECT_FALSE(media::IsSafeRelativePath(bad)) << bad;
  for (const char* good : {"", "a", "a\\b\\", "Wattline v4.0\\E7518F01\\", "a..b"})
    EXPECT_TRUE(media::IsSafeRelativePath(good)) << good;
}

TEST(ExtractionPercent, NeverPastAHundredAndZeroTotalIsFine) {
  EXPECT_EQ(media::ExtractionPercent(0, 1000), 1);
  EXPECT_EQ(media::ExtractionPercent(999, 1000), 100);
  EXPECT_EQ(media::ExtractionPercent(1000, 1000), 100);
  EXPECT_EQ(media::ExtractionPercent(5, 0), 100);
  EXPECT_EQ(media::ExtractionPercent(0, 0), 0);
  EXPECT_EQ(media::ExtractionPercent(std::int64_t{1} << 40, std::int64_t{1} << 41), 51);
}

TEST(OfflineCopy, MovesOfflineAndMergeModulesSkipsPresentFiles) {
  char tmpl[] = "/tmp/media-offline-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  WriteBytes(root / "data" / "offline" / "a" / "b.cab", "cab");
  WriteBytes(root / "data" / "offline" / "c.txt", "new");
  WriteBytes(root / "data" / "mergemod" / "m.msm", "msm");
  WriteBytes(root / "cache" / "offline" / "c.txt", "old");
  std::vector<std::pair<int, std::string>> seen;
  ASSERT_TRUE(media::CopyOfflineMedia((root / "data").string(), (root / "cache" / "offline").string(),
                                      (root / "cache").string(),
                                      [&](int p, const std::string& t) { seen.emplace_back(p, t); }, [] { return false; }));
  EXPECT_EQ(ReadBytes(root / "cache" / "offline" / "a" / "b.cab"), "cab");
  EXPECT_EQ(ReadBytes(root / "cache" / "m.msm"), "msm");
  EXPECT_EQ(ReadBytes(root / "cache" / "offline" / "c.txt"), "old");  // present: skipped
  EXPECT_TRUE(fs::exists(root / "data" / "offline" / "c.txt"));          // and its source stays
  EXPECT_FALSE(fs::exists(root / "data" / "offline" / "a" / "b.cab"));   // moved
  std::vector<int> positions;
  for (const auto& [p, t] : seen)
    if (t != "$IGNORE$") positions.push_back(p);
  EXPECT_EQ(positions, (std::vector<int>{1, 34, 67}));
  EXPECT_EQ(seen.front(), (std::pair<int, std::string>{0, "$IGNORE$"}));
  // A cancel stops it with failure; an empty list is a success.
  WriteBytes(root / "data" / "offline" / "d.txt", "d");
  EXPECT_FALSE(media::CopyOfflineMedia((root / "data").string(), (root / "c2").string(), (root / "c2").string(),
                                       [](int, const std::string&) {}, [] { return true; }));
  EXPECT_TRUE(media::CopyOfflineMedia((root / "none").string(), (root / "c3").string(), (root / "c3").string(),
                                      [](int, const std::string&) {}, [] { return false; }));
  fs::remove_all(root);
}

// --- Extract 7Zip Archive ------------------------------------------------------------

TEST_F(MediaTest, Extract7ZipArchiveResults) {
  WriteBytes(root_ / "junk.7z", "not an archive at all");
  const std::string good = (www_ / "Blk.7zip").string();
  std::string truncated = ReadBytes(good);
  WriteBytes(root_ / "short.7z", truncated.substr(0, truncated.size() / 2));
  ASSERT_EQ(Sh("cd " + src_.string() + " && 7z a -t7z -pright -mhe=on " + (root_ / "locked.7z").string() + " Blk"), 0);
  ASSERT_EQ(Sh("cd " + src_.string() + " && zip -r -P right " + (root_ / "locked.zip").string() + " Blk"), 0);
  ASSERT_EQ(Sh("cd " + src_.string() + " && 7z a -tzip -mem=AES256 -pright " + (root_ / "aes.zip").string() + " Blk"), 0);
  struct Case {
    const char* what;
    std::string archive, password, flat;
    const char* result;
    const char* file;  // a file that must exist below the target afterwards
  };
  const Case cases[] = {
      {"7z with folders", good, "", "FALSE", "SUCCESS", "Blk/app/b.dll"},
      {"flat", good, "", "TRUE", "SUCCESS", "b.dll"},
      {"AES zip", (root_ / "aes.zip").string(), "right", "FALSE", "SUCCESS", "Blk/docs/readme.txt"},
      {"zip, right password", (root_ / "locked.zip").string(), "right", "FALSE", "SUCCESS", "Blk/app/a.txt"},
      {"7z, wrong password", (root_ / "locked.7z").string(), "wrong",  "FALSE",
       "The archive cannot be opened: unsupported archive or incorrect password", nullptr},
      // The archive library reads encrypted zip (traditional and AES), not encrypted 7z.
      {"7z AES, right password", (root_ / "locked.7z").string(), "right", "FALSE",
       "The archive cannot be opened: unsupported archive or incorrect password", nullptr},
      {"missing", (root_ / "none.7z").string(), "", "FALSE", "The archive file was not found", nullptr},
      {"garbage", (root_ / "junk.7z").string(), "", "FALSE", "The archive cannot be opened: unsupported archive or incorrect password", nullptr},
  };
  for (const Case& c : cases) {
    const fs::path target = root_ / "out" / c.what;
    ASSERT_EQ(Run("Extract 7Zip Archive: " + Win(c.archive) + " | " + Win(target) + " | RES | " + c.password + " | TRUE | " +
                  c.flat + "\nSet Variable: AFTER | yes\n"),
              0);
    EXPECT_EQ(Var("RES"), c.result) << c.what;
    EXPECT_EQ(Var("AFTER"), "yes") << c.what;  // the script goes on
    if (c.file) {
      EXPECT_TRUE(fs::exists(target / c.file)) << c.what;
    }
    if (std::string(c.result) == "SUCCESS") {
      EXPECT_EQ(Var("ZEKO_thProgress"), "100") << c.what;
      EXPECT_NE(Var("ZEKO_thProgressText").find(", 100% complete"), std::string::npos) << c.what;
    }
  }
  // A truncated archive fails with some text, never "SUCCESS".
  Run("Extract 7Zip Archive: " + Win(root_ / "short.7z") + " | " + Win(root_ / "out" / "short") + " | RES |  | TRUE | FALSE\n");
  EXPECT_NE(Var("RES"), "SUCCESS");
  EXPECT_FALSE(Var("RES").empty());
  // Doubled backslashes in the paths are made single.
  std::string doubled = base::ReplaceAll(Win(www_ / "Blk.7zip"), "\\", "\\\\");
  Run("Extract 7Zip Archive: " + doubled + " | " + Win(root_ / "out" / "dbl") + " | RES |  | TRUE | FALSE\n");
  EXPECT_EQ(Var("RES"), "SUCCESS");
}

TEST_F(MediaTest, Extract7ZipArchiveRefusesEntriesOutsideTheTarget) {
  // An archive whose entries climb out of the target folder.
  WriteBytes(root_ / "slip" / "inner" / "x.txt", "x");
  ASSERT_EQ(Sh("cd " + (root_ / "slip" / "inner").string() + " && bsdtar -cf " + (root_ / "slip.tar").string() +
               " -s ',^,../../,' x.txt"),
            0);
  Run("Extract 7Zip Archive: " + Win(root_ / "slip.tar") + " | " + Win(root_ / "out" / "a" / "b") + " | RES |  | TRUE | FALSE\n");
  EXPECT_NE(Var("RES"), "SUCCESS");
  EXPECT_FALSE(fs::exists(root_ / "out" / "x.txt"));
  EXPECT_FALSE(fs::exists(root_ / "x.txt"));
}

TEST_F(MediaTest, AnArchiveLargerThanTheFreeSpaceIsRefused) {
  // A few kilobytes of tar that unpack to a terabyte (a sparse file).
  WriteBytes(root_ / "bomb" / "Blk" / "a.txt", "a");
  ASSERT_EQ(Sh("truncate -s 1T " + (root_ / "bomb" / "Blk" / "huge").string() + " && cd " + (root_ / "bomb").string() +
               " && bsdtar -cf " + (root_ / "bomb.tar").string() + " Blk && rm -f Blk/huge"),
            0);
  ASSERT_LT(fs::file_size(root_ / "bomb.tar"), 100000u);
  Run("Extract 7Zip Archive: " + Win(root_ / "bomb.tar") + " | " + Win(root_ / "out") + " | RES |  | TRUE | FALSE\n");
  EXPECT_EQ(Var("RES"), "#1005");
  EXPECT_FALSE(fs::exists(root_ / "out" / "Blk" / "huge"));
  // As a web media block: the extraction error, nothing in the cache.
  fs::copy_file(root_ / "bomb.tar", www_ / "Bomb.7zip");
  Run("Web Media Block: Bomb | " + server_.Url("/Bomb.7zip") + " | x\nInstall Files: a | b | c [payload=Bomb\\]\n");
  EXPECT_EQ(Error(), "Unable to extract installation data downloaded from the web");
  EXPECT_FALSE(fs::exists(cache_ / "Bomb"));
}

TEST_F(MediaTest, CancelStopsExtractionThroughTheProgressCallback) {
  Run("Set Variable: ZEKO_thCancelled | TRUE\nExtract 7Zip Archive: " + Win(www_ / "Blk.7zip") + " | " +
      Win(root_ / "out") + " | RES |  | TRUE | FALSE\n");
  EXPECT_EQ(Var("RES"), "#1004");
  // No file is left half-written as if it were whole.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_ / "out", ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) {
      EXPECT_TRUE(ReadBytes(it->path()) == ReadBytes(src_ / fs::relative(it->path(), root_ / "out"))) << it->path();
    }
}

// --- web media blocks ------------------------------------------------------------------

TEST_F(MediaTest, WebModeFetchesPlacesAndMarksTheBlockOnce) {
  const std::string url = server_.Url("/Blk.7zip");
  ASSERT_EQ(Run(Block(server_.Url("/missing.7zip") + "$NEWLINE$" + url) + Install() + Install()), 0) << Error();
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(ran_, (std::vector<std::string>{"Install Files", "Install Files"}));
  EXPECT_TRUE(Placed());
  EXPECT_EQ(Gets(), 1);                                              // the second command found the marker
  EXPECT_FALSE(fs::exists(root_ / "engine" / "data" / "Blk.7zip"));  // downloaded archive deleted
  // Nothing left in this process's temporary extraction folder.
  EXPECT_FALSE(fs::exists(root_ / "tmp" / ("zeko" + std::to_string(getpid()))));
  EXPECT_NE(Var("ZEKO_thProgressText").find("Extracting Web Media: Blk\r\n"), std::string::npos);

  // A second run: the marker says the block is complete.
  server_.ClearLog();
  ASSERT_EQ(Run(Block(url) + Install()), 0) << Error();
  EXPECT_EQ(Gets(), 0);

  // A block folder without the marker is emptied and fetched again.
  fs::remove(cache_ / "Blk" / kRevision);
  WriteBytes(cache_ / "Blk" / "stale.txt", "old");
  ASSERT_EQ(Run(Block(url) + Install()), 0) << Error();
  EXPECT_EQ(Gets(), 1);
  EXPECT_FALSE(fs::exists(cache_ / "Blk" / "stale.txt"));
  EXPECT_TRUE(Placed());
}

TEST_F(MediaTest, AMovedCacheTakesItsFetchedBlocksAlong) {
  const fs::path moved = root_ / "moved" / kRevision;
  ASSERT_EQ(Run(Block(server_.Url("/Blk.7zip")) + Install() + "Set Variable: ENGINECACHE | " + Win(moved) + "\\\n" +
                Install()),
            0)
      << Error();
  EXPECT_EQ(Gets(), 1);
  cache_ = moved;
  EXPECT_TRUE(Placed());
  EXPECT_FALSE(fs::exists(root_ / "cache" / kRevision / "Blk"));
}

TEST_F(MediaTest, OnlyPayloadCommandsInWebModeFetch) {
  const std::string url = server_.Url("/Blk.7zip");
  // Media mode 1: no fetch at all; REMOVE: the block counts as fetched.
  Meta one;
  one.mediaMode = 3;  // anything but web mode
  ASSERT_EQ(Run(Block(url) + Install(), one), 0);
  EXPECT_EQ(Gets(), 0);
  ASSERT_EQ(Run("Set Variable: REMOVE | TRUE\n" + Block(url) + Install()), 0);
  EXPECT_EQ(Gets(), 0);
  // A command without a payload folder, and one that needs none.
  ASSERT_EQ(Run(Block(url) + "Install Files: a | b | c\nCreate Shortcut: a [payload=Blk\\]\n"), 0);
  EXPECT_EQ(Gets(), 0);
}

// A temporary folder on another file system than the cache: the block is
// extracted inside the cache (placement renames, never copies) and nothing
// of the extraction is left in either place.
TEST_F(MediaTest, ATemporaryFolderOnAnotherFileSystemLeavesNothingBehind) {
  struct stat shm {}, tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to put the temporary folder on";
  char tmpl[] = "/dev/shm/media-family-tmp-XXXXXX";
  const fs::path otherTemp = mkdtemp(tmpl);
  setenv("TMPDIR", otherTemp.c_str(), 1);
  machine::Machine::ResetCurrent();
  ASSERT_EQ(Run(Block(server_.Url("/Blk.7zip")) + Install()), 0) << Error();
  EXPECT_TRUE(Placed());
  EXPECT_TRUE(fs::is_empty(otherTemp));
  for (const auto& e : fs::directory_iterator(cache_))
    EXPECT_EQ(e.path().filename().string().rfind("zeko", 0), std::string::npos) << e.path();
  fs::remove_all(otherTemp);
}

TEST_F(MediaTest, AnArchiveBesideTheSetupIsUsedAndKept) {
  fs::copy_file(www_ / "Blk.7zip", root_ / "engine" / "Blk.7zip");
  ASSERT_EQ(Run(Block(server_.Url("/Blk.7zip")) + Install()), 0) << Error();
  EXPECT_TRUE(Placed());
  EXPECT_EQ(server_.Requests().size(), 0u);
  EXPECT_TRUE(fs::exists(root_ / "engine" / "Blk.7zip"));
}

TEST_F(MediaTest, ADroppedDownloadFailsAndTheNextRunResumesIt) {
  const std::string url = server_.Url("/Blk.7zip?drop=50000&dropcount=1");
  EXPECT_EQ(Run(Block(url) + Install() + "Set Variable: AFTER | yes\n"), 0);
  EXPECT_EQ(Error(), "Unable to download installation data from the web");
  EXPECT_EQ(Var("AFTER"), "");  // the error ends the script
  EXPECT_EQ(fs::file_size(root_ / "engine" / "data" / "Blk.7zip"), 50000u);
  EXPECT_FALSE(fs::exists(cache_ / "Blk" / kRevision));
  server_.ClearLog();
  ASSERT_EQ(Run(Block(url) + Install()), 0) << Error();
  EXPECT_EQ(Error(), "");
  EXPECT_TRUE(Placed());
  std::vector<std::string> ranges;
  for (const Request& r : server_.Requests())
    if (r.at("method") == "GET") ranges.push_back(r.at("range"));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=47952-"}));
}

TEST_F(MediaTest, RetryDownloadDialogTakesProxySettings) {
  silent_ = false;
  int asked = 0;
  media::SetMediaDialogs({{}, [&](media::ProxySettings& p) {
                            ++asked;
                            p = {"127.0.0.1", std::to_string(server_.proxyPort()), "proxyuser", "proxypass"};
                            return true;
                          }});
  // The first try fails once; the retry goes through the proxy.
  ASSERT_EQ(Run(Block(server_.Url("/Blk.7zip?drop=1000&dropcount=1")) + Install()), 0) << Error();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Placed());
  bool proxied = false;
  for (const Request& r : server_.Requests()) proxied = proxied || (r.count("proxied") && r.at("proxied") == "true");
  EXPECT_TRUE(proxied);
  // "No" gives up with the download error.
  media::SetMediaDialogs({{}, [&](media::ProxySettings&) { return false; }});
  fs::remove_all(cache_);
  Run(Block(server_.Url("/missing.7zip")) + Install());
  EXPECT_EQ(Error(), "Unable to download installation data from the web");
}

TEST_F(MediaTest, CredentialsNeverReachTheTrace) {
  const std::string url = "http://ann:s3cret@127.0.0.1:" + std::to_string(server_.port()) + "/Blk.7zip?auth=YW5uOnMzY3JldA==";
  ASSERT_EQ(Run(Block(url) + Install()), 0) << Error();
  EXPECT_TRUE(Placed());
  bool sawDownload = false;
  for (const std::string& l : trace_) {
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    sawDownload = sawDownload || l.find("***@127.0.0.1") != std::string::npos;
  }
  EXPECT_TRUE(sawDownload);
}

TEST_F(MediaTest, AnArchiveThatCannotBeOpenedIsRetriedThenGivenUp) {
  // Encrypted (WinZip AES) with another password than the script's.
  ASSERT_EQ(Sh("cd " + src_.string() + " && rm -f " + (www_ / "Blk.7zip").string() + " && 7z a -tzip -mem=AES256 -pother " +
               (www_ / "Blk.7zip").string() + " Blk"),
            0);
  Meta m;
  m.webPasswords = {"offline", setupbuilder::ScramblePassword("secret")};
  EXPECT_EQ(Run(Block(server_.Url("/Blk.7zip")) + Install(), m), 0);
  EXPECT_EQ(Error(), "Unable to extract installation data downloaded from the web");
  EXPECT_FALSE(fs::exists(cache_ / "Blk"));  // the partial block folder is gone
  EXPECT_EQ(Gets(), 1);
  // Unattended with a user interface: the dialog's timer asks for a fresh
  // copy; that is followed a bounded number of times.
  silent_ = false;
  int shown = 0;
  media::SetMediaDialogs({[&](media::DialogAnswer* a) {
                            ++shown;
                            a->timedOut = true;
                            return media::ExtractionRetry::kFreshCopy;
                          },
                          {}});
  server_.ClearLog();
  Run(Block(server_.Url("/Blk.7zip")) + Install(), m);
  EXPECT_EQ(Error(), "Unable to extract installation data downloaded from the web");
  EXPECT_EQ(shown, media::kAutomaticRetries + 1);
  EXPECT_EQ(Gets(), media::kAutomaticRetries + 1);
  // The right password extracts it.
  m.webPasswords = {"Blk", setupbuilder::ScramblePassword("other")};
  ASSERT_EQ(Run(Block(server_.Url("/Blk.7zip")) + Install(), m), 0) << Error();
  EXPECT_EQ(Error(), "");
  EXPECT_TRUE(Placed());
}

TEST_F(MediaTest, UnsafeMediaFileTableFailsTheBlockAndWritesNothingOutside) {
  Meta m;
  m.mediaFiles = {"Blk", "app\\a.txt", "..\\..\\..\\escape\\"};
  Run(Block(server_.Url("/Blk.7zip")) + Install(), m);
  EXPECT_EQ(Error(), "Unable to extract installation data downloaded from the web");
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  EXPECT_FALSE(fs::exists(cache_.parent_path().parent_path() / "escape"));
  EXPECT_FALSE(fs::exists(cache_ / "Blk" / kRevision));
}

TEST_F(MediaTest, CopyWebBlockKeepsACopyOfTheArchive) {
  const fs::path keep = root_ / "keep";
  ASSERT_EQ(Run("Set Variable: COPYWEBLOCK | " + Win(keep) + "\\\n" + Block(server_.Url("/Blk.7zip")) + Install()), 0)
      << Error();
  EXPECT_TRUE(ReadBytes(keep / "Blk.7zip") == ReadBytes(www_ / "Blk.7zip"));
}

TEST_F(MediaTest, ApplyChangesFetchesTheOfflineBlockIntoTheCache) {
  WriteBytes(root_ / "engine" / "data" / "offline" / "a" / "b.cab", "cab");
  WriteBytes(root_ / "engine" / "data" / "mergemod" / "m.msm", "msm");
  ASSERT_EQ(Run("Set Variable: DATADIR | " + Win(cache_) + "\\\nApply Changes: a | b | c | d\n"), 0) << Error();
  EXPECT_EQ(ReadBytes(cache_ / "offline" / "a" / "b.cab"), "cab");
  EXPECT_EQ(ReadBytes(cache_ / "m.msm"), "msm");
  EXPECT_TRUE(fs::exists(cache_ / "offline" / kRevision));
  EXPECT_FALSE(fs::exists(cache_ / "OFFLINE"));  // one folder, whatever the case
}

TEST_F(MediaTest, ACancelledOfflineCopyRaisesItsMessageAndLeavesNoMarker) {
  WriteBytes(root_ / "engine" / "data" / "offline" / "a" / "b.cab", "cab");
  Run("Set Variable: DATADIR | " + Win(cache_) + "\\\nSet Variable: ZEKO_thCancelled | TRUE\nApply Changes: a | b | c | d\n");
  EXPECT_EQ(Error(), "Unable to copy installation data to local folders");
  EXPECT_TRUE(ran_.empty());  // the installer never ran
  EXPECT_FALSE(fs::exists(cache_ / "offline"));
  EXPECT_TRUE(fs::exists(root_ / "engine" / "data" / "offline" / "a" / "b.cab"));
}

TEST_F(MediaTest, TheRetryExtractionWindowAnsweredByItsTimerIsFollowedABoundedNumberOfTimes) {
  ASSERT_EQ(Sh("rm -f " + (www_ / "Blk.7zip").string() + " && cd " + src_.string() + " && 7z a -tzip -mem=AES256 -pother " +
               (www_ / "Blk.7zip").string() + " Blk"),
            0);
  silent_ = false;
  media::SetMediaDialogs(media::WindowMediaDialogs());
  media::SetRetryExtractionTimeoutMs(100);
  std::vector<std::string> shown;
  media::SetDialogObserver([&](QDialog* d) { shown.push_back(d->windowTitle().toStdString()); });
  Run(Block(server_.Url("/Blk.7zip")) + Install());
  media::SetDialogObserver({});
  media::SetRetryExtractionTimeoutMs(media::kRetryExtractionTimeoutMs);
  EXPECT_EQ(Error(), "Unable to extract installation data downloaded from the web");
  EXPECT_EQ(shown, std::vector<std::string>(media::kAutomaticRetries + 1, "Retry Extraction?"));
  EXPECT_EQ(Gets(), media::kAutomaticRetries + 1);  // each timer answer fetched a fresh copy
  ASSERT_EQ(boxes_.size(), 1u);  // only the runtime error that ends the script
  EXPECT_NE(boxes_[0].find("Unable to extract installation data downloaded from the web"), std::string::npos);
}

}  // namespace
