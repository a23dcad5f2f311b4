// Whether an existing file is replaced by the file a package installs there:
// the installer's default file-versioning rules, as REINSTALLMODE tunes them.
// Plain data in, a decision out; the facts about the existing file are read
// by ReadExistingFile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace machine::msi {

// A four-part file version "a.b.c.d" packed as 16 bits a part, a first.
using FileVersion = std::uint64_t;
std::optional<FileVersion> ParseFileVersion(const std::string& text);
std::string FileVersionText(FileVersion v);

// The version a file carries in its resources (a Windows program or
// library), or nothing for an unversioned file; `language` gets its first
// translation (-1 when none).
std::optional<FileVersion> ReadFileVersion(const std::string& hostPath, int* language = nullptr);

struct ExistingFile {
  bool exists = false;
  std::optional<FileVersion> version;
  int language = -1;
  bool modified = false;  // modified after it was created (user data)
};
ExistingFile ReadExistingFile(const std::string& hostPath);

struct NewFile {
  std::optional<FileVersion> version;  // the File table's Version (or its companion's)
  bool companion = false;              // the version is its companion parent's
  bool hashMatches = false;            // an MsiFileHash row equal to the existing file's hash
  int language = -1;                   // the File table's first Language, -1 when none
  int productLanguage = -1;
};

enum class FileDecision { Install, KeepMissingOnly, KeepNewerOrEqual, KeepVersioned, KeepModified, KeepSameHash };

// `mode` is REINSTALLMODE in lower case ("omus" when not given).
FileDecision DecideFile(const NewFile& incoming, const ExistingFile& existing, const std::string& mode);
// The log's words for a decision ("" for Install).
const char* DecisionText(FileDecision d);

}  // namespace machine::msi
