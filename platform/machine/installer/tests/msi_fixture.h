// Builds the test packages with wixl and msibuild in a test's temporary
// folder, and opens a fresh machine for the service.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/tests/test_util.h"

namespace msi_test {

using machine_test::ReadText;
using machine_test::WriteText;

inline std::string FixtureDir() {
  const char* src = std::getenv("TEST_SOURCE_DIR");
  return std::string(src ? src : ".") + "/platform/machine/installer/tests/fixtures";
}

inline int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct PackageOptions {
  bool externalCab = false;        // lib.txt from a cabinet beside the package
  std::vector<std::string> sql;    // further statements
  std::string productCode;         // replaces the product code when set
};

// The test product in `dir`/product.msi; "" when a tool failed.
inline std::string BuildProduct(const std::string& dir, const PackageOptions& o = {}) {
  WriteText(dir + "/src/app.txt", "hello app\n");
  WriteText(dir + "/src/sub/lib.txt", "library\n");
  WriteText(dir + "/src/sub/deep/n.txt", "#!/bin/sh\necho nested file\n");  // a host program
  std::string fx = FixtureDir();
  std::string msi = dir + "/product.msi";
  if (Shell("cd " + Quote(dir) + " && wixl -o product.msi " + Quote(fx + "/product.wxs")) != 0) return "";
  std::string q = "msibuild " + Quote(msi);
  for (const char* t : {"IniFile", "Environment", "Condition"})
    if (Shell(q + " -i " + Quote(fx + "/" + t + ".idt")) != 0) return "";
  std::vector<std::string> sql = {
      "UPDATE `Registry` SET `Value` = '#%%TEMP%\\x' WHERE `Name` = 'Exp'",
      "UPDATE `Registry` SET `Value` = '#x0A0B0C' WHERE `Name` = 'Bin'",
      "UPDATE `Registry` SET `Value` = 'one[~]two' WHERE `Name` = 'Multi'",
      "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteIniValues', 5100)",
      "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)",
  };
  if (o.externalCab) {
    if (Shell("cd " + Quote(dir) + " && mkdir -p streams && msidump -s -d streams product.msi") != 0) return "";
    std::filesystem::copy_file(dir + "/streams/_Streams/main.cab", dir + "/ext.cab",
                               std::filesystem::copy_options::overwrite_existing);
    sql.push_back("UPDATE `Media` SET `LastSequence` = 1 WHERE `DiskId` = 1");
    sql.push_back("INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (2, 2, 'ext.cab')");
    sql.push_back("INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (3, 3, '#main.cab')");
  }
  if (!o.productCode.empty())
    sql.push_back("UPDATE `Property` SET `Value` = '" + o.productCode + "' WHERE `Property` = 'ProductCode'");
  for (const auto& s : o.sql) sql.push_back(s);
  for (const auto& s : sql)
    if (Shell(q + " -q " + Quote(s)) != 0) {
      ADD_FAILURE() << "msibuild failed: " << s;
      return "";
    }
  return msi;
}

// Every file and folder under `root` (relative path -> content, "<dir>" for
// folders), leaving out the service's own folder.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    bool lockFile = rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".lock") == 0;
    if (rel.rfind("installer", 0) == 0 || lockFile) continue;
    out[rel] = it->is_directory() ? std::string("<dir>") : ReadText(it->path().string());
  }
  return out;
}

// What differs between two snapshots, for a failure message.
inline std::string Diff(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::ostringstream s;
  for (const auto& [k, v] : a)
    if (!b.count(k)) s << "- " << k << "\n";
    else if (b.at(k) != v) s << "~ " << k << "\n";
  for (const auto& [k, v] : b)
    if (!a.count(k)) s << "+ " << k << "\n";
  return s.str();
}

// A fresh machine folder as the process's machine.
class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A temporary folder of its own: hand-over files are named after the
    // product code, which tests running side by side share.
    std::filesystem::create_directories(tmp_.path() + "/tmp");
    setenv("TMPDIR", (tmp_.path() + "/tmp").c_str(), 1);
    setenv("SETUPENGINE_MACHINE", (tmp_.path() + "/machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    m_ = &machine::Machine::Current();
  }
  void TearDown() override {
    machine::Machine::ResetCurrent();
    unsetenv("SETUPENGINE_MACHINE");
    unsetenv("TMPDIR");
  }
  std::string Work(const std::string& name) {
    std::string d = tmp_.path() + "/" + name;
    std::filesystem::create_directories(d);
    return d;
  }
  std::string C(const std::string& windowsPath) { return m_->ToHost(windowsPath); }

  machine_test::TempDir tmp_{"msi"};
  machine::Machine* m_ = nullptr;
};

}  // namespace msi_test
