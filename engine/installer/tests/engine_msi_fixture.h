// The engine's test product built by wixl at test time (plus what wixl
// cannot write, by msibuild), and readers that check a package with
// msiinfo and msidump rather than with our own reader.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/installer/tests/msi_fixture.h"

namespace engine_msi_test {

using msi_test::Quote;
using msi_test::ReadText;
using msi_test::Shell;
using msi_test::WriteText;

inline constexpr const char* kPackageCode = "{11111111-2222-3333-4444-555555555555}";

inline std::string Fixture() {
  const char* src = std::getenv("TEST_SOURCE_DIR");
  return std::string(src ? src : ".") + "/engine/installer/tests/fixtures/product.wxs";
}

// The product in `dir`/product.msi with the hand-over action, compressed
// files (so that the word count 8 of the engine keeps them in the cabinet)
// and a ProgId table; "" when a tool failed.
inline std::string BuildPackage(const std::string& dir, const std::vector<std::string>& extraSql = {}) {
  WriteText(dir + "/src/app.txt", "wattline 1.0\n");
  WriteText(dir + "/src/doc.txt", "documentation\n");
  if (Shell("cd " + Quote(dir) + " && wixl -o product.msi " + Quote(Fixture())) != 0) return "";
  const std::string msi = dir + "/product.msi";
  // The package code is the setup's revision code (wixl makes a new one).
  if (Shell("msibuild " + Quote(msi) + " -s 'Wattline Test' Ferrix 'Intel;1033' " + Quote(kPackageCode)) != 0) return "";
  std::vector<std::string> sql = {
      "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ReadHandOver', 1, "
      "'SetupEngineHandOver', 'ReadHandOver')",
      "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('ReadHandOver', 750)",
      "UPDATE `File` SET `Attributes` = 16384",
      "CREATE TABLE `ProgId` (`ProgId` CHAR(255) NOT NULL, `ProgId_Parent` CHAR(255), `Class_` CHAR(38), "
      "`Description` CHAR(255) LOCALIZABLE, `Icon_` CHAR(72), `IconIndex` SHORT PRIMARY KEY `ProgId`)",
      "INSERT INTO `ProgId` (`ProgId`, `Description`) VALUES ('Wattline.Log', 'Log file')",
  };
  for (const auto& s : extraSql) sql.push_back(s);
  for (const auto& s : sql)
    if (Shell("msibuild " + Quote(msi) + " -q " + Quote(s)) != 0) {
      ADD_FAILURE() << "msibuild failed: " << s;
      return "";
    }
  return msi;
}

inline std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// "msiinfo suminfo" of the package.
inline std::string SummaryInfo(const std::string& msi) { return Capture("msiinfo suminfo " + Quote(msi)); }

// The rows of one table as msidump writes them (tab-separated, the three
// header lines left out).
inline std::vector<std::vector<std::string>> Rows(const std::string& msi, const std::string& table) {
  const std::string dir = msi + ".dump";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Shell("msidump -d " + Quote(dir) + " " + Quote(msi) + " " + Quote(table));
  const std::string text = ReadText(dir + "/" + table + ".idt");
  std::vector<std::vector<std::string>> rows;
  std::size_t line = 0, start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (line++ >= 3) {
      std::vector<std::string> fields;
      std::string row = text.substr(start, end - start);
      std::size_t f = 0;
      for (std::size_t t; (t = row.find('\t', f)) != std::string::npos; f = t + 1) fields.push_back(row.substr(f, t - f));
      fields.push_back(row.substr(f));
      rows.push_back(fields);
    }
    start = end + 2;
  }
  return rows;
}

// The Property table's value of `name` by msidump; "<none>" without a row.
inline std::string PropertyOf(const std::string& msi, const std::string& name) {
  for (const auto& r : Rows(msi, "Property"))
    if (r.size() >= 2 && r[0] == name) return r[1];
  return "<none>";
}

}  // namespace engine_msi_test
