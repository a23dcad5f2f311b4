// Language files: loading, lookup and safe formatting.
#include "monitor/ui/language.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "platform/base/files.h"
#include "platform/base/ini_file.h"
#include "platform/base/text.h"

namespace kv90::app {
namespace {

// Entry i is the messages-section key for Msg value i, so the order must follow the enum. MsgKey,
// LoadFile and LoadMessages all index it by that value.
constexpr std::array<const char*, kMsgCount> kKeys = {
    "msg_Seconds", "msg_Minits", "msg_InputBackupPathFileName", "msg_SaveBackupFilter", "msg_InputExportFileName",
    "msg_SaveExportFilter", "msg_InputImportFileName", "msg_Axis", "msg_AppWasRun", "msg_AppWasClose",
    "msg_DlogWasNotDetect", "msg_DLogWasDetect", "msg_DLogCommError", "msg_DlogNotConfigured",
    "msg_DlogCommWasEndWith", "msg_DloggMemReading", "msg_ExportToCSV", "msg_ExportToCSVWasEnd",
    "msg_ExportFileNameIsNotValid", "msg_ExportFromOnlineDBFromToWasStart", "msg_ExportDataToFile",
    "msg_ExportWasEnd", "msg_EnterStartDateTimeOfExport", "msg_EnterStopDateTimeOfExport",
    "msg_ImportDataFromFileWasStart", "msg_ImportDataWasEnd", "msg_ImportFileNameIsNotValid",
    "msg_ImportFileIsInUseByOtherApplication", "msg_ImportFileIsNotCorrect", "msg_ImportingRecord",
    "msg_ImportToOffLineDBWasEnd", "msg_ImportRdRecord", "msg_CreateNewDBWith", "msg_DBBackuping", "msg_DBRestore",
    "msg_AutomaticDBBackupWasEnd", "msg_ManualDBBackupWasEnd", "msg_UnknownDBBackupWasEnd",
    "msg_FileIsInUseByOtherApplication", "msg_RamToRecordConversion", "msg_SaveRecordsToOffLineDB",
    "msg_CommWasNotOpen", "msg_CommWasOpen", "msg_CommReadIntervalIsShort", "msg_ErrorOnSaveDevConfigWith",
    "msg_ErrorOnWriteLogWith", "msg_ErrorOnWriteDiskFull", "msg_ErrorOnCloseFile",
    "msg_ErrorOnCreatingCfgFileForOffLineGraphWith", "msg_ErrorOnRdCfgFileForOffLineGraphWith",
    "msg_ErrorOnRdInfoFromDBWith", "msg_ErrorOnImportFromCSV", "msg_ErrorOnSaveDefaultCfgForOffLineGraphInRDCFile",
    "msg_ErrorInRdFromImportFile", "msg_ErrorOnSaveCfgForOffLineGraphInRDCFile",
    "msg_ErrorOnUpdatingCfgForOffLineGraphInRDCFile", "msg_ErrorOnRdCfgFileName",
    "msg_ErrorOnRdCfgFileForOnLineGraphWith",
    "msg_ImportFileBadDeviceAddress",
};

// Both parts are lowercased so lookups ignore case. The newline separator keeps section "ab" with
// key "c" apart from section "a" with key "bc".
std::string CaptionKey(std::string_view section, std::string_view key) {
  return base::LowerCase(section) + "\n" + base::LowerCase(key);
}

}  // namespace

// A value outside the table gives an empty key instead of reading past the array.
const char* MsgKey(Msg m) {
  auto i = static_cast<std::size_t>(m);
  return i < kKeys.size() ? kKeys[i] : "";
}

// Each %d, %s or %u (in either case) takes the next argument in order, whatever flags, width or
// "index:" prefix it carries, so "%1:s" still takes the next argument and not argument 1. A
// specifier without an argument yields nothing but still uses up a position, and surplus arguments
// are dropped. For example, "%s of %d%%" with {"3","10"} gives "3 of 10%".
std::string FormatText(std::string_view f, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(f.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') { out += f[i]; continue; }
    std::size_t j = i + 1;
    if (j < f.size() && f[j] == '%') { out += '%'; i = j; continue; }
    // flags, width, precision, and the class library's "index:" prefix
    while (j < f.size() && (std::isdigit(static_cast<unsigned char>(f[j])) || f[j] == '-' || f[j] == '.' ||
                            f[j] == ':' || f[j] == '+' || f[j] == ' '))
      ++j;
    if (j < f.size() && (f[j] == 'd' || f[j] == 's' || f[j] == 'u' || f[j] == 'D' || f[j] == 'S' || f[j] == 'U')) {
      if (next < args.size()) out += args[next];
      ++next;
      i = j;
    } else {
      // Only the '%' is copied here. The loop then continues right after it, so the characters the
      // scan skipped are copied as ordinary text, and "50%." comes out unchanged.
      out += '%';  // not a specifier: keep the text as it is
    }
  }
  return out;
}

// Captions and messages are cleared first, so a file that fails to load leaves every lookup empty
// rather than holding the previous language. Every section, including the messages section, also
// goes into captions_.
bool TLanguage::LoadFile(const std::string& path) {
  path_ = path;
  captions_.clear();
  std::fill(messages_.begin(), messages_.end(), std::string());
  base::TMemIniFile ini(path, base::IniEncoding::Utf8);
  if (!ini.Loaded()) return false;
  for (const std::string& section : ini.ReadSections())
    for (const std::string& key : ini.ReadSection(section))
      captions_[CaptionKey(section, key)] = ini.ReadString(section, key, "");
  for (int i = 0; i < kMsgCount; ++i) messages_[static_cast<std::size_t>(i)] = ini.ReadString(kMessagesSection, kKeys[static_cast<std::size_t>(i)], "");
  return true;
}

// Only the messages are replaced and the captions are kept. If the file cannot be loaded, all
// messages become empty and false is returned.
bool TLanguage::LoadMessages(const std::string& path) {
  path_ = path;
  base::TMemIniFile ini(path, base::IniEncoding::Utf8);
  for (int i = 0; i < kMsgCount; ++i)
    messages_[static_cast<std::size_t>(i)] = ini.Loaded() ? ini.ReadString(kMessagesSection, kKeys[static_cast<std::size_t>(i)], "") : "";
  return ini.Loaded();
}

std::string TLanguage::Caption(std::string_view section, std::string_view key) const {
  auto it = captions_.find(CaptionKey(section, key));
  return it == captions_.end() ? std::string() : it->second;
}

std::vector<std::string> ListLanguages(const std::string& langDir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads turn a missing or unreadable folder into an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(langDir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string n = e.path().filename().string();
    if (base::EndsText(".lng", n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return base::CompareText(a, b) < 0; });
  return names;
}

std::string LanguageNameFromSettings(const std::string& settingsPath) {
  base::TMemIniFile ini(settingsPath);
  // A name with a slash, a backslash or ".." is replaced by the default, so the path joined in
  // LanguageFileFor stays directly inside the language folder. An empty name is replaced as well.
  std::string name = base::Trim(ini.ReadString("Application", "Lang", kDefaultLanguage));
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    name = kDefaultLanguage;
  return name;
}

std::string LanguageFileFor(const std::string& settingsPath, const std::string& langDir) {
  return base::JoinPath(langDir, LanguageNameFromSettings(settingsPath));
}

}  // namespace kv90::app
