// Hidden and compressed folder records (see folder_attributes.h).
#include "engine/startup/folder_attributes.h"

#include <filesystem>
#include <initializer_list>
#include <vector>
#include <utility>

#include "platform/base/ini_file.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/winpath.h"

namespace engine {

namespace {
std::string RecordPath(const machine::Machine& m) { return m.Root() + "/folder_attributes.ini"; }
// Sections name the folder in normalised Windows form, upper case, with a
// trailing backslash, so every spelling of one folder meets one section.
std::string Section(const machine::Machine& m, const std::string& folder) {
  return base::UpperCase(machine::IncludeTrailingBackslash(m.ToWindows(folder)));
}
// Sets the keys in one write; a record that already says so is left alone
// (each write is made durable, and the cache is recorded on every run).
bool Write(const machine::Machine& m, const std::string& folder,
           std::initializer_list<std::pair<const char*, bool>> values) {
  if (folder.empty()) return false;
  base::TMemIniFile ini(RecordPath(m));
  const std::string section = Section(m, folder);
  bool changed = false;
  for (const auto& [key, value] : values) {
    const char* text = value ? "1" : "0";
    if (ini.ValueExists(section, key) && ini.ReadString(section, key, "") == text) continue;
    ini.WriteString(section, key, text);
    changed = true;
  }
  return !changed || ini.UpdateFile();
}
std::optional<bool> Read(const machine::Machine& m, const std::string& folder, const char* key) {
  base::TMemIniFile ini(RecordPath(m));
  const std::string section = Section(m, folder);
  if (!ini.ValueExists(section, key)) return std::nullopt;
  return ini.ReadBool(section, key, false);
}
}  // namespace

bool MarkFolderHidden(const machine::Machine& m, const std::string& f) { return Write(m, f, {{"Hidden", true}}); }
bool SetFolderCompression(const machine::Machine& m, const std::string& f, bool c) {
  return Write(m, f, {{"Compressed", c}});
}
bool MarkHiddenFolderCompression(const machine::Machine& m, const std::string& f, bool c) {
  return Write(m, f, {{"Hidden", true}, {"Compressed", c}});
}
bool ForgetFolderAttributes(const machine::Machine& m, const std::string& f) {
  if (f.empty()) return false;
  const std::string path = RecordPath(m);
  base::TMemIniFile ini(path);
  const std::string prefix = Section(m, f);
  bool changed = false;
  for (const auto& s : ini.ReadSections())
    if (s.rfind(prefix, 0) == 0) {  // the folder and everything below it
      ini.EraseSection(s);
      changed = true;
    }
  if (!changed) return true;
  if (ini.ReadSections().empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return !ec;
  }
  return ini.UpdateFile();
}
std::optional<bool> FolderHidden(const machine::Machine& m, const std::string& f) { return Read(m, f, "Hidden"); }
std::optional<bool> FolderCompressed(const machine::Machine& m, const std::string& f) {
  return Read(m, f, "Compressed");
}

}  // namespace engine
