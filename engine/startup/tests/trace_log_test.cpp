// Trace log: truncation on the first line, UTF-16LE or ANSI, dropped traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/startup/trace_log.h"
#include "platform/base/files.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be read gives an empty string.
std::string ReadAll(const fs::path& p) { return base::ReadFileBytes(p.string()).value_or(""); }

class TraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tracetest.XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl and creates a new folder, so each test gets its own.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TraceLogTest, NtFamilyWritesUtf16WithoutBom) {
  const fs::path log = dir_ / "Trace.log";
  // The stale text must vanish: the first write truncates.
  std::ofstream(log) << "stale text of an earlier run";
  // No resolver and NT mode, so the path is used as given and text is written as UTF-16LE.
  engine::TraceLog t({}, true);
  t.SetPath(log.string());
  t.Write("<Corvane>");
  t.Write("  <Größe>");
  std::string want;
  // Every character here is below U+0100, so each UTF-16LE unit is the Latin-1 byte followed by a
  // zero byte; no BOM comes first.
  for (unsigned char c : std::string("<Corvane>\r\n  <Gr\xf6\xdf" "e>\r\n")) want += {static_cast<char>(c), '\0'};
  EXPECT_EQ(ReadAll(log), want);
}

TEST_F(TraceLogTest, NineXWritesAnsi) {
  engine::TraceLog t({}, false);
  t.SetPath((dir_ / "t.log").string());
  t.Write("<Corvane>");
  t.Write("Größe");
  EXPECT_EQ(ReadAll(dir_ / "t.log"), "<Corvane>\r\nGr\xf6\xdf" "e\r\n");
}

TEST_F(TraceLogTest, PathsGoThroughTheResolverAndFailuresAreDropped) {
  std::string asked;
  engine::TraceLog t([&](std::string_view p) { asked = p; return (dir_ / "mapped.log").string(); }, false);
  // Dropped: with no path set, nothing is written or reported.
  t.Write("nothing without a path");
  t.SetPath("Z:\\Logs\\Setup.log");
  t.Write("one");
  EXPECT_EQ(asked, "Z:\\Logs\\Setup.log");
  EXPECT_EQ(ReadAll(dir_ / "mapped.log"), "one\r\n");

  // Dropped, without a throw or a crash, and said once on standard error.
  ::testing::internal::CaptureStderr();
  // Two failed writes to the same host file must give one line on standard error.
  engine::TraceLog nowhere([](std::string_view) { return std::string("/nonexistent/dir/x.log"); }, true);
  nowhere.SetPath("C:\\x.log");
  nowhere.Write("dropped");
  nowhere.Write("dropped again");
  // A resolver that returns an empty string gets its own message, naming only the Windows path.
  engine::TraceLog unmapped([](std::string_view) { return std::string(); }, true);
  unmapped.SetPath("Q:\\x.log");
  unmapped.Write("dropped");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "setupengine: cannot write the trace log C:\\x.log (/nonexistent/dir/x.log): No such file or directory\n"
            "setupengine: cannot write the trace log Q:\\x.log: the path maps to no folder\n");
}

}  // namespace
