// Transforms (.mst) and patches (.msp): a database read into plain data,
// the transform that turns one database into another, a patch file holding
// transforms and a cabinet, and reading such a patch back.  libmsi, libgsf
// and GLib are used only in transform.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace machine::msi {

// Column type bits as a database's _Columns table holds them.
constexpr int kColWidthMask = 0x00FF;
constexpr int kColValid = 0x0100;
constexpr int kColLocalizable = 0x0200;
constexpr int kColShortInt = 0x0400;  // with kColString: a string reference
constexpr int kColString = 0x0800;
constexpr int kColNullable = 0x1000;
constexpr int kColKey = 0x2000;

inline bool ColumnIsBinary(int type) { return (type & ~(kColNullable | kColKey)) == (kColString | kColValid); }
inline bool ColumnIsString(int type) { return (type & kColString) && !ColumnIsBinary(type); }

// One field: null, a number (integer columns) or text (string columns; the
// bytes of the stream for binary columns).
struct DbField {
  bool null = true;
  std::int32_t number = 0;
  std::string text;
  static DbField Null() { return {}; }
  static DbField Int(std::int32_t n) { return {false, n, {}}; }
  static DbField Text(std::string s) {
    DbField f;
    f.null = s.empty();  // the database stores an empty string as null
    f.text = std::move(s);
    return f;
  }
  bool operator==(const DbField& o) const {
    return null == o.null && (null || (number == o.number && text == o.text));
  }
};

struct DbColumn {
  std::string name;
  int type = 0;  // kCol* bits and the width
};

struct DbTable {
  std::vector<DbColumn> columns;  // the key columns come first
  std::vector<std::vector<DbField>> rows;
  int Column(const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == name) return static_cast<int>(i);
    return -1;
  }
  std::size_t KeyCount() const {
    std::size_t n = 0;
    while (n < columns.size() && (columns[n].type & kColKey)) ++n;
    return n;
  }
};

// A database's tables (not the system tables) and what a transform's summary
// information names.
struct DbModel {
  int codepage = 0;
  std::map<std::string, DbTable> tables;
  std::string platform;        // from the template, "Intel" / "x64" / ...
  std::string language;        // from the template ("1033")
  std::string productCode;     // Property table
  std::string productVersion;
  std::string upgradeCode;
  std::string PropertyValue(const std::string& name) const;
};

// Reads every table of a database (.msi) with its column types; false with a
// message when it cannot be read.
bool LoadDatabaseModel(const std::string& path, DbModel& out, std::string& error);

// The validation and error-suppression flags of a transform's summary
// information (property 16: validation in the high word).
constexpr std::uint32_t kValidateProduct = 0x0002, kValidateUpdateVersion = 0x0020,
                        kValidateEqualVersion = 0x0100, kValidateUpgradeCode = 0x0800;
constexpr std::uint32_t kPatchTransformFlags =
    (kValidateProduct | kValidateUpdateVersion | kValidateEqualVersion | kValidateUpgradeCode) << 16;

// Writes the transform (.mst) that turns `base` into `target`: rows added,
// deleted and changed, and tables added or dropped.  A table present in both
// must keep its columns (new columns may only be appended).
bool WriteTransform(const DbModel& base, const DbModel& target, const std::string& outPath, std::string& error,
                    std::uint32_t flags = kPatchTransformFlags);

// A patch (.msp): a compound file whose summary information names the
// products it applies to (template), its code (revision number) and its
// transforms (last author, ":name;:#name"); the transforms are substorages
// of that name, each turning its `base` into its `target`, and `streams` are
// streams of the patch (a cabinet the transforms' Media rows name "#name").
struct PatchTransform {
  std::string name;
  const DbModel* base = nullptr;
  const DbModel* target = nullptr;
};
struct PatchSpec {
  std::vector<std::string> targetProductCodes;
  std::string patchCode;
  std::string title;
  std::vector<PatchTransform> transforms;
  std::map<std::string, std::string> streams;  // name -> bytes
};
bool WritePatch(const PatchSpec& layout, const std::string& outPath, std::string& error);

// What a patch file says about itself, read without applying anything.
struct PatchInfo {
  std::vector<std::string> targetProductCodes;
  std::string patchCode;
  std::vector<std::string> transforms;  // storage names, in order
  std::vector<std::string> streams;     // stream names (decoded)
};
// False with a message when `path` is no patch (no compound file, wrong
// class, no summary information, no transforms, a named transform missing).
bool ReadPatchInfo(const std::string& path, PatchInfo& out, std::string& error);
// Writes the transform storage `name` of the patch as a .mst file.
bool ExtractPatchTransform(const std::string& patchPath, const std::string& name, const std::string& outPath,
                           std::string& error);
// Writes the stream `name` of the patch to a file.
bool ExtractPatchStream(const std::string& patchPath, const std::string& name, const std::string& outPath,
                        std::string& error);

// Applies transforms (.mst files, in order) to a copy of the database at
// `dbPath` written to `outPath`, then adds `streams` (stream name -> host
// file) to the copy.  The transforms are read here and their rows applied
// through libmsi's SQL; a transform that does not parse, a row that does not
// fit its table or a statement libmsi refuses fails the whole copy.
bool ApplyTransforms(const std::string& dbPath, const std::vector<std::string>& transforms,
                     const std::map<std::string, std::string>& streams, const std::string& outPath,
                     std::string& error);

// What a transform's summary information names (its revision number
// "{old}oldVersion;{new}newVersion;{upgrade}" and its flags).
struct TransformInfo {
  std::string baseProductCode, baseVersion, targetProductCode, targetVersion, upgradeCode;
  std::uint32_t flags = 0;
};
bool ReadTransformInfo(const std::string& mstPath, TransformInfo& out, std::string& error);

// Parses a summary information stream (a property set): the string
// properties (bytes in the code page that property 1 gives) and the integer
// ones by id.  False when the bytes are no property set.
bool ParseSummaryInformation(const std::string& bytes, std::map<unsigned, std::string>& strings,
                             std::map<unsigned, std::int32_t>& numbers);

// A stream or storage name as a database stores it (pairs of name
// characters packed into one), with the table prefix for a table's stream.
std::string EncodeStreamName(const std::string& name, bool table);
std::string DecodeStreamName(const std::string& encoded);

}  // namespace machine::msi
