// The byte layout of transforms: little-endian fields, stream names, the
// string pool, table rows with their column masks, and the summary
// information's property set.  Plain C++ (no GLib), so that the parsers of
// outside data can be fuzzed on their own.  Internal to the installer
// service; transform.cpp reads and writes files with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/installer/transform.h"

namespace machine::msi {

namespace wire {
void Put16(std::string& out, std::uint32_t v);
void Put24(std::string& out, std::uint32_t v);
void Put32(std::string& out, std::uint32_t v);
// Callers check the bounds.
std::uint32_t Get16(const std::string& s, std::size_t at);
std::uint32_t Get32(const std::string& s, std::size_t at);
void AppendUtf8(std::string& out, std::uint32_t c);
}  // namespace wire

using Row = std::vector<DbField>;

// The keys of a row as one string (for lookups).
std::string KeyOf(const DbTable& t, const Row& r);
// The name of a binary field's stream: the table and the row's keys.
std::string BinaryStreamName(const std::string& table, const DbTable& t, const Row& r);
// The system tables a transform changes to add tables and columns.
const DbTable& TablesTable();
const DbTable& ColumnsTable();
// A column type as libmsi names it ("s72", "I2", "L0", "V0") -> kCol* bits.
int ParseColumnType(const std::string& t);

// A string pool as stored: the strings in the pool's code page.
struct RawPool {
  int codepage = 0;
  bool longRefs = false;  // 3-byte string references
  std::vector<std::string> strings;  // id - 1 -> bytes
};
bool ParseStringPool(const std::string& pool, const std::string& data, RawPool& out, std::string& error);

// One row of a transform's table stream.
struct RowOp {
  enum Kind { kInsert, kUpdate, kDelete } kind = kInsert;
  Row row;
  std::vector<bool> present;  // the columns the transform gives
};
// The rows of one table stream; `strings` are the pool's strings (id - 1),
// `streams` the transform's other streams by name (binary fields).
bool ParseRows(const std::string& table, const DbTable& t, const std::vector<std::string>& strings, bool longRefs,
               const std::map<std::string, std::string>& streams, const std::string& bytes, std::vector<RowOp>& ops,
               std::string& error);

}  // namespace machine::msi
