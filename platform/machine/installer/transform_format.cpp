/*
 * Encodes and decodes the byte layout of transforms and patches without touching files.
 * Little-endian integer helpers and UTF-8 conversion feed the stream-name packing, the string-pool
 * parser and the row parser, and the summary-information parser reads its property set on its own.
 * ParseStringPool has to run before ParseRows, because ParseRows resolves string columns by pool
 * id and binary columns by stream names built from key fields it has already decoded. Every parser
 * checks its own bounds before calling Get16 or Get32, and reports damaged input by returning
 * false and, where it takes one, a message.
 */
#include "platform/machine/installer/transform_format.h"

namespace machine::msi {
namespace wire {

// Writes the low byte first, so 0x1234 appends 0x34 then 0x12; Put24 and Put32 build on it for
// 3-byte string references and 32-bit fields.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put24(std::string& out, std::uint32_t v) {
  Put16(out, v);
  out += static_cast<char>((v >> 16) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}
// The cast to unsigned char keeps bytes above 0x7F from sign-extending into the high bits of the
// result.
std::uint32_t Get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t Get32(const std::string& s, std::size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

// Picks one to four bytes by the code point's range; the characters EncodeStreamName packs all lie
// between 0x800 and 0xFFFF and so take three bytes each.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace wire

using namespace wire;

namespace {

// Maps the 64 characters a stream name may pack (digits, upper case, lower case, '.', '_') to
// 0..63; any other byte gives -1, and EncodeStreamName copies it as it is. NameCodeChar is the
// inverse for 0..63.
int NameCharCode(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '.') return 62;
  if (c == '_') return 63;
  return -1;
}
char NameCodeChar(int x) {
  if (x < 10) return static_cast<char>('0' + x);
  if (x < 36) return static_cast<char>('A' + x - 10);
  if (x < 62) return static_cast<char>('a' + x - 36);
  return x == 62 ? '.' : '_';
}

// The next character of UTF-8 text, or 0xFFFD (one byte taken) for a byte
// that starts no valid sequence.
std::uint32_t NextUtf8(const std::string& s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a continuation byte or any other lead gives 0 and is replaced.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  std::uint32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // A bad continuation byte consumes only the lead byte, so the following byte is read again as
    // the start of a character.
    if ((n & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    v = v << 6 | (n & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return v;
}

// The property types ParseSummaryInformation reads: 16-bit and 32-bit integers and a
// length-prefixed byte string; properties of any other type are skipped.
constexpr std::uint32_t kVtI2 = 2, kVtI4 = 3, kVtLpstr = 30;

}  // namespace

// Example: "s72" gives a string reference of width 72, "I2" a nullable 16-bit integer, "i4" (or
// any width but 2) a 32-bit one, and "V0" a nullable binary column. An upper-case letter adds
// kColNullable; an empty or unknown type gives 0.
int ParseColumnType(const std::string& t) {
  if (t.empty()) return 0;
  char c = t[0];
  int width = std::atoi(t.c_str() + 1);
  int type = 0;
  switch (c) {
    case 's': case 'S': type = kColString | kColShortInt | kColValid | (width & kColWidthMask); break;
    case 'l': case 'L':
      type = kColString | kColShortInt | kColValid | kColLocalizable | (width & kColWidthMask);
      break;
    case 'i': case 'I': type = width == 2 ? (kColShortInt | kColValid | 2) : (kColValid | 4); break;
    case 'v': case 'V': type = kColString | kColValid; break;
    default: return 0;
  }
  if (c >= 'A' && c <= 'Z') type |= kColNullable;
  return type;
}



std::string KeyOf(const DbTable& t, const Row& r) {
  std::string k;
  for (std::size_t i = 0, n = t.KeyCount(); i < n; ++i) {
    const DbField& f = r[i];
    // A NUL follows each key so that ("ab","c") and ("a","bc") give different strings; a null key
    // becomes a single 0x01 byte, and an integer key its decimal text.
    k += f.null ? std::string("\x01") : (t.columns[i].type & kColString) ? f.text : std::to_string(f.number);
    k += '\0';
  }
  return k;
}

// The name of a binary field's stream: the table and the row's keys.
std::string BinaryStreamName(const std::string& table, const DbTable& t, const Row& r) {
  // Example: a row of Binary keyed "Icon1" gives "Binary.Icon1"; a null key adds only the dot.
  std::string n = table;
  for (std::size_t i = 0, k = t.KeyCount(); i < k; ++i)
    n += "." + (r[i].null ? std::string() : (t.columns[i].type & kColString) ? r[i].text : std::to_string(r[i].number));
  return n;
}

const DbTable& TablesTable() {
  // Function-local statics, built on first use and returned by reference from then on.
  static const DbTable t{{{"Name", kColKey | kColString | kColShortInt | kColValid | 64}}, {}};
  return t;
}
const DbTable& ColumnsTable() {
  static const DbTable t{{{"Table", kColKey | kColString | kColShortInt | kColValid | 64},
                          {"Number", kColKey | kColShortInt | kColValid | 2},
                          {"Name", kColString | kColShortInt | kColValid | 64},
                          {"Type", kColShortInt | kColValid | 2}},
                         {}};
  return t;
}

bool ParseStringPool(const std::string& pool, const std::string& data, RawPool& t, std::string& error) {
  t = RawPool{};
  if (pool.size() < 4) {
    error = "The transform's string pool is damaged";
    return false;
  }
  // The header's top bit selects 3-byte string references in the rows, and its low word holds the
  // code page.
  std::uint32_t header = Get32(pool, 0);
  t.longRefs = header & 0x80000000u;
  t.codepage = static_cast<int>(header & 0xFFFF);
  std::size_t off = 0;
  // Each entry is 4 bytes, the length and then the reference count. Entry k (from 0) is string id
  // k+1, and the strings lie end to end in `data` in entry order. Trailing bytes short of a whole
  // entry are ignored.
  for (std::size_t i = 4; i + 4 <= pool.size();) {
    std::size_t len = Get16(pool, i);
    std::uint32_t refs = Get16(pool, i + 2);
    i += 4;
    // An unused id still takes a slot, so the ids after it stay aligned.
    if (len == 0 && refs == 0) {
      t.strings.emplace_back();
      continue;
    }
    // Example: an entry (0, 1) followed by (0x0010, x) gives a length of 0x10010. If the second
    // entry is cut off, parsing stops and keeps the strings read so far.
    if (len == 0) {  // a long string: this entry holds the high word
      if (i + 4 > pool.size()) break;
      len = static_cast<std::size_t>(refs) << 16 | Get16(pool, i);
      i += 4;
    }
    // Compared as a difference so that a huge length cannot overflow off + len.
    if (len > data.size() - off) {
      error = "The transform's string pool is longer than its strings";
      return false;
    }
    t.strings.push_back(data.substr(off, len));
    off += len;
  }
  return true;
}

bool ParseRows(const std::string& table, const DbTable& t, const std::vector<std::string>& strings, bool longRefs,
               const std::map<std::string, std::string>& streams, const std::string& bytes, std::vector<RowOp>& ops,
               std::string& error) {
  const std::size_t n = t.columns.size();
  std::size_t at = 0;
  // Checked as a difference, because `at` never passes bytes.size().
  auto need = [&](std::size_t k) {
    if (bytes.size() - at >= k) return true;
    error = "The transform's rows of " + table + " are cut short";
    return false;
  };
  while (at < bytes.size()) {
    if (!need(2)) return false;
    std::uint32_t mask = Get16(bytes, at);
    at += 2;
    RowOp op;
    op.row.assign(n, DbField());
    op.present.assign(n, false);
    // Bit 0 set marks an insert, and the high byte counts the leading columns it gives; for
    // example 0x0301 gives the first three columns and leaves the rest null.
    if (mask & 1) {
      std::size_t count = mask >> 8;
      if (count == 0 || count > n) {
        error = "A row of " + table + " in the transform has " + std::to_string(count) + " columns, the table " +
                std::to_string(n);
        return false;
      }
      op.kind = RowOp::kInsert;
      for (std::size_t i = 0; i < count; ++i) op.present[i] = true;
    } else {
      // Otherwise bit i marks column i as changed, key columns are always read, and a zero mask is
      // a delete that carries only the keys. Columns past the sixteenth can be given only as keys,
      // and a bit above the last column is rejected.
      op.kind = mask ? RowOp::kUpdate : RowOp::kDelete;
      if (n < 16 && (mask >> n)) {
        error = "A change of " + table + " in the transform names columns the table does not have";
        return false;
      }
      for (std::size_t i = 0; i < n; ++i) op.present[i] = (t.columns[i].type & kColKey) || (i < 16 && (mask & (1u << i)));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!op.present[i]) continue;
      int type = t.columns[i].type;
      DbField& f = op.row[i];
      // A binary column holds only a flag. Its bytes come from the stream named after the table
      // and this row's keys, which are already decoded because the key columns come first; without
      // such a stream the field stays null.
      if (ColumnIsBinary(type)) {
        if (!need(2)) return false;
        bool set = Get16(bytes, at) != 0;
        at += 2;
        auto s = streams.find(BinaryStreamName(table, t, op.row));
        if (set && s != streams.end()) {
          f = DbField::Text(s->second);
          // Set explicitly because an empty stream would otherwise make Text() return a null
          // field.
          f.null = false;
        }
      } else if (type & kColString) {
        std::size_t w = longRefs ? 3 : 2;
        if (!need(w)) return false;
        // Id 0 is null and id k is strings[k - 1]; with long references a third byte supplies bits
        // 16..23.
        std::uint32_t id = Get16(bytes, at) | (w == 3 ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 : 0);
        at += w;
        if (id > strings.size()) {
          error = "A row of " + table + " in the transform names a string that is not in its pool";
          return false;
        }
        if (id) f = DbField::Text(strings[id - 1]);
      } else if ((type & kColWidthMask) == 2) {
        if (!need(2)) return false;
        std::uint32_t v = Get16(bytes, at);
        at += 2;
        // Stored biased by 0x8000 so that 0 can mean null: 0x8005 gives 5 and 0x7FFF gives -1.
        if (v) f = DbField::Int(static_cast<std::int32_t>(v) - 0x8000);
      } else {
        if (!need(4)) return false;
        std::uint32_t v = Get32(bytes, at);
        at += 4;
        // The top bit is flipped, again keeping 0 for null: 0x80000005 gives 5 and 0x7FFFFFFF
        // gives -1.
        if (v) f = DbField::Int(static_cast<std::int32_t>(v ^ 0x80000000u));
      }
    }
    ops.push_back(std::move(op));
  }
  return true;
}

std::string EncodeStreamName(const std::string& name, bool table) {
  std::string out;
  // Example: "AB" packs into one character, 0x3800 + 10 + (11 << 6) = 0x3ACA, while an unpaired
  // last character c becomes 0x4800 + its code. A table's stream starts with the extra character
  // 0x4840, which DecodeStreamName drops.
  if (table) AppendUtf8(out, 0x4840);
  for (std::size_t i = 0; i < name.size(); ++i) {
    int a = NameCharCode(name[i]);
    if (a < 0) {
      out += name[i];
      continue;
    }
    int b = i + 1 < name.size() ? NameCharCode(name[i + 1]) : -1;
    if (b >= 0) {
      AppendUtf8(out, static_cast<std::uint32_t>(0x3800 + a + (b << 6)));
      ++i;
    } else {
      AppendUtf8(out, static_cast<std::uint32_t>(0x4800 + a));
    }
  }
  return out;
}

std::string DecodeStreamName(const std::string& encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size();) {
    std::uint32_t c = NextUtf8(encoded, i);
    // Reverses the packing: the low six bits give the first character and the next six bits the
    // second. Any character outside the packed ranges is copied back unchanged.
    if (c >= 0x3800 && c < 0x4800) {
      out += NameCodeChar(static_cast<int>((c - 0x3800) & 0x3F));
      out += NameCodeChar(static_cast<int>(((c - 0x3800) >> 6) & 0x3F));
    } else if (c >= 0x4800 && c < 0x4840) {
      out += NameCodeChar(static_cast<int>(c - 0x4800));
    } else if (c != 0x4840) {
      AppendUtf8(out, c);
    }
  }
  return out;
}

bool ParseSummaryInformation(const std::string& b, std::map<unsigned, std::string>& strings,
                             std::map<unsigned, std::int32_t>& numbers) {
  strings.clear();
  numbers.clear();
  // Requires the 48-byte header and the 0xFFFE byte-order field; the first section's offset is
  // stored at byte 44, and only that section is read.
  if (b.size() < 48 || Get16(b, 0) != 0xFFFE) return false;
  std::uint32_t sections = Get32(b, 24);
  if (sections < 1) return false;
  std::uint32_t sec = Get32(b, 44);
  if (sec > b.size() || b.size() - sec < 8) return false;
  std::uint32_t size = Get32(b, sec);
  std::uint32_t count = Get32(b, sec + 4);
  // A section size that runs past the end is clamped to the bytes present, and the count must
  // leave room for its 8-byte id/offset pairs after the size and count fields.
  if (size > b.size() - sec) size = static_cast<std::uint32_t>(b.size() - sec);
  if (size < 8 || count > (size - 8) / 8) return false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> props;
  for (std::uint32_t i = 0; i < count; ++i)
    props.emplace_back(Get32(b, sec + 8 + 8 * i), Get32(b, sec + 12 + 8 * i));
  for (const auto& [id, off] : props) {
    // Offsets are relative to the section. A property whose type and first value do not fit is
    // skipped rather than failing the whole set, and a repeated id keeps its last value.
    if (off > size || size - off < 8) continue;
    std::size_t at = sec + off;
    std::uint32_t type = Get32(b, at);
    if (type == kVtI4) {
      numbers[id] = static_cast<std::int32_t>(Get32(b, at + 4));
    } else if (type == kVtI2) {
      // Sign-extended from 16 bits.
      numbers[id] = static_cast<std::int16_t>(Get16(b, at + 4));
    } else if (type == kVtLpstr) {
      // Length-prefixed; the text ends at its first NUL and stays in the set's code page,
      // undecoded.
      std::uint32_t len = Get32(b, at + 4);
      if (len > size - off - 8) continue;
      std::string raw = b.substr(at + 8, len);
      if (auto nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);
      strings[id] = raw;
    }
  }
  return true;
}

}  // namespace machine::msi
