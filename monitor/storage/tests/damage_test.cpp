// Damaged files at open: a wrong channel count in the index header, a
// damaged record anywhere in the data file, bit flips and zeroed runs in
// the index.  Whatever is damaged, every intact record is still counted and
// readable afterwards, and the data file is never cut below its last
// intact record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "monitor/storage/frx_database.h"
#include "monitor/storage/records.h"
#include "monitor/storage/tests/test_util.h"

namespace kv90 {
namespace {

using testing::kMinute;
using testing::kT0;
using testing::MakeRecord;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int N = 13;
constexpr int kRecords = 57;

class Damage : public ::testing::Test {
 protected:
  TempDir dir;  // first: the paths below are made from it
  std::string path = dir / "data.dat";
  std::string index = dir / "data.sch";
  std::string data0, index0;
  std::vector<double> times;
  const std::size_t rs = static_cast<std::size_t>(RecordSize(N));

  // Segments of 15, 20, 12 and 10 records, an hour apart.
  void SetUp() override {
    TFRXDatabase db;
    ASSERT_EQ(db.Create(path, N), 0);
    ASSERT_EQ(db.Open(path, N, true), 0);
    int k = 0;
    double t = kT0;
    for (int n : {15, 20, 12, 10}) {
      for (int i = 0; i < n; ++i, ++k, t += kMinute) {
        TFile_Data r = MakeRecord(N, k, t);
        times.push_back(t);
        ASSERT_EQ(db.Append(r, i == 0, 60.0), 1);
      }
      t += 60 * kMinute;
    }
    data0 = ReadFile(path);
    index0 = ReadFile(index);
    ASSERT_EQ(data0.size(), kRecords * rs);
  }

  // Every record outside `damaged` is counted by a segment and reads back
  // as written; range and curve reads return exactly the counted records.
  void ExpectIntact(TFRXDatabase& db, const std::set<int>& damaged) {
    ASSERT_TRUE(db.DatabaseOpen());
    ASSERT_EQ(db.DatabaseDataValuesCount(), N);
    std::vector<int> counted;  // record places in segment order
    std::int64_t next = 0;
    for (const auto& s : db.SearchData()) {
      EXPECT_GE(s.FirstRecord, next);
      EXPECT_EQ(s.Count, s.LastRecord - s.FirstRecord + 1);
      next = s.LastRecord + 1;
      for (int k = s.FirstRecord; k <= s.LastRecord; ++k) counted.push_back(k);
    }
    for (int k = 0; k < kRecords; ++k) {
      if (damaged.count(k)) continue;
      SCOPED_TRACE("record " + std::to_string(k));
      ASSERT_GE(db.FindSegmentByRecord(k), 0) << "intact record left out";
      TFile_Data r;
      ASSERT_EQ(db.ReadRecord(k, r), 0);
      EXPECT_EQ(r.Number, k);
      EXPECT_EQ(r.Time, times[static_cast<std::size_t>(k)]);
      for (int c = 0; c < N; ++c) ASSERT_EQ(r.Values[static_cast<std::size_t>(c)], k * 10.0 + c);
    }
    const TBooleanArray all(N, true);
    TFileDataRange range;
    ASSERT_EQ(db.ReadRange(0, kRecords, all, range), 0);
    ASSERT_EQ(range.size(), counted.size());
    for (std::size_t i = 0; i < counted.size(); ++i) {
      if (damaged.count(counted[i])) continue;
      EXPECT_EQ(range[i].Number, counted[i]);
      EXPECT_EQ(range[i].Values[0], counted[i] * 10.0);
    }
    TCurves1DArray curves;
    ASSERT_EQ(db.LoadCurves(all, curves, 1e7, -1e7), 0);
    ASSERT_EQ(curves[0].PointCount, static_cast<std::int32_t>(counted.size()));
    std::size_t i = 0;
    for (const auto& block : curves[0].Blocks)
      for (const auto& p : block) EXPECT_EQ(p.Id, counted[i++]);
  }

  // After a writable open the repair is on disk: a second open finds
  // nothing to repair and the same segments, and appends go on.
  void ExpectRepairedOnDisk(const TFRXDatabase& db) {
    TFRXDatabase again;
    ASSERT_EQ(again.Open(path, N, false), 0);
    EXPECT_EQ(again.RepairNote(), "");
    EXPECT_EQ(again.SearchData(), db.SearchData());
  }
};

TEST_F(Damage, WrongChannelCountInTheHeaderNeverCutsTheData) {
  for (int headerN : {100, 0, 1, 12, 14, 26, 1276, 1277, 100000, -5}) {
    for (int callerN : {N, -1}) {
      SCOPED_TRACE("header " + std::to_string(headerN) + ", caller " + std::to_string(callerN));
      std::string idx = index0;
      le::PutI32(reinterpret_cast<std::uint8_t*>(idx.data()) + 2, headerN);
      WriteFile(path, data0);
      WriteFile(index, idx);
      TFRXDatabase db;
      ASSERT_EQ(db.Open(path, callerN, true), 0) << db.LastError();
      ExpectIntact(db, {});
      EXPECT_EQ(db.SearchData().size(), 4u);
      EXPECT_EQ(ReadFile(path), data0);
      EXPECT_NE(db.RepairNote(), "");
      EXPECT_EQ(ReadFile(index), index0);  // the header is written back right
    }
  }
  // A small database (fewer records than one record of the header's size).
  for (int callerN : {N, -1}) {
    SCOPED_TRACE("five records, caller " + std::to_string(callerN));
    const std::string small = data0.substr(0, 5 * rs);
    WriteFile(path, small);
    std::string idx = index0.substr(0, kIndexHeaderSize + kSegmentSize);
    le::PutI32(reinterpret_cast<std::uint8_t*>(idx.data()) + 2, 100);
    WriteFile(index, idx);
    TFRXDatabase db;
    ASSERT_EQ(db.Open(path, callerN, true), 0) << db.LastError();
    EXPECT_EQ(db.DatabaseDataValuesCount(), N);
    EXPECT_EQ(db.RecordCount(), 5);
    EXPECT_EQ(ReadFile(path), small);
  }
}

// Each kind of damage at each record, with the index intact and with the
// index missing (a rebuild): only the damaged record may go.
TEST_F(Damage, OneDamagedRecordCostsOnlyItself) {
  struct Kind {
    const char* name;
    void (*apply)(std::uint8_t* rec, std::size_t rs);
  };
  const Kind kinds[] = {
      {"number bit flip", [](std::uint8_t* r, std::size_t) { r[0] ^= 0x40; }},
      {"flag zeroed", [](std::uint8_t* r, std::size_t rs) { std::memset(r + rs - 4, 0, 4); }},
      {"time NaN", [](std::uint8_t* r, std::size_t) { le::PutF64(r + 4, std::numeric_limits<double>::quiet_NaN()); }},
      {"time zeroed", [](std::uint8_t* r, std::size_t) { std::memset(r + 4, 0, 8); }},
      {"time exponent flip", [](std::uint8_t* r, std::size_t) { r[11] ^= 0x20; }},
      {"whole record zeroed", [](std::uint8_t* r, std::size_t rs) { std::memset(r, 0, rs); }},
      {"whole record 0xff", [](std::uint8_t* r, std::size_t rs) { std::memset(r, 0xff, rs); }},
  };
  for (bool withIndex : {true, false}) {
    for (const auto& kind : kinds) {
      for (int k = 0; k < kRecords; ++k) {
        SCOPED_TRACE(std::string(kind.name) + " at record " + std::to_string(k) +
                     (withIndex ? ", index kept" : ", index missing"));
        std::string data = data0;
        kind.apply(reinterpret_cast<std::uint8_t*>(data.data()) + k * rs, rs);
        WriteFile(path, data);
        if (withIndex) {
          WriteFile(index, index0);
        } else {
          std::filesystem::remove(index);
        }
        TFRXDatabase db;
        ASSERT_EQ(db.Open(path, N, true), 0) << db.LastError();
        ExpectIntact(db, {k});
        // Only a damaged last record may be cut off.
        const std::string after = ReadFile(path);
        if (k == kRecords - 1 && after.size() < data.size()) {
          EXPECT_EQ(after, data.substr(0, k * rs));
        } else {
          EXPECT_EQ(after, data);
        }
        ExpectRepairedOnDisk(db);
        TFile_Data r = MakeRecord(N, kRecords, times.back() + kMinute);
        ASSERT_EQ(db.Append(r, false, 60.0), 1);
        EXPECT_GE(db.FindSegmentByRecord(r.Number), 0);
      }
    }
  }
}

TEST_F(Damage, ZeroedRunsInTheDataFile) {
  for (std::size_t len : {std::size_t{4}, std::size_t{64}, 3 * rs}) {
    for (std::size_t at = 0; at + len <= data0.size(); at += 37) {
      SCOPED_TRACE(std::to_string(len) + " zero bytes at " + std::to_string(at));
      std::string data = data0;
      std::memset(data.data() + at, 0, len);
      std::set<int> touched;
      for (std::size_t b = at; b < at + len; ++b) touched.insert(static_cast<int>(b / rs));
      WriteFile(path, data);
      WriteFile(index, index0);
      TFRXDatabase db;
      ASSERT_EQ(db.Open(path, N, true), 0) << db.LastError();
      ExpectIntact(db, touched);
      const std::size_t size = ReadFile(path).size();
      EXPECT_GE(size, static_cast<std::size_t>(*touched.begin()) * rs);
      if (!touched.count(kRecords - 1)) {
        EXPECT_EQ(size, data0.size());
      }
    }
  }
}

// Every bit of the index flipped in turn, and zeroed runs of it: the index
// is repaired from the data file without losing a record or a byte of it.
TEST_F(Damage, BitFlipsAndZeroedRunsInTheIndex) {
  auto check = [&](const std::string& idx, const std::string& what) {
    SCOPED_TRACE(what);
    WriteFile(path, data0);
    WriteFile(index, idx);
    TFRXDatabase db;
    ASSERT_EQ(db.Open(path, N, true), 0) << db.LastError();
    ExpectIntact(db, {});
    EXPECT_EQ(ReadFile(path), data0);
    ExpectRepairedOnDisk(db);
  };
  for (std::size_t byte = 0; byte < index0.size(); ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      std::string idx = index0;
      idx[byte] = static_cast<char>(idx[byte] ^ (1 << bit));
      check(idx, "bit " + std::to_string(bit) + " of byte " + std::to_string(byte));
    }
  for (std::size_t len : {std::size_t{8}, std::size_t{40}, std::size_t{100}})
    for (std::size_t at = 0; at + len <= index0.size(); at += 3) {
      std::string idx = index0;
      std::memset(idx.data() + at, 0, len);
      check(idx, std::to_string(len) + " zero bytes at " + std::to_string(at));
    }
}

// A read-only open repairs only its view: both files stay as they are.
TEST_F(Damage, ReadOnlyOpenLeavesTheFiles) {
  std::string data = data0;
  le::PutF64(reinterpret_cast<std::uint8_t*>(data.data()) + 20 * rs + 4, std::numeric_limits<double>::quiet_NaN());
  std::string idx = index0;
  le::PutI32(reinterpret_cast<std::uint8_t*>(idx.data()) + 2, 100);
  WriteFile(path, data);
  WriteFile(index, idx);
  TFRXDatabase db;
  ASSERT_EQ(db.Open(path, N, false), 0) << db.LastError();
  ExpectIntact(db, {20});
  EXPECT_EQ(ReadFile(path), data);
  EXPECT_EQ(ReadFile(index), idx);
}

}  // namespace
}  // namespace kv90
