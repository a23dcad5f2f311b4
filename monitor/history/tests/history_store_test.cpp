// Listing databases, naming new ones, and the graph settings blocks of a
// ".rdc".
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "monitor/graph/graph_model.h"
#include "monitor/history/tests/history_test_util.h"

namespace kv90::history {
namespace {

using namespace testing;

class ListingTest : public ::testing::Test {
 protected:
  // Builds a Data folder holding a good two-segment database, one whose ".rdc" is removed, one
  // with 17 stray bytes after its last record, junk files beside a ".rdc" and a ".txt", and an
  // on-line data.dat at the top level.
  void SetUp() override {
    data = dir / "Data";
    const LoggerConfig two = Config({Dev(1, 2, 20, 2, 1), Dev(5, 7, 12, 2, 4)});
    const double t0 = At(2012, 12, 3, 10, 0);
    // Two segments: 3 + 2 records.
    MakeDatabase(data + "/20121203/20121203_000.dat", two,
                 {{Rec(t0, {1, 2, 3}), Rec(t0 + 1.0 / 144, {4, 5, 6}), Rec(t0 + 2.0 / 144, {7, 8, 9})},
                  {Rec(t0 + 1, {1, 1, 1}), Rec(t0 + 1 + 1.0 / 144, {2, 2, 2})}});
    // Its ".rdc" lost: listed as damaged, never deleted.
    MakeDatabase(data + "/20121203/20121203_001.dat", two, {{Rec(t0, {1, 2, 3})}});
    std::filesystem::remove(data + "/20121203/20121203_001.rdc");
    // A torn last record: a writable open would cut the file.
    MakeDatabase(data + "/20121204/20121204_000.dat", two, {{Rec(t0, {1, 2, 3}), Rec(t0 + 0.01, {4, 5, 6})}});
    const std::string torn = data + "/20121204/20121204_000.dat";
    WriteFile(torn, ReadFile(torn) + std::string(17, '\x11'));
    // Junk under a database name, with a configuration beside it.
    WriteFile(data + "/20121204/junk.dat", std::string(1000, '\xA5'));
    WriteFile(data + "/20121204/junk.rdc", std::string(18, '\0'));
    WriteFile(data + "/20121204/notes.txt", "not a database");
    // The on-line database beside the folders.
    MakeDatabase(data + "/data.dat", two, {{Rec(t0 + 3, {9, 9, 9})}});
  }
  TempDir dir;
  std::string data;
};

TEST_F(ListingTest, ListsEveryDatabaseAndChangesNoByte) {
  // The listing must leave every byte under Data as it was, even for the torn and damaged
  // databases.
  const auto before = Snapshot(data);
  auto list = ListDatabases(data);
  EXPECT_EQ(Snapshot(data), before);  // nothing repaired, truncated or deleted

  // Five entries: data.dat first, then the day folders in name order. notes.txt is not listed.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].Name, "data.dat");
  EXPECT_EQ(list[0].Folder, "");
  EXPECT_EQ(list[0].Path, data + "/data.dat");
  EXPECT_FALSE(list[0].Damaged) << list[0].Problem;
  EXPECT_EQ(list[0].RecordCount, 1);
  list.erase(list.begin());
  const DatabaseEntry& good = list[0];
  EXPECT_EQ(good.Name, "20121203_000.dat");
  EXPECT_EQ(good.Folder, "20121203");
  EXPECT_EQ(good.Path, data + "/20121203/20121203_000.dat");
  EXPECT_FALSE(good.Damaged) << good.Problem;
  EXPECT_EQ(good.DeviceCount, 2);
  EXPECT_EQ(good.RecordCount, 5);
  EXPECT_DOUBLE_EQ(good.FirstTime, At(2012, 12, 3, 10, 0));
  // The second segment starts a day after t0, and its second record comes ten minutes later.
  EXPECT_DOUBLE_EQ(good.LastTime, At(2012, 12, 4, 10, 10));

  EXPECT_EQ(list[1].Name, "20121203_001.dat");
  EXPECT_TRUE(list[1].Damaged);
  EXPECT_NE(list[1].Problem.find(".rdc"), std::string::npos) << list[1].Problem;

  EXPECT_EQ(list[2].Name, "20121204_000.dat");
  EXPECT_FALSE(list[2].Damaged) << list[2].Problem;
  // The torn file is not called damaged. Only its two whole records are counted.
  EXPECT_EQ(list[2].RecordCount, 2);

  EXPECT_EQ(list[3].Name, "junk.dat");
  EXPECT_TRUE(list[3].Damaged);
  EXPECT_FALSE(list[3].Problem.empty());
}

// A read-only file system: every attempt to change a file is refused (and
// counted), whoever runs the test.
class ReadOnlyOps : public storage::FileOps {
 public:
  int refused = 0;
  int Open(const std::string& path, int flags, int mode) override {
    // Any open that could write, create or truncate is refused. Read-only opens go to the base
    // FileOps.
    if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) return Refuse();
    return FileOps::Open(path, flags, mode);
  }
  ssize_t PWrite(int, const void*, std::size_t, off_t) override { return Refuse(); }
  int Truncate(int, off_t) override { return Refuse(); }
  int Rename(const std::string&, const std::string&) override { return Refuse(); }
  int Remove(const std::string&) override { return Refuse(); }

 private:
  // Fails like a system call on a read-only file system: errno is set to EROFS and -1 is returned.
  int Refuse() {
    ++refused;
    errno = EROFS;
    return -1;
  }
};

TEST_F(ListingTest, ReadOnlyDataFolderListsTheSame) {
  const auto expected = ListDatabases(data);
  for (const char* d : {"/20121203", "/20121204", ""}) ASSERT_EQ(chmod((data + d).c_str(), 0555), 0);
  ReadOnlyOps ops;
  const auto list = ListDatabases(data, ops);
  for (const char* d : {"/20121203", "/20121204", ""}) chmod((data + d).c_str(), 0755);
  EXPECT_EQ(ops.refused, 0);  // listing never tried to change anything
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Name, expected[i].Name);
    EXPECT_EQ(list[i].RecordCount, expected[i].RecordCount);
    EXPECT_EQ(list[i].Damaged, expected[i].Damaged);
  }
}

// Removes a folder the moment the listing first looks at a file in it.
class VanishingOps : public storage::FileOps {
 public:
  std::string folder;
  // On the first size query for a path inside folder, removes the whole folder and clears folder,
  // so this happens only once. The base FileSize then runs on a path that no longer exists.
  std::int64_t FileSize(const std::string& path) override {
    if (!folder.empty() && path.rfind(folder + "/", 0) == 0) {
      std::filesystem::remove_all(folder);
      folder.clear();
    }
    return FileOps::FileSize(path);
  }
};

TEST_F(ListingTest, FolderVanishingWhileListedIsSkipped) {
  VanishingOps ops;
  ops.folder = data + "/20121203";
  const auto list = ListDatabases(data, ops);
  ASSERT_FALSE(std::filesystem::exists(data + "/20121203"));
  // data.dat plus the two ".dat" entries of 20121204. Nothing from the removed folder is left.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "data.dat");  // the on-line database
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].Folder, "20121204");
}

TEST(Listing, MissingDataFolderGivesAnEmptyList) {
  TempDir dir;
  // A missing folder gives an empty list rather than an error.
  EXPECT_TRUE(ListDatabases(dir / "nothing-here").empty());
}

TEST(NewDatabasePath, FirstFreeNameOfTheDayNeverOverwrites) {
  TempDir dir;
  const std::string data = dir / "Data";
  const double now = At(2012, 6, 8, 14, 30);
  EXPECT_EQ(NewDatabasePath(data, now), data + "/20120608/20120608_000.dat");
  std::filesystem::create_directories(data + "/20120608");
  WriteFile(data + "/20120608/20120608_000.dat", "");
  // A leftover ".rdc" also reserves its number, so 001 is passed over and 002 is returned.
  WriteFile(data + "/20120608/20120608_001.rdc", "");  // a leftover of a damaged one
  EXPECT_EQ(NewDatabasePath(data, now), data + "/20120608/20120608_002.dat");
  // Takes every number from 000 to 999. Asking for another name must then throw.
  for (int n = 0; n < 1000; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/20120608/20120608_%03d.dat", n);
    WriteFile(data + name, "");
  }
  try {
    NewDatabasePath(data, now);
    FAIL() << "all 1000 names are taken";
  } catch (const HistoryError& e) {
    EXPECT_EQ(e.Key, "msg_ErrorOnImportFromCSV");
  }
}

// ---- graph settings blocks ---------------------------------------------------------

graph::TGraphSettingsData Settings(const std::string& title, int curves) {
  // One axis, then `curves` curves named P0, P1 and so on, with one value format per curve.
  graph::TGraphSettingsData d;
  d.Options.Title.Text = title;
  d.Axes.assign(1, TYAxisData{});
  d.Curves.assign(static_cast<std::size_t>(curves), TCurve{});
  for (int i = 0; i < curves; ++i) d.Curves[static_cast<std::size_t>(i)].Name = "P" + std::to_string(i);
  d.Options.ValueFormats.assign(static_cast<std::size_t>(curves), TCurveValueFormat{});
  return d;
}

// A "Ver-3.1" block: two more strings after the legend fields.
std::string Version31Block(const graph::TGraphSettingsData& d) {
  // Encodes d in the 3.1 version, then inserts two extra strings at an offset taken from the size
  // of the same settings with empty lists. The offset adds three bytes per curve.
  std::string v31 = graph::WriteGraphSettings(d, graph::kSettingsVersion31);
  graph::TGraphSettingsData head = d;
  head.Axes.clear();
  head.Curves.clear();
  head.Options.ValueFormats.clear();
  const std::string h = graph::WriteGraphSettings(head);
  const std::size_t row16 = h.size() - 24 - 44 - 56 + 3 * d.Curves.size();
  v31.insert(row16, std::string("\2\0\0\0a\0b\0\1\0\0\0c\0", 14));
  return v31;
}

class SettingsBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdc = dir / "db.rdc";
    std::string error;
    // Three devices, so blocks for indices 3 and above have no device.
    ASSERT_TRUE(WriteDeviceConfig(rdc, Config({Dev(1, 2, 20, 2, 0), Dev(2, 2, 20, 1, 0), Dev(3, 1, 5, 1, 0)}), error));
  }
  TempDir dir;
  std::string rdc;
};

TEST_F(SettingsBlocksTest, WrittenBlocksReadBackAndKeepTheDeviceTable) {
  // A table with nothing after it reads as 16 empty blocks.
  EXPECT_EQ(ReadGraphSettingsBlocks(rdc), GraphSettingsBlocks(16));  // no settings stored yet
  const std::string table = ReadFile(rdc);
  GraphSettingsBlocks blocks(16);
  blocks[0] = graph::WriteGraphSettings(Settings("first", 2));
  blocks[2] = Version31Block(Settings("third", 1));
  blocks[5] = graph::WriteGraphSettings(Settings("no such device", 1));
  WriteGraphSettingsBlocks(rdc, blocks);

  const std::string bytes = ReadFile(rdc);
  EXPECT_EQ(bytes.substr(0, table.size()), table);
  // The 16 flag bytes follow the table, set for indices 0 and 2 only. The block for device 6 is
  // dropped.
  EXPECT_EQ(bytes.substr(table.size(), 16), std::string("\1\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  GraphSettingsBlocks expected(16);
  expected[0] = blocks[0];
  expected[2] = blocks[2];
  EXPECT_EQ(ReadGraphSettingsBlocks(rdc), expected);
  EXPECT_EQ(bytes.size(), table.size() + 16 + blocks[0].size() + blocks[2].size());

  // Writing again replaces the tail rather than adding to it.
  WriteGraphSettingsBlocks(rdc, GraphSettingsBlocks(16));
  EXPECT_EQ(ReadFile(rdc), table + std::string(16, '\0'));
}

TEST_F(SettingsBlocksTest, DamagedBlocksAreRefused) {
  GraphSettingsBlocks blocks(16);
  blocks[1] = graph::WriteGraphSettings(Settings("second", 1));
  WriteGraphSettingsBlocks(rdc, blocks);
  const std::string good = ReadFile(rdc);

  struct Case {
    const char* what;
    std::string bytes;
  };
  // The offset where the flag row starts in this file.
  const std::size_t flags = 18 + 30;
  std::string badFlag = good;
  // Sets the second flag to a value other than 0 or 1.
  badFlag[flags + 1] = 7;
  const Case cases[] = {
      {"block cut short", good.substr(0, good.size() - 5)},
      {"flags cut short", good.substr(0, flags + 8)},
      {"flag set without a block", good.substr(0, flags) + std::string(16, '\1')},
      {"flag neither 0 nor 1", badFlag},
      {"device table cut short", good.substr(0, 30)},
  };
  // Each damaged variant must be refused with the read key rather than read in part.
  for (const auto& c : cases) {
    WriteFile(rdc, c.bytes);
    try {
      ReadGraphSettingsBlocks(rdc);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const HistoryError& e) {
      EXPECT_EQ(e.Key, "msg_ErrorOnRdCfgFileForOffLineGraphWith") << c.what;
    }
  }

  // A block that is not one whole settings file is never written.
  WriteFile(rdc, good);
  // The block now has bytes after one whole settings file. The write must be refused and leave the
  // file exactly as good.
  blocks[1] += "extra";
  try {
    WriteGraphSettingsBlocks(rdc, blocks);
    ADD_FAILURE() << "a block with trailing bytes was written";
  } catch (const HistoryError& e) {
    EXPECT_EQ(e.Key, "msg_ErrorOnUpdatingCfgForOffLineGraphInRDCFile");
  }
  EXPECT_EQ(ReadFile(rdc), good);
}

}  // namespace
}  // namespace kv90::history
