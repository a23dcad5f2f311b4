/*
 * Load reads Settings.ini with TMemIniFile, checking each number against its range and each flag
 * against fixed words, and falls back to the field's default otherwise; the language name comes
 * from a separate reader. FileProblem inspects an existing file before use and explains, in one
 * sentence, why it cannot serve. SaveAcquisition and SaveView each open the file, write only their
 * own keys and return UpdateFile's result.
 */
#include "monitor/ui/settings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "monitor/ui/language.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"

namespace kv90::app {
namespace {

// A value that does not parse or lies outside lo..hi gives def. For example, DloggAddress=300
// yields 251, and ValuesPanelHeight=20 yields -1.
int ReadRange(const base::TMemIniFile& ini, const char* sec, const char* key, int lo, int hi, int def) {
  auto v = base::ParseInt(ini.ReadString(sec, key, ""));
  if (!v || *v < lo || *v > hi) return def;
  return static_cast<int>(*v);
}

bool ReadFlag(const base::TMemIniFile& ini, const char* sec, const char* key, bool def) {
  // Only "1", "0", "true" and "false" count, after trimming, with the words compared by SameText.
  // Anything else, such as "yes" or a missing key, gives def.
  std::string t = base::Trim(ini.ReadString(sec, key, ""));
  if (t == "1" || base::SameText(t, "true")) return true;
  if (t == "0" || base::SameText(t, "false")) return false;
  return def;
}

}  // namespace

TMonitorSettings TMonitorSettings::Load(const std::string& path) {
  base::TMemIniFile ini(path);
  TMonitorSettings s;
  s.Lang = LanguageNameFromSettings(path);
  s.LoggerAddress = ReadRange(ini, "SerialComm", "DloggAddress", 1, 255, kDefaultLoggerAddress);
  s.MoveBackupFiles = ReadFlag(ini, "OnLineDB", "MoveBackupFiles", false);
  s.View.WindowState = ReadRange(ini, "View", "WindowSate", 0, 2, 0);
  s.View.ValuesPanelHeight = ReadRange(ini, "View", "ValuesPanelHeight", 40, 10000, -1);
  s.View.ValuesPanelPos = ReadRange(ini, "View", "ValuesPanelPos", 0, 15, 0);
  s.View.ShowSplitter = ReadFlag(ini, "View", "ShowSplitter", false);
  s.ExportDir = ini.ReadString("Export", "ExportDir", "");
  return s;
}

std::string TMonitorSettings::FileProblem(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // Tested before ec, so a missing file, as on a first start, gives no message whatever ec holds.
  if (st.type() == std::filesystem::file_type::not_found) return {};
  std::string why;
  if (ec) {
    why = ec.message();
  } else if (std::filesystem::is_directory(st)) {
    why = "it is a folder";
  } else {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Reading to the end sets eof together with fail. So only a failure before the end, including
    // a file that could not be opened, reports the errno text.
    if (!in && !in.eof()) {
      why = std::strerror(errno);
    } else if (bytes.find('\0') != std::string::npos) {
      why = "it is not a text file (UTF-16 or binary)";
    } else if (!bytes.empty()) {
      // A UTF-8 byte order mark is dropped. The file then passes once any trimmed line starts with
      // '[' and contains ']'; an empty file passes without this check.
      if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
      bool section = false;
      for (const std::string& line : base::Split(bytes, '\n')) {
        const std::string t = base::Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string::npos) section = true;
      }
      if (!section) why = "it holds no settings section";
    }
  }
  if (why.empty()) return {};
  return "The settings file " + path + " cannot be read (" + why + "): the defaults are used.";
}

bool TMonitorSettings::SaveAcquisition(const std::string& path) const {
  base::TMemIniFile ini(path);
  ini.WriteBool("OnLineDB", "MoveBackupFiles", MoveBackupFiles);
  ini.WriteInteger("SerialComm", "DloggAddress", LoggerAddress);
  ini.WriteString("Application", "Lang", Lang);
  return ini.UpdateFile();
}

bool TMonitorSettings::SaveView(const std::string& path) const {
  base::TMemIniFile ini(path);
  ini.WriteInteger("View", "WindowSate", View.WindowState);
  // The -1 default is never written as a value.
  if (View.ValuesPanelHeight > 0) ini.WriteInteger("View", "ValuesPanelHeight", View.ValuesPanelHeight);
  ini.WriteInteger("View", "ValuesPanelPos", View.ValuesPanelPos);
  ini.WriteBool("View", "ShowSplitter", View.ShowSplitter);
  return ini.UpdateFile();
}

}  // namespace kv90::app
