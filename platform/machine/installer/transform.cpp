/*
 * Builds, reads and applies installer database transforms and patches, which are stored as
 * compound files. LoadDatabaseModel reads a whole database through libmsi into a DbModel.
 * BuildTransform compares two models and hands each row change to TransformBuilder, which gives
 * every string a pool id before it encodes the table streams. SummaryWriter adds the property-set
 * stream, and the WriteTransform and WritePatch functions write all of this through gsf. In the
 * other direction, ParseTransformFile decodes the pool and table streams, and ApplyParsed replays
 * new columns, then the table list, then row changes as SQL on a transacted database that
 * ApplyTransforms commits.
 */
#include "platform/machine/installer/transform.h"

#include <gio/gio.h>
#include <gsf/gsf.h>
#include <libmsi.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "platform/machine/installer/transform_format.h"

namespace machine::msi {
namespace {

using namespace wire;

// ---- GLib helpers ------------------------------------------------------------

struct ErrorSlot {
  // Owned error that GLib-style calls fill through &e. It must be null before each such call, so
  // callers Reset it between calls and the destructor frees whatever is left.
  GError* e = nullptr;
  ~ErrorSlot() { Reset(); }
  // A call can fail without setting an error, so a fixed text stands in for the message in that
  // case.
  std::string Text() const { return e && e->message ? e->message : "unknown error"; }
  void Reset() {
    if (e) g_error_free(e);
    e = nullptr;
  }
};

template <typename T>
struct Ref {
  // Holds one GObject reference and drops it with g_object_unref when the holder goes out of
  // scope; a null pointer is allowed and skipped.
  T* p = nullptr;
  explicit Ref(T* q = nullptr) : p(q) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  // Copying is deleted so that the single reference is released exactly once.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

// ---- code pages ----------------------------------------------------------------

std::string CharsetOf(int codepage) {
  // Code pages 0 and 65001 give an empty charset, which the converters below treat as already
  // UTF-8 and pass through unchanged. Any other value becomes a GLib charset name, so 1252 becomes
  // "CP1252".
  if (codepage == 0 || codepage == 65001) return {};
  return "CP" + std::to_string(codepage);
}

// Converts bytes in the given code page to UTF-8. It returns false when g_convert cannot convert
// them, for example on an invalid byte sequence or an unknown charset, and out is left as it was.
bool FromCodepage(const std::string& bytes, int codepage, std::string& out) {
  std::string cs = CharsetOf(codepage);
  if (cs.empty()) {
    out = bytes;
    return true;
  }
  gsize written = 0;
  gchar* u = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", cs.c_str(), nullptr, &written, nullptr);
  if (!u) return false;
  out.assign(u, written);
  g_free(u);
  return true;
}

// The reverse of FromCodepage. Any GError is freed and only false is returned, because callers
// write their own message naming the text and the code page.
bool ToCodepage(const std::string& utf8, int codepage, std::string& out) {
  std::string cs = CharsetOf(codepage);
  if (cs.empty()) {
    out = utf8;
    return true;
  }
  gsize written = 0;
  GError* e = nullptr;
  gchar* s = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), cs.c_str(), "UTF-8", nullptr, &written, &e);
  if (!s) {
    if (e) g_error_free(e);
    return false;
  }
  out.assign(s, written);
  g_free(s);
  return true;
}


// ---- summary information (a property set) -------------------------------------

// The format id of the summary information section.
const unsigned char kSummaryFmtId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                         0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
// Type tags written before each property value: a 16-bit integer, a 32-bit integer and a
// NUL-terminated code-page string.
constexpr std::uint32_t kVtI2 = 2, kVtI4 = 3, kVtLpstr = 30;

// Builds a property set with a single section. Property 1, the code page, is always written first
// as a 16-bit value, and every string is converted to that code page.
struct SummaryWriter {
  // The code page used both for property 1 and for encoding every entry of strings.
  int codepage = 1252;
  // Keyed by property id; the text is converted only when Bytes runs.
  std::map<unsigned, std::string> strings;  // UTF-8
  std::map<unsigned, std::int32_t> numbers;

  // Every value becomes a 4-byte type tag followed by its payload. The values are sorted by
  // property id and placed after an index of (id, offset) pairs, and the section is then wrapped
  // in the property-set header. It returns false only when a string cannot be expressed in the
  // code page.
  bool Bytes(std::string& out, std::string& error) const {
    std::vector<std::pair<unsigned, std::string>> values;  // id -> typed value
    std::string v;
    Put32(v, kVtI2);
    // The 16-bit code page is followed by two padding bytes so that the value stays 4-byte
    // aligned.
    Put16(v, static_cast<std::uint32_t>(codepage));
    Put16(v, 0);
    values.emplace_back(1, v);
    for (const auto& [id, n] : numbers) {
      v.clear();
      Put32(v, kVtI4);
      Put32(v, static_cast<std::uint32_t>(n));
      values.emplace_back(id, v);
    }
    for (const auto& [id, text] : strings) {
      std::string bytes;
      // A single string that cannot be converted fails the whole summary, and out is not written.
      if (!ToCodepage(text, codepage, bytes)) {
        error = "The summary text \"" + text + "\" cannot be written in code page " + std::to_string(codepage);
        return false;
      }
      v.clear();
      Put32(v, kVtLpstr);
      // The length counts the terminating NUL. For example "Patch" stores 6 and then "Patch\0"
      // padded to 8 bytes, so the value takes 16 bytes in all.
      Put32(v, static_cast<std::uint32_t>(bytes.size() + 1));
      v += bytes;
      v += '\0';
      while (v.size() % 4) v += '\0';
      values.emplace_back(id, v);
    }
    // The index lists properties in ascending id order, and property 1 sorts first.
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string section;
    // Offsets are relative to the section start: 8 header bytes (size and count) plus 8 bytes per
    // index entry. With three values the first value therefore begins at 8 + 24 = 32.
    std::uint32_t offset = 8 + 8 * static_cast<std::uint32_t>(values.size());
    std::string index, data;
    for (const auto& [id, bytes] : values) {
      Put32(index, id);
      Put32(index, offset + static_cast<std::uint32_t>(data.size()));
      data += bytes;
    }
    // The section's total size comes first, then the property count, then the index and the
    // values.
    Put32(section, offset + static_cast<std::uint32_t>(data.size()));
    Put32(section, static_cast<std::uint32_t>(values.size()));
    section += index + data;
    out.clear();
    // The byte-order mark 0xFFFE, followed by format version 0.
    Put16(out, 0xFFFE);
    Put16(out, 0);
    Put32(out, 0x00020006);   // system: Win32, version 6
    out.append(16, '\0');     // class id
    Put32(out, 1);            // one section
    out.append(reinterpret_cast<const char*>(kSummaryFmtId), 16);
    // 48 is where the section starts in the stream: 2+2+4+16+4 header bytes plus the 16-byte
    // format id plus this 4-byte offset.
    Put32(out, 48);
    out += section;
    return true;
  }
};

// ---- the string pool of a transform ---------------------------------------------

class StringPool {
 public:
  // The code page is stored only so that Write can encode the strings and mark the pool header.
  explicit StringPool(int codepage) : codepage_(codepage) {}
  // The id of a string (0 for null), adding it when new.
  std::uint32_t Id(const std::string& s) {
    // The empty string is id 0 and is never stored. Other strings get 1-based ids in the order
    // they are first seen, and every call, including repeats, adds one to that string's reference
    // count.
    if (s.empty()) return 0;
    auto [it, added] = ids_.emplace(s, static_cast<std::uint32_t>(strings_.size() + 1));
    if (added) strings_.push_back(s);
    // Keeps refs_ the same length as strings_ once a new string has been appended.
    refs_.resize(strings_.size());
    ++refs_[it->second - 1];
    return it->second;
  }
  std::size_t size() const { return strings_.size(); }
  // 3-byte references once the ids do not fit in two bytes.
  bool longRefs() const { return strings_.size() > 0xFFFF; }
  // The pool stream is a 4-byte header (the code page, with the high bit set for long references)
  // followed by one length/refcount entry per id. The data stream is all string bytes joined with
  // no separators, so a reader finds string n by adding up the lengths before it.
  bool Write(std::string& pool, std::string& data, std::string& error) const {
    pool.clear();
    data.clear();
    Put32(pool, static_cast<std::uint32_t>(codepage_) | (longRefs() ? 0x80000000u : 0));
    for (std::size_t i = 0; i < strings_.size(); ++i) {
      std::string bytes;
      if (!ToCodepage(strings_[i], codepage_, bytes)) {
        error = "The text \"" + strings_[i] + "\" cannot be written in code page " + std::to_string(codepage_);
        return false;
      }
      // The reference count field is 16 bits wide, so larger counts are capped at 0xFFFF.
      std::uint32_t refs = std::min<std::uint32_t>(refs_[i], 0xFFFF);
      if (bytes.size() > 0xFFFF) {
        // A long string: an entry without a length carries its high word.
        Put16(pool, 0);
        // For example, 70000 bytes is written as 0, 1 (70000 >> 16), 4464 (70000 & 0xFFFF) and the
        // reference count.
        Put16(pool, static_cast<std::uint32_t>(bytes.size() >> 16));
        Put16(pool, static_cast<std::uint32_t>(bytes.size() & 0xFFFF));
        Put16(pool, refs);
      } else {
        Put16(pool, static_cast<std::uint32_t>(bytes.size()));
        Put16(pool, refs);
      }
      data += bytes;
    }
    return true;
  }

 private:
  int codepage_;
  // Maps a string to its id; strings_[id - 1] holds the same string and refs_[id - 1] its count.
  std::map<std::string, std::uint32_t> ids_;
  std::vector<std::string> strings_;
  std::vector<std::uint32_t> refs_;
};

// ---- reading a database ----------------------------------------------------------

std::string FieldText(LibmsiRecord* r, guint i) {
  // A null field and an empty string both come back as "", so callers cannot tell them apart here.
  if (libmsi_record_is_null(r, i)) return {};
  gchar* s = libmsi_record_get_string(r, i);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Reads until end of stream in 64 KiB chunks. On a read error it frees the GError and returns
// false, and out may then hold partial data.
bool ReadAll(GInputStream* in, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    GError* e = nullptr;
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &e);
    if (n < 0) {
      if (e) g_error_free(e);
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Appends the named table's columns and every row to t, converting each field by its column type.
// Columns come from the query's column info, and the first keyCount of them are flagged as keys.
// If the primary keys cannot be read, only the first column counts as a key.
bool ReadModelTable(LibmsiDatabase* db, const std::string& name, DbTable& t, std::string& error) {
  ErrorSlot err;
  std::string sql = "SELECT * FROM `" + name + "`";
  Ref<LibmsiQuery> q(libmsi_query_new(db, sql.c_str(), &err.e));
  if (!q.p || !libmsi_query_execute(q.p, nullptr, &err.e)) {
    error = "The table " + name + " cannot be read: " + err.Text();
    return false;
  }
  Ref<LibmsiRecord> names(libmsi_query_get_column_info(q.p, LIBMSI_COL_INFO_NAMES, &err.e));
  Ref<LibmsiRecord> types(libmsi_query_get_column_info(q.p, LIBMSI_COL_INFO_TYPES, &err.e));
  if (!names.p || !types.p) {
    error = "The columns of " + name + " cannot be read";
    return false;
  }
  guint n = libmsi_record_get_field_count(names.p);
  // The column-info calls may have left an error in the slot, and the next call needs it empty.
  err.Reset();
  Ref<LibmsiRecord> keys(libmsi_database_get_primary_keys(db, name.c_str(), &err.e));
  guint keyCount = keys.p ? libmsi_record_get_field_count(keys.p) : 1;
  for (guint i = 1; i <= n; ++i) {
    DbColumn c{FieldText(names.p, i), ParseColumnType(FieldText(types.p, i))};
    // A zero type means ParseColumnType did not recognise the type text, so the table is rejected
    // rather than read with an unknown layout.
    if (!c.type) {
      error = "The column " + name + "." + c.name + " has a type this tool does not know: " + FieldText(types.p, i);
      return false;
    }
    // Keys are taken to be the leading columns; the primary-key record is used only for how many
    // there are.
    if (i <= keyCount) c.type |= kColKey;
    t.columns.push_back(c);
  }
  for (;;) {
    err.Reset();
    Ref<LibmsiRecord> r(libmsi_query_fetch(q.p, &err.e));
    // A null record ends the loop, whether the rows ran out or the fetch failed.
    if (!r.p) break;
    std::vector<DbField> row(n);
    for (guint i = 1; i <= n; ++i) {
      int type = t.columns[i - 1].type;
      // A null field keeps the default DbField that the row vector was built with.
      if (libmsi_record_is_null(r.p, i)) continue;
      if (ColumnIsBinary(type)) {
        Ref<GInputStream> in(libmsi_record_get_stream(r.p, i));
        std::string bytes;
        if (in.p && !ReadAll(in.p, bytes)) {
          error = "A stream of " + name + " cannot be read";
          return false;
        }
        row[i - 1] = DbField::Text(bytes);
        // A binary field with no stream is marked null even though its text was assigned just
        // before.
        row[i - 1].null = !in.p;
      } else if (type & kColString) {
        row[i - 1] = DbField::Text(FieldText(r.p, i));
      } else {
        row[i - 1] = DbField::Int(libmsi_record_get_int(r.p, i));
      }
    }
    t.rows.push_back(std::move(row));
  }
  // Rows have already been read, so an error on close is freed and ignored.
  GError* e2 = nullptr;
  libmsi_query_close(q.p, &e2);
  if (e2) g_error_free(e2);
  return true;
}

// Exports the _ForceCodepage pseudo-table to a temporary file and reads the number in front of its
// name. It returns 0 when the export or the parse fails, and CharsetOf treats 0 as no conversion.
int ReadCodepage(LibmsiDatabase* db) {
  FILE* f = std::tmpfile();
  if (!f) return 0;
  ErrorSlot err;
  int cp = 0;
  if (libmsi_database_export(db, "_ForceCodepage", fileno(f), &err.e)) {
    std::rewind(f);
    char buf[256];
    std::string text;
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    // "\r\n\r\n<codepage>\t_ForceCodepage\r\n"
    std::size_t tab = text.find("\t_ForceCodepage");
    if (tab != std::string::npos) {
      // Finds the last CR or LF before the tab and parses from the next character. For
      // "\r\n\r\n1252\t_ForceCodepage\r\n" this is the LF at index 3, and atoi stops at the tab,
      // giving 1252.
      std::size_t start = text.find_last_of("\r\n", tab);
      cp = std::atoi(text.c_str() + (start == std::string::npos ? 0 : start + 1));
    }
  }
  std::fclose(f);
  return cp;
}

// ---- building a transform ---------------------------------------------------------

class TransformBuilder {
 public:
  // Collects row changes per table with AddRow, then encodes them all at once in Streams. Every
  // AddRow call must come before Streams, because the pool size fixed there decides how wide
  // string references are.
  TransformBuilder(int codepage) : pool_(codepage) {}

  // One row: `mask` 0 deletes by the keys, bit 0 with the column count in
  // the high byte inserts the whole row, other bits name the changed
  // columns (the keys are always written).
  void AddRow(const std::string& table, const DbTable& t, const Row& r, std::uint32_t mask) {
    // The table is kept by pointer, so the DbTable must stay alive until Streams runs. The map
    // orders the table streams by name.
    Pending& p = pending_[table];
    p.table = &t;
    p.rows.push_back({r, mask});
    // An insert (bit 0) counts every column as present, so each non-null binary field of an
    // inserted or changed row gets its own stream.
    if (mask) {  // a deletion writes only the keys
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        bool present = (mask & 1) || (t.columns[i].type & kColKey) || (mask & (1u << i));
        if (present && ColumnIsBinary(t.columns[i].type) && !r[i].null)
          binaries_.emplace_back(BinaryStreamName(table, t, r), r[i].text);
      }
    }
  }

  // Every stream of the transform but its summary information.
  bool Streams(std::map<std::string, std::string>& out, std::string& error) {
    // Every string gets its id before the rows are encoded: the width of a
    // reference depends on the size of the pool.  The reader finds a table's
    // stream by the table's name in the pool.
    for (auto& [name, p] : pending_) pool_.Id(name);
    // Assigns ids to every string and binary stream name that will be written. These calls count
    // as references, and the encoding pass below counts each one again.
    for (auto& [name, p] : pending_)
      for (auto& [row, mask] : p.rows)
        for (std::size_t i = 0; i < p.table->columns.size(); ++i)
          if (Present(*p.table, mask, i)) {
            int type = p.table->columns[i].type;
            if (ColumnIsBinary(type)) {
              if (!row[i].null) pool_.Id(BinaryStreamName(name, *p.table, row));
            } else if (type & kColString) {
              pool_.Id(row[i].text);
            }
          }
    for (auto& [name, p] : pending_) {
      std::string bytes;
      for (auto& [row, mask] : p.rows) {
        // Each row in a table stream is its 16-bit mask followed by the present fields in column
        // order.
        Put16(bytes, mask);
        for (std::size_t i = 0; i < p.table->columns.size(); ++i) {
          if (!Present(*p.table, mask, i)) continue;
          int type = p.table->columns[i].type;
          const DbField& f = row[i];
          if (ColumnIsBinary(type)) {
            // A binary cell holds the pool id of its stream's name, or 0 when it is null.
            Put16(bytes, f.null ? 0 : pool_.Id(BinaryStreamName(name, *p.table, row)));
          } else if (type & kColString) {
            std::uint32_t id = pool_.Id(f.text);
            // String references are 3 bytes once the pool holds more than 65535 strings, and 2
            // bytes otherwise.
            if (pool_.longRefs()) Put24(bytes, id);
            else Put16(bytes, id);
          } else if ((type & kColWidthMask) == 2) {
            // 16-bit integers are offset by 0x8000 so that 0 can mean null. For example, -1 is
            // written as 0x7FFF and 5 as 0x8005.
            Put16(bytes, f.null ? 0 : static_cast<std::uint32_t>(f.number + 0x8000));
          } else {
            // 32-bit integers have their sign bit flipped, so 0 becomes 0x80000000, -1 becomes
            // 0x7FFFFFFF, and a raw 0 stays free to mean null.
            Put32(bytes, f.null ? 0 : static_cast<std::uint32_t>(f.number) ^ 0x80000000u);
          }
        }
      }
      // Table streams are named with the table form of the stream-name encoding.
      out[EncodeStreamName(name, true)] = bytes;
    }
    std::string pool, data;
    if (!pool_.Write(pool, data, error)) return false;
    out[EncodeStreamName("_StringPool", true)] = pool;
    out[EncodeStreamName("_StringData", true)] = data;
    // Binary streams use the non-table name form. Two entries with the same name leave only the
    // later bytes in the map.
    for (const auto& [name, bytes] : binaries_) out[EncodeStreamName(name, false)] = bytes;
    return true;
  }

 private:
  // For an insert, the first (mask >> 8) columns are present; InsertMask for 4 columns is 0x401,
  // which covers columns 0 to 3. Otherwise the key columns and the columns whose bits are set are
  // present, so mask 0b1000 with key column 0 covers columns 0 and 3.
  static bool Present(const DbTable& t, std::uint32_t mask, std::size_t i) {
    if (mask & 1) return i < (mask >> 8);
    return (t.columns[i].type & kColKey) || (mask & (1u << i));
  }
  struct Pending {
    const DbTable* table = nullptr;
    std::vector<std::pair<Row, std::uint32_t>> rows;
  };
  StringPool pool_;
  std::map<std::string, Pending> pending_;
  std::vector<std::pair<std::string, std::string>> binaries_;
};

// Puts the column count in bits 8 and up and sets bit 0; for example, 5 columns give 0x501.
std::uint32_t InsertMask(const DbTable& t) { return static_cast<std::uint32_t>(t.columns.size()) << 8 | 1; }

// Compares base with target and writes the transform streams and summary. It records _Tables
// deletions for dropped tables, _Tables inserts for new ones, _Columns inserts for appended
// columns, and then row inserts, updates and deletions matched by key. The base code page is used
// for the string pool.
bool BuildTransform(const DbModel& base, const DbModel& target, std::map<std::string, std::string>& streams,
                    std::string& summary, std::string& error, std::uint32_t flags) {
  int codepage = base.codepage;
  TransformBuilder b(codepage);
  for (const auto& [name, bt] : base.tables)
    if (!target.tables.count(name)) b.AddRow("_Tables", TablesTable(), {DbField::Text(name)}, 0);
  for (const auto& [name, tt] : target.tables) {
    auto bit = base.tables.find(name);
    std::size_t firstNewColumn = 0;
    if (bit == base.tables.end()) {
      b.AddRow("_Tables", TablesTable(), {DbField::Text(name)}, InsertMask(TablesTable()));
    } else {
      const DbTable& bt = bit->second;
      firstNewColumn = bt.columns.size();
      // Columns already in base must match the target's leading columns exactly by name and type;
      // the target may only add columns at the end.
      bool same = bt.columns.size() <= tt.columns.size();
      for (std::size_t i = 0; same && i < bt.columns.size(); ++i)
        same = bt.columns[i].name == tt.columns[i].name && bt.columns[i].type == tt.columns[i].type;
      if (!same) {
        error = "The columns of the table " + name + " differ between the two databases";
        return false;
      }
    }
    // Column presence is a bit per column in a 32-bit mask, so more than 32 columns cannot be
    // expressed.
    if (tt.columns.size() > 32) {
      error = "The table " + name + " has more columns than a transform can name";
      return false;
    }
    // Only columns beyond base's count are added, and their numbers are 1-based, matching the
    // order the column definitions are later built in.
    for (std::size_t i = firstNewColumn; i < tt.columns.size(); ++i)
      b.AddRow("_Columns", ColumnsTable(),
               {DbField::Text(name), DbField::Int(static_cast<std::int32_t>(i + 1)),
                DbField::Text(tt.columns[i].name), DbField::Int(tt.columns[i].type)},
               InsertMask(ColumnsTable()));

    // Base rows are indexed by key; if two rows share a key, the later one wins.
    std::map<std::string, const Row*> before;
    static const DbTable kEmpty;
    // A new table is compared against an empty table, so every one of its rows becomes an insert.
    const DbTable& bt = bit == base.tables.end() ? kEmpty : bit->second;
    for (const Row& r : bt.rows) before[KeyOf(tt, r)] = &r;
    std::set<std::string> seen;
    for (const Row& r : tt.rows) {
      std::string key = KeyOf(tt, r);
      seen.insert(key);
      auto old = before.find(key);
      if (old == before.end()) {
        b.AddRow(name, tt, r, InsertMask(tt));
        continue;
      }
      std::uint32_t mask = 0;
      // Only non-key columns are compared, since the keys already match through the lookup. A base
      // row shorter than the target's columns compares its missing fields as default DbFields.
      for (std::size_t i = tt.KeyCount(); i < tt.columns.size(); ++i) {
        const DbField none;
        const DbField& was = i < old->second->size() ? (*old->second)[i] : none;
        if (!(was == r[i])) mask |= 1u << i;
      }
      // Rows that are the same in both databases write nothing.
      if (!mask) continue;
      if (tt.columns.size() > 16) {
        // The change mask has 16 bits: a wider row is deleted and added.
        b.AddRow(name, tt, *old->second, 0);
        b.AddRow(name, tt, r, InsertMask(tt));
      } else {
        b.AddRow(name, tt, r, mask);
      }
    }
    // Base rows whose key no longer appears in the target are deleted with mask 0, which writes
    // only their keys.
    for (const Row& r : bt.rows)
      if (!seen.count(KeyOf(tt, r))) b.AddRow(name, tt, r, 0);
  }
  // Streams must succeed before the summary is built, because a pool conversion failure leaves the
  // error set.
  if (!b.Streams(streams, error)) return false;

  SummaryWriter s;
  // The summary text is never written as UTF-8; code page 0 or 65001 falls back to 1252.
  s.codepage = codepage && codepage != 65001 ? codepage : 1252;
  s.strings[7] = base.platform + ";" + base.language;
  s.strings[8] = target.platform + ";" + target.language;
  // Property 9 joins the base code and version, the target code and version, and the upgrade code
  // with ';'. ReadTransformInfo splits it on ';' and expects each product part to start with a
  // 38-character braced code.
  s.strings[9] = base.productCode + base.productVersion + ";" + target.productCode + target.productVersion + ";" +
                 base.upgradeCode;
  s.numbers[14] = 200;
  s.numbers[15] = 0;
  s.numbers[16] = static_cast<std::int32_t>(flags);
  return s.Bytes(summary, error);
}

// ---- compound files ---------------------------------------------------------------

// Class ids of a transform and of a patch.
const guint8 kTransformClsid[16] = {0x82, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const guint8 kPatchClsid[16] = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// The summary stream's name begins with byte 5, and ReadPatchInfo relies on that byte to skip it.
const char kSummaryStream[] = "\005SummaryInformation";

// Writes a stream child in 1 MiB chunks and always closes and releases it. It returns false if any
// write or the close fails, and it stops writing after the first failed write.
bool WriteChild(GsfOutfile* dir, const std::string& name, const std::string& bytes) {
  GsfOutput* out = gsf_outfile_new_child(dir, name.c_str(), FALSE);
  if (!out) return false;
  bool ok = true;
  const std::size_t chunk = 1 << 20;
  for (std::size_t at = 0; ok && at < bytes.size(); at += chunk)
    ok = gsf_output_write(out, std::min(chunk, bytes.size() - at),
                          reinterpret_cast<const guint8*>(bytes.data() + at));
  ok = gsf_output_close(out) && ok;
  g_object_unref(out);
  return ok;
}

// Builds the transform, marks the directory with the transform class id, and writes the summary
// before the other streams. Once one child fails, the remaining children are not written.
bool WriteTransformInto(GsfOutfile* dir, const DbModel& base, const DbModel& target, std::uint32_t flags,
                        std::string& error) {
  std::map<std::string, std::string> streams;
  std::string summary;
  if (!BuildTransform(base, target, streams, summary, error, flags)) return false;
  gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(dir), kTransformClsid);
  bool ok = WriteChild(dir, kSummaryStream, summary);
  for (const auto& [name, bytes] : streams) ok = ok && WriteChild(dir, name, bytes);
  if (!ok) error = "The transform could not be written";
  return ok;
}

// A compound file being written: sink is the file, and root is the compound-file writer on top of
// it.
struct OutFile {
  GsfOutput* sink = nullptr;
  GsfOutfile* root = nullptr;
  // If the compound-file writer cannot be created, false is returned with error left unset; the
  // sink stays open and is released by Close or the destructor.
  bool Open(const std::string& path, std::string& error) {
    ErrorSlot err;
    sink = gsf_output_stdio_new(path.c_str(), &err.e);
    if (!sink) {
      error = "Cannot write " + path + ": " + err.Text();
      return false;
    }
    root = gsf_outfile_msole_new(sink);
    return root != nullptr;
  }
  // Closes root before sink, because closing root writes the compound structure into the sink.
  // Both pointers are set to null, so a second Close or the destructor does nothing more.
  bool Close() {
    bool ok = true;
    if (root) {
      ok = gsf_output_close(GSF_OUTPUT(root));
      g_object_unref(root);
      root = nullptr;
    }
    if (sink) {
      if (!gsf_output_is_closed(sink)) ok = gsf_output_close(sink) && ok;
      g_object_unref(sink);
      sink = nullptr;
    }
    return ok;
  }
  ~OutFile() { Close(); }
};

// Reads the whole input, sized up front from gsf_input_size, in 1 MiB chunks. It fails on an
// unknown size or a short read.
bool ReadInput(GsfInput* in, std::string& out) {
  out.clear();
  gsf_off_t size = gsf_input_size(in);
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t n = std::min<std::size_t>(out.size() - at, 1 << 20);
    if (!gsf_input_read(in, n, reinterpret_cast<guint8*>(&out[at]))) return false;
    at += n;
  }
  return true;
}

// The read-side counterpart of OutFile; the destructor releases root before the source it reads
// from.
struct InFile {
  GsfInput* source = nullptr;
  GsfInfile* root = nullptr;
  bool Open(const std::string& path, std::string& error) {
    ErrorSlot err;
    source = gsf_input_stdio_new(path.c_str(), &err.e);
    if (!source) {
      error = "Cannot open " + path + ": " + err.Text();
      return false;
    }
    err.Reset();
    root = gsf_infile_msole_new(source, &err.e);
    if (!root) {
      error = path + " is not a compound file: " + err.Text();
      return false;
    }
    return true;
  }
  ~InFile() {
    if (root) g_object_unref(root);
    if (source) g_object_unref(source);
  }
};

// A storage (a folder of streams) rather than a stream: both are infiles.
bool IsStorage(GsfInput* in) { return GSF_IS_INFILE(in) && gsf_infile_num_children(GSF_INFILE(in)) >= 0; }

// Recursively copies every child of from into to, keeping class ids. Each sub-storage is closed
// after its own children are copied, and the first failure aborts the copy.
bool CopyStorage(GsfInfile* from, GsfOutfile* to) {
  guint8 clsid[16];
  if (GSF_IS_INFILE_MSOLE(from) && gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(from), clsid))
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(to), clsid);
  int n = gsf_infile_num_children(from);
  for (int i = 0; i < n; ++i) {
    const char* name = gsf_infile_name_by_index(from, i);
    Ref<GsfInput> child(gsf_infile_child_by_index(from, i));
    if (!child.p || !name) return false;
    if (IsStorage(child.p)) {
      Ref<GsfOutput> sub(gsf_outfile_new_child(to, name, TRUE));
      if (!sub.p || !CopyStorage(GSF_INFILE(child.p), GSF_OUTFILE(sub.p))) return false;
      if (!gsf_output_close(sub.p)) return false;
    } else {
      std::string bytes;
      if (!ReadInput(child.p, bytes) || !WriteChild(to, name, bytes)) return false;
    }
  }
  return true;
}

// Parses the summary stream and converts its strings from the code page in property 1 (its low 16
// bits), or from 1252 when that property is absent. A string that fails conversion keeps its raw
// bytes.
bool ReadSummary(GsfInfile* dir, std::map<unsigned, std::string>& strings, std::map<unsigned, std::int32_t>& numbers) {
  Ref<GsfInput> in(gsf_infile_child_by_name(dir, kSummaryStream));
  std::string bytes;
  if (!in.p || !ReadInput(in.p, bytes) || !ParseSummaryInformation(bytes, strings, numbers)) return false;
  int codepage = numbers.count(1) ? numbers[1] & 0xFFFF : 1252;
  for (auto& [id, text] : strings) {
    std::string utf8;
    if (FromCodepage(text, codepage, utf8)) text = std::move(utf8);
  }
  return true;
}

// Always returns at least one part: "" gives {""}, and "a;;b" gives {"a", "", "b"}.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// ---- reading a transform -----------------------------------------------------------

struct ParsedTransform {
  // Index id - 1 holds the text of pool id id; id 0 means null and has no entry.
  std::vector<std::string> strings;  // id - 1 -> UTF-8
  bool longRefs = false;
  std::map<std::string, std::string> tables;   // table name -> its stream
  std::map<std::string, std::string> streams;  // other streams by decoded name
};

// Sorts the top-level streams of a transform file. Names whose first character is U+4840 are table
// streams, and the string pool and string data are among them; other streams are kept by their
// decoded name, and storages are skipped. A missing pool is an error, while missing string data
// leaves data empty for ParseStringPool.
bool ParseTransformFile(const std::string& path, ParsedTransform& t, std::string& error) {
  InFile f;
  if (!f.Open(path, error)) return false;
  std::string pool, data;
  bool havePool = false;
  for (int i = 0, n = gsf_infile_num_children(f.root); i < n; ++i) {
    const char* raw = gsf_infile_name_by_index(f.root, i);
    Ref<GsfInput> child(gsf_infile_child_by_index(f.root, i));
    if (!raw || !child.p || IsStorage(child.p)) continue;
    std::string bytes;
    if (!ReadInput(child.p, bytes)) {
      error = "The transform " + path + " cannot be read";
      return false;
    }
    // The name is checked as valid UTF-8 before its first character is read.
    bool table = g_utf8_validate(raw, -1, nullptr) && g_utf8_get_char(raw) == 0x4840;
    std::string name = DecodeStreamName(raw);
    if (!table) {
      t.streams[name] = std::move(bytes);
    } else if (name == "_StringPool") {
      pool = std::move(bytes);
      havePool = true;
    } else if (name == "_StringData") {
      data = std::move(bytes);
    } else {
      t.tables[name] = std::move(bytes);
    }
  }
  if (!havePool) {
    error = "The transform " + path + " has no string pool";
    return false;
  }
  RawPool raw;
  if (!ParseStringPool(pool, data, raw, error)) return false;
  t.longRefs = raw.longRefs;
  // Every pool string is converted to UTF-8 up front, so a single bad string rejects the whole
  // transform.
  for (auto& bytes : raw.strings) {
    std::string text;
    if (!FromCodepage(bytes, raw.codepage, text)) {
      error = "A string of the transform is not in its code page";
      return false;
    }
    t.strings.push_back(std::move(text));
  }
  return true;
}

// ---- applying a transform through libmsi -------------------------------------------

std::string Quoted(const std::string& name) { return "`" + name + "`"; }

// Table and column names reach the SQL text (quoted): only a database's
// identifiers (letters, digits, "_" and "."; a letter or "_" first) may.
bool Identifier(const std::string& name) {
  // Names are limited to 64 characters. For example, "Feature.1" and "_x" pass, while "1abc", "a
  // b" and "a`b" fail.
  if (name.empty() || name.size() > 64) return false;
  const auto c0 = static_cast<unsigned char>(name[0]);
  if (!std::isalpha(c0) && c0 != '_') return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '_' && c != '.') return false;
  }
  return true;
}

// Maps a column type to SQL. A string column of width 72 that is nullable and localizable gives
// "CHAR(72) LOCALIZABLE", a string of width 0 gives LONGCHAR, and an integer column of width 2
// gives "SHORT NOT NULL" when it is not nullable.
std::string SqlType(int type) {
  std::string s;
  int width = type & kColWidthMask;
  if (ColumnIsBinary(type)) s = "OBJECT";
  else if (type & kColString) s = width ? "CHAR(" + std::to_string(width) + ")" : "LONGCHAR";
  else s = width == 2 ? "SHORT" : "LONG";
  if (!(type & kColNullable)) s += " NOT NULL";
  if ((type & kColString) && (type & kColLocalizable)) s += " LOCALIZABLE";
  return s;
}

// Runs a single statement with optional parameters. The SQL text goes into the error message, and
// errors on close are ignored.
bool Exec(LibmsiDatabase* db, const std::string& sql, LibmsiRecord* params, std::string& error) {
  ErrorSlot err;
  Ref<LibmsiQuery> q(libmsi_query_new(db, sql.c_str(), &err.e));
  if (!q.p || !libmsi_query_execute(q.p, params, &err.e)) {
    error = "The database refused \"" + sql + "\": " + err.Text();
    return false;
  }
  GError* e2 = nullptr;
  libmsi_query_close(q.p, &e2);
  if (e2) g_error_free(e2);
  return true;
}

// A null field is not set at all. Binary data is given to libmsi as a memory stream over f.text,
// with its length.
bool SetField(LibmsiRecord* r, guint i, int type, const DbField& f) {
  if (f.null) return true;
  if (ColumnIsBinary(type)) {
    Ref<GInputStream> in(g_memory_input_stream_new_from_data(f.text.data(), static_cast<gssize>(f.text.size()), nullptr));
    ErrorSlot err;
    return libmsi_record_set_stream(r, i, in.p, f.text.size(), nullptr, &err.e);
  }
  if (type & kColString) return libmsi_record_set_string(r, i, f.text.c_str());
  return libmsi_record_set_int(r, i, f.number);
}

// Turns one RowOp into a single parameterised statement. order[j] names the row field bound to the
// (j+1)-th "?". For example, with key Name and column Value, an update gives "UPDATE `T` SET
// `Value` = ? WHERE `Name` = ?" with order {1, 0}.
bool ApplyRow(LibmsiDatabase* db, const std::string& table, const DbTable& t, const RowOp& op, std::string& error) {
  std::vector<std::size_t> set, keys;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    // A key column is never added to SET, even when its present flag is set, because keys only
    // select the row.
    if (t.columns[i].type & kColKey) keys.push_back(i);
    else if (op.present[i]) set.push_back(i);
  }
  std::string sql;
  std::vector<std::size_t> order;
  if (op.kind == RowOp::kInsert) {
    std::string names, marks;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (!op.present[i]) continue;
      names += (names.empty() ? "" : ", ") + Quoted(t.columns[i].name);
      marks += marks.empty() ? "?" : ", ?";
      order.push_back(i);
    }
    sql = "INSERT INTO " + Quoted(table) + " (" + names + ") VALUES (" + marks + ")";
  } else {
    std::string where;
    for (std::size_t k : keys) where += (where.empty() ? "" : " AND ") + Quoted(t.columns[k].name) + " = ?";
    if (op.kind == RowOp::kDelete) {
      sql = "DELETE FROM " + Quoted(table) + " WHERE " + where;
    } else {
      std::string assign;
      for (std::size_t i : set) {
        assign += (assign.empty() ? "" : ", ") + Quoted(t.columns[i].name) + " = ?";
        order.push_back(i);
      }
      sql = "UPDATE " + Quoted(table) + " SET " + assign + " WHERE " + where;
    }
    // The WHERE placeholders come after any SET placeholders, so the key fields are bound last.
    order.insert(order.end(), keys.begin(), keys.end());
  }
  Ref<LibmsiRecord> rec(libmsi_record_new(static_cast<guint>(order.size())));
  for (std::size_t j = 0; j < order.size(); ++j)
    if (!SetField(rec.p, static_cast<guint>(j + 1), t.columns[order[j]].type, op.row[order[j]])) {
      error = "A field of " + table + " cannot be set";
      return false;
    }
  return Exec(db, sql, rec.p, error);
}

// Reads only the column layout of a table in the database being changed, flagging the first
// keyCount columns as keys (1 if the keys are unavailable). Unlike ReadModelTable, it does not
// reject unknown column types.
bool TableColumns(LibmsiDatabase* db, const std::string& name, DbTable& t, std::string& error) {
  ErrorSlot err;
  std::string sql = "SELECT * FROM " + Quoted(name);
  Ref<LibmsiQuery> q(libmsi_query_new(db, sql.c_str(), &err.e));
  if (!q.p) {
    error = "The transform changes the table " + name + ", which the database does not have";
    return false;
  }
  Ref<LibmsiRecord> names(libmsi_query_get_column_info(q.p, LIBMSI_COL_INFO_NAMES, &err.e));
  Ref<LibmsiRecord> types(libmsi_query_get_column_info(q.p, LIBMSI_COL_INFO_TYPES, &err.e));
  Ref<LibmsiRecord> keys(libmsi_database_get_primary_keys(db, name.c_str(), &err.e));
  if (!names.p || !types.p) {
    error = "The columns of " + name + " cannot be read";
    return false;
  }
  guint keyCount = keys.p ? libmsi_record_get_field_count(keys.p) : 1;
  for (guint i = 1, n = libmsi_record_get_field_count(names.p); i <= n; ++i) {
    DbColumn c{FieldText(names.p, i), ParseColumnType(FieldText(types.p, i))};
    if (i <= keyCount) c.type |= kColKey;
    t.columns.push_back(c);
  }
  return true;
}

bool ApplyParsed(LibmsiDatabase* db, const ParsedTransform& tr, std::string& error) {
  // Every table name is checked before anything runs, because the names are placed into SQL text.
  for (const auto& [name, rows] : tr.tables)
    if (!Identifier(name)) {
      error = "The transform names a table that is not a valid name";
      return false;
    }
  // New columns first (their tables are made from them), then the table
  // list, then every other table's rows.
  std::map<std::string, std::map<int, DbColumn>> newColumns;
  if (auto c = tr.tables.find("_Columns"); c != tr.tables.end()) {
    std::vector<RowOp> ops;
    if (!ParseRows("_Columns", ColumnsTable(), tr.strings, tr.longRefs, tr.streams, c->second, ops, error)) return false;
    for (const auto& op : ops) {
      if (op.kind != RowOp::kInsert) continue;  // a dropped table takes its columns along
      if (op.row[0].null || op.row[1].null || op.row[2].null || op.row[3].null) {
        error = "A column the transform adds is incomplete";
        return false;
      }
      if (!Identifier(op.row[0].text) || !Identifier(op.row[2].text)) {
        error = "The transform adds a column that is not a valid name";
        return false;
      }
      // Columns are grouped by table and sorted by number, so CREATE TABLE and ALTER TABLE add
      // them in column order.
      newColumns[op.row[0].text][op.row[1].number] = {op.row[2].text, op.row[3].number};
    }
  }
  std::set<std::string> created;
  if (auto c = tr.tables.find("_Tables"); c != tr.tables.end()) {
    std::vector<RowOp> ops;
    if (!ParseRows("_Tables", TablesTable(), tr.strings, tr.longRefs, tr.streams, c->second, ops, error)) return false;
    for (const auto& op : ops) {
      const std::string& name = op.row[0].text;
      if (!Identifier(name)) {
        error = "The transform names a table that is not a valid name";
        return false;
      }
      if (op.kind == RowOp::kDelete) {
        if (!Exec(db, "DROP TABLE " + Quoted(name), nullptr, error)) return false;
        continue;
      }
      auto cols = newColumns.find(name);
      if (cols == newColumns.end() || cols->second.empty()) {
        error = "The transform adds the table " + name + " without columns";
        return false;
      }
      std::string defs, keys;
      for (const auto& [number, col] : cols->second) {
        defs += (defs.empty() ? "" : ", ") + Quoted(col.name) + " " + SqlType(col.type);
        if (col.type & kColKey) keys += (keys.empty() ? "" : ", ") + Quoted(col.name);
      }
      if (keys.empty()) {
        error = "The table " + name + " the transform adds has no key";
        return false;
      }
      // Only the columns whose type carries the key flag go into the PRIMARY KEY list.
      if (!Exec(db, "CREATE TABLE " + Quoted(name) + " (" + defs + " PRIMARY KEY " + keys + ")", nullptr, error))
        return false;
      created.insert(name);
    }
  }
  // Tables that already existed receive their new columns through ALTER TABLE; tables created
  // above already got theirs in the CREATE.
  for (const auto& [name, cols] : newColumns) {
    if (created.count(name)) continue;
    for (const auto& [number, col] : cols)
      if (!Exec(db, "ALTER TABLE " + Quoted(name) + " ADD " + Quoted(col.name) + " " + SqlType(col.type), nullptr,
                error))
        return false;
  }
  // The remaining tables are applied in name order. The columns are read from the database after
  // the schema changes, so rows can fill columns that were just added.
  for (const auto& [name, bytes] : tr.tables) {
    if (name == "_Tables" || name == "_Columns") continue;
    DbTable t;
    if (!TableColumns(db, name, t, error)) return false;
    std::vector<RowOp> ops;
    if (!ParseRows(name, t, tr.strings, tr.longRefs, tr.streams, bytes, ops, error)) return false;
    for (const auto& op : ops)
      if (!ApplyRow(db, name, t, op, error)) return false;
  }
  return true;
}

}  // namespace

// Returns the second column of the first Property row whose first column equals name. It returns
// "" when there is no such row, no Property table, or fewer than two columns.
std::string DbModel::PropertyValue(const std::string& name) const {
  auto it = tables.find("Property");
  if (it == tables.end() || it->second.columns.size() < 2) return {};
  for (const auto& r : it->second.rows)
    if (r[0].text == name) return r[1].text;
  return {};
}

// Opens the database read-only and fills out with its code page, the platform and language from
// the template summary string (split at the first ';'), and every table listed in _Tables. Rows of
// _Tables with a null name are skipped. Product codes come from the Property table, which must
// therefore be loaded first.
bool LoadDatabaseModel(const std::string& path, DbModel& out, std::string& error) {
  out = DbModel{};
  ErrorSlot err;
  Ref<LibmsiDatabase> db(libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &err.e));
  if (!db.p) {
    error = "The database " + path + " cannot be opened: " + err.Text();
    return false;
  }
  out.codepage = ReadCodepage(db.p);
  err.Reset();
  Ref<LibmsiSummaryInfo> si(libmsi_summary_info_new(db.p, 0, &err.e));
  if (si.p) {
    err.Reset();
    // Summary errors are not reported; a missing template just leaves platform and language empty.
    const gchar* t = libmsi_summary_info_get_string(si.p, LIBMSI_PROPERTY_TEMPLATE, &err.e);
    std::string tmpl = t ? t : "";
    std::size_t semi = tmpl.find(';');
    out.platform = tmpl.substr(0, semi);
    if (semi != std::string::npos) out.language = tmpl.substr(semi + 1);
  }
  DbTable list;
  if (!ReadModelTable(db.p, "_Tables", list, error)) return false;
  for (const auto& row : list.rows) {
    if (row.empty() || row[0].null) continue;
    DbTable t;
    if (!ReadModelTable(db.p, row[0].text, t, error)) return false;
    out.tables.emplace(row[0].text, std::move(t));
  }
  out.productCode = out.PropertyValue("ProductCode");
  out.productVersion = out.PropertyValue("ProductVersion");
  out.upgradeCode = out.PropertyValue("UpgradeCode");
  // The language falls back to the ProductLanguage property when the template gave none.
  if (out.language.empty()) out.language = out.PropertyValue("ProductLanguage");
  return true;
}

bool WriteTransform(const DbModel& base, const DbModel& target, const std::string& outPath, std::string& error,
                    std::uint32_t flags) {
  OutFile f;
  if (!f.Open(outPath, error)) return false;
  if (!WriteTransformInto(f.root, base, target, flags, error)) return false;
  // The compound file is only complete once closed, so a failed close fails the whole write.
  if (!f.Close()) {
    error = "The transform " + outPath + " could not be written";
    return false;
  }
  return true;
}

// The patch summary stores the title (default "Patch"), the target product codes joined by ';',
// and the transform names each prefixed by ':' and joined by ';'; for example, A and B give
// ":A;:B". The patch also holds an empty database, its extra streams, and one sub-storage per
// transform, built with kPatchTransformFlags.
bool WritePatch(const PatchSpec& layout, const std::string& outPath, std::string& error) {
  if (layout.transforms.empty()) {
    error = "A patch needs at least one transform";
    return false;
  }
  OutFile f;
  if (!f.Open(outPath, error)) return false;
  gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(f.root), kPatchClsid);
  SummaryWriter s;
  std::string codes, names;
  for (const auto& c : layout.targetProductCodes) codes += (codes.empty() ? "" : ";") + c;
  for (const auto& t : layout.transforms) names += (names.empty() ? ":" : ";:") + t.name;
  s.strings[2] = layout.title.empty() ? "Patch" : layout.title;
  s.strings[7] = codes;
  s.strings[8] = names;
  s.strings[9] = layout.patchCode;
  s.numbers[14] = 200;
  s.numbers[15] = 1;  // the patch's files are compressed
  std::string summary;
  if (!s.Bytes(summary, error)) return false;
  bool ok = WriteChild(f.root, kSummaryStream, summary);
  // The patch is a database of its own, without tables.
  std::string pool;
  // A pool header with code page 1252 and no string entries; the data and table streams below are
  // empty.
  Put32(pool, 1252);
  ok = ok && WriteChild(f.root, EncodeStreamName("_StringPool", true), pool) &&
       WriteChild(f.root, EncodeStreamName("_StringData", true), {}) &&
       WriteChild(f.root, EncodeStreamName("_Tables", true), {}) &&
       WriteChild(f.root, EncodeStreamName("_Columns", true), {});
  for (const auto& [name, bytes] : layout.streams) ok = ok && WriteChild(f.root, EncodeStreamName(name, false), bytes);
  if (!ok) {
    error = "The patch " + outPath + " could not be written";
    return false;
  }
  for (const auto& t : layout.transforms) {
    if (!t.base || !t.target) {
      error = "The transform " + t.name + " has no databases";
      return false;
    }
    Ref<GsfOutput> sub(gsf_outfile_new_child(f.root, t.name.c_str(), TRUE));
    if (!sub.p || !WriteTransformInto(GSF_OUTFILE(sub.p), *t.base, *t.target, kPatchTransformFlags, error)) {
      if (error.empty()) error = "The transform " + t.name + " could not be written";
      return false;
    }
    // Each sub-storage is closed before the next is created, and its result is not checked here.
    gsf_output_close(sub.p);
  }
  if (!f.Close()) {
    error = "The patch " + outPath + " could not be written";
    return false;
  }
  return true;
}

// Accepts only a compound file whose class id equals the patch class id. It reads the product
// codes from property 7, the first 38 characters of property 9 as the patch code, and the ":name"
// entries of property 8, each of which must be a storage. Both lists must end up non-empty.
bool ReadPatchInfo(const std::string& path, PatchInfo& out, std::string& error) {
  out = PatchInfo{};
  InFile f;
  if (!f.Open(path, error)) return false;
  guint8 clsid[16];
  if (!gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(f.root), clsid) ||
      std::memcmp(clsid, kPatchClsid, sizeof clsid) != 0) {
    error = path + " is not a patch";
    return false;
  }
  std::map<unsigned, std::string> strings;
  std::map<unsigned, std::int32_t> numbers;
  if (!ReadSummary(f.root, strings, numbers)) {
    error = "The patch " + path + " has no summary information";
    return false;
  }
  for (const auto& c : Split(strings[7], ';'))
    if (!c.empty()) out.targetProductCodes.push_back(c);
  // If the text is shorter than 38 characters, substr returns all of it.
  out.patchCode = strings[9].substr(0, 38);
  for (const auto& t : Split(strings[8], ';')) {
    // Entries that lack the ':' prefix, or are only ':', are ignored rather than rejected.
    if (t.size() < 2 || t[0] != ':') continue;
    std::string name = t.substr(1);
    Ref<GsfInput> child(gsf_infile_child_by_name(f.root, name.c_str()));
    if (!child.p || !IsStorage(child.p)) {
      error = "The patch " + path + " has no transform " + name;
      return false;
    }
    out.transforms.push_back(name);
  }
  if (out.transforms.empty() || out.targetProductCodes.empty()) {
    error = "The patch " + path + " names no transforms or no products";
    return false;
  }
  for (int i = 0, n = gsf_infile_num_children(f.root); i < n; ++i) {
    Ref<GsfInput> child(gsf_infile_child_by_index(f.root, i));
    const char* name = gsf_infile_name_by_index(f.root, i);
    if (!child.p || !name || IsStorage(child.p)) continue;
    gunichar first = g_utf8_validate(name, -1, nullptr) ? g_utf8_get_char(name) : 0;
    // Only plain streams remain in the list; table streams and the summary are skipped by their
    // first character.
    if (first == 0x4840 || name[0] == '\005') continue;  // tables and summary information
    out.streams.push_back(DecodeStreamName(name));
  }
  return true;
}

// Copies one transform storage of the patch into a new compound file as its root, keeping its
// class id. If the copy fails, the output file may already exist.
bool ExtractPatchTransform(const std::string& patchPath, const std::string& name, const std::string& outPath,
                           std::string& error) {
  InFile in;
  if (!in.Open(patchPath, error)) return false;
  Ref<GsfInput> child(gsf_infile_child_by_name(in.root, name.c_str()));
  if (!child.p || !IsStorage(child.p)) {
    error = "The patch has no transform " + name;
    return false;
  }
  OutFile out;
  if (!out.Open(outPath, error)) return false;
  if (!CopyStorage(GSF_INFILE(child.p), out.root) || !out.Close()) {
    error = "The transform " + name + " of the patch could not be extracted";
    return false;
  }
  return true;
}

bool ExtractPatchStream(const std::string& patchPath, const std::string& name, const std::string& outPath,
                        std::string& error) {
  InFile in;
  if (!in.Open(patchPath, error)) return false;
  // Extra streams are looked up by the non-table name encoding, the same form WritePatch uses to
  // store them.
  Ref<GsfInput> child(gsf_infile_child_by_name(in.root, EncodeStreamName(name, false).c_str()));
  std::string bytes;
  if (!child.p || IsStorage(child.p) || !ReadInput(child.p, bytes)) {
    error = "The patch has no stream " + name;
    return false;
  }
  FILE* f = std::fopen(outPath.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) error = "Cannot write " + outPath;
  return ok;
}

// Reads a transform's summary back into TransformInfo. A product part is used only when it starts
// with a 38-character code in braces; otherwise its code and version stay empty. Missing
// properties read as "" and 0 through map operator[].
bool ReadTransformInfo(const std::string& mstPath, TransformInfo& out, std::string& error) {
  out = TransformInfo{};
  InFile f;
  if (!f.Open(mstPath, error)) return false;
  std::map<unsigned, std::string> strings;
  std::map<unsigned, std::int32_t> numbers;
  if (!ReadSummary(f.root, strings, numbers)) {
    error = "The transform has no summary information";
    return false;
  }
  // "{old}oldVersion;{new}newVersion;{upgrade}"
  std::vector<std::string> parts = Split(strings[9], ';');
  auto product = [](const std::string& p, std::string& code, std::string& version) {
    if (p.size() >= 38 && p[0] == '{' && p[37] == '}') {
      code = p.substr(0, 38);
      version = p.substr(38);
    }
  };
  if (parts.size() > 0) product(parts[0], out.baseProductCode, out.baseVersion);
  if (parts.size() > 1) product(parts[1], out.targetProductCode, out.targetVersion);
  if (parts.size() > 2) out.upgradeCode = parts[2];
  out.flags = static_cast<std::uint32_t>(numbers[16]);
  return true;
}

// Parses every transform before any output is touched, so one bad file fails early. It then opens
// the database transacted with outPath as the place to commit, applies the transforms in the given
// order, inserts each extra stream from its file into _Streams, and commits. On any error it
// returns before the commit.
bool ApplyTransforms(const std::string& dbPath, const std::vector<std::string>& transforms,
                     const std::map<std::string, std::string>& streams, const std::string& outPath,
                     std::string& error) {
  std::vector<ParsedTransform> parsed(transforms.size());
  for (std::size_t i = 0; i < transforms.size(); ++i)
    if (!ParseTransformFile(transforms[i], parsed[i], error)) return false;
  ::unlink(outPath.c_str());
  ErrorSlot err;
  Ref<LibmsiDatabase> db(libmsi_database_new(dbPath.c_str(), LIBMSI_DB_FLAGS_TRANSACT, outPath.c_str(), &err.e));
  if (!db.p) {
    error = "The database " + dbPath + " cannot be opened: " + err.Text();
    return false;
  }
  for (const auto& t : parsed)
    if (!ApplyParsed(db.p, t, error)) return false;
  for (const auto& [name, file] : streams) {
    Ref<LibmsiRecord> rec(libmsi_record_new(2));
    libmsi_record_set_string(rec.p, 1, name.c_str());
    // The value in streams is the path of the file whose contents become the stream.
    if (!libmsi_record_load_stream(rec.p, 2, file.c_str())) {
      error = "The stream " + name + " cannot be read from " + file;
      return false;
    }
    if (!Exec(db.p, "INSERT INTO `_Streams` (`Name`, `Data`) VALUES (?, ?)", rec.p, error)) return false;
  }
  if (!libmsi_database_commit(db.p, &err.e)) {
    error = "The patched database " + outPath + " cannot be written: " + err.Text();
    return false;
  }
  return true;
}

}  // namespace machine::msi
