// Fixtures of the history tests: databases built through the storage
// layer, and a whole folder's bytes for "nothing changed" checks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "monitor/comm/logger_blocks.h"
#include "monitor/history/history_store.h"
#include "monitor/storage/device_config_file.h"
#include "monitor/storage/frx_database.h"
#include "monitor/storage/tests/test_util.h"
#include "platform/base/datetime.h"

namespace kv90::history::testing {

using kv90::testing::ReadFile;
using kv90::testing::TempDir;
using kv90::testing::WriteFile;

// Narrows each argument to 16 bits and fills the entry in the order DeviceEntry declares its
// fields; a value above 65535 wraps.
inline DeviceEntry Dev(int addr, int type, int reg, int words, int format) {
  return {static_cast<std::uint16_t>(addr), static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(reg),
          static_cast<std::uint16_t>(words), static_cast<std::uint16_t>(format)};
}

// Devices are copied in list order and DeviceCount is the list size, with no check that the list
// fits Devices. The first five characters of the name go to the odd bytes of DevName, so "KV90"
// fills bytes 1, 3, 5 and 7. WrTime is fixed at 10.
inline LoggerConfig Config(std::initializer_list<DeviceEntry> devices, std::string_view name = "KV90") {
  LoggerConfig c;
  c.DeviceCount = static_cast<std::uint16_t>(devices.size());
  int i = 0;
  for (const auto& d : devices) c.Devices[static_cast<std::size_t>(i++)] = d;
  for (std::size_t k = 0; k < 5 && k < name.size(); ++k) c.DevName[2 * k + 1] = static_cast<std::uint8_t>(name[k]);
  c.WrTime = 10;
  return c;
}

// A database with `cfg` and the records given as blocks (each a new segment).
inline void MakeDatabase(const std::string& path, const LoggerConfig& cfg,
                         const std::vector<TFileDataArray>& blocks, double interval = 600) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The width comes from the configuration, so the database and the .rdc file written after it
  // agree on the channel count.
  const int n = TotalChannels(cfg);
  TFRXDatabase db;
  ASSERT_EQ(db.Create(path, n), 0) << db.LastError();
  ASSERT_EQ(db.Open(path, n, true), 0) << db.LastError();
  // Each block is taken by value because AppendBlock rewrites the numbers, flags and date parts of
  // the records it is given. AppendBlock returns 1 on success.
  for (auto b : blocks) ASSERT_EQ(db.AppendBlock(b, static_cast<int>(b.size()), interval, true), 1) << db.LastError();
  db.Close();
  std::string error;
  // Drops the last four characters, so "Data/x_000.dat" becomes "Data/x_000.rdc". This relies on a
  // four-character extension.
  std::string rdc = path.substr(0, path.size() - 4) + ".rdc";
  ASSERT_TRUE(WriteDeviceConfig(rdc, cfg, error)) << error;
}

// Number, Flag and the date parts stay unset; AppendBlock fills them when it writes.
inline TFile_Data Rec(double time, std::vector<double> values) {
  TFile_Data r;
  r.Time = time;
  r.Values = std::move(values);
  return r;
}

// path -> bytes of every file under `dir`.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // The keys are full paths in a sorted map, so two snapshots of one folder compare equal with ==
  // only when the same files hold the same bytes.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = ReadFile(e.path().string());
  return out;
}

inline double At(int y, int mo, int d, int h, int mi, int s = 0) { return base::EncodeDateTime(y, mo, d, h, mi, s); }

}  // namespace kv90::history::testing
