// Loader and lookups of the compiled setup script (see script.h).
#include "engine/script/script.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/script/variables.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

namespace engine {
namespace {

bool IsDollarMarker(std::string_view s) {
  return s.size() >= 8 && s.size() <= 13 && s.front() == '$' &&
         (base::SameText(s, "$DOLLAR$") || base::SameText(s, "$WILD_DOLLAR$"));
}

// Reads a text front to back, one line at a time.  A line ends at LF; one CR
// directly before it belongs to the line end (CR LF).  A CR elsewhere is
// kept as text.  The final line needs no line end.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : t_(text) {}
  bool AtEnd() const { return p_ >= t_.size(); }
  std::string_view Next() {
    if (AtEnd()) return {};
    std::size_t lf = t_.find('\n', p_);
    std::size_t end = lf == std::string_view::npos ? t_.size() : lf;
    std::string_view line = t_.substr(p_, end - p_);
    p_ = lf == std::string_view::npos ? t_.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  std::string Line() { return std::string(Next()); }
  // Lines up to a line that is exactly "$" (consumed) or the end of text.
  // With `dollarMarkers`, a line that is a dollar marker is stored as "$"
  // (the parameter store), so that the list is built once, never copied.
  base::TStringList List(bool dollarMarkers = false, std::size_t expected = 0) {
    std::vector<std::string> items;
    items.reserve(expected);
    while (!AtEnd()) {
      std::string_view line = Next();
      if (line == "$") break;
      if (dollarMarkers && IsDollarMarker(line)) line = "$";
      items.emplace_back(line);
    }
    return base::TStringList(std::move(items));
  }

 private:
  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

bool Script::IsPluginCommand(std::string_view name) const {
  return !name.empty() && pluginCommands.IndexOf(name) >= 0;
}

void Script::Reindex() {
  const int n = commandIds.Count();
  // Identifier -> first store position, in a flat open-addressing table
  // (one probe sequence per lookup, no node per identifier).  A line is
  // looked up only when its length is that of some identifier.
  struct Slot {
    std::uint32_t tag = 0;  // high bits of the hash
    int id = -1;            // first command with this identifier (any case)
  };
  std::size_t cap = 16;
  while (cap < 2 * static_cast<std::size_t>(n) + 2) cap *= 2;
  std::vector<Slot> table(cap);
  const std::size_t mask = cap - 1;
  auto find = [&](std::string_view key, std::size_t h) -> Slot& {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t k = h & mask;; k = (k + 1) & mask) {
      Slot& slot = table[k];
      if (slot.id < 0) return slot;
      if (slot.tag == tag && FoldedEqual(commandIds[slot.id], key)) return slot;
    }
  };
  // firstId[i]: the first command with command i's identifier; posOf[j]: the
  // first store position of a line equal to command j's identifier.  Both
  // are read in command order, which is the store order of a compiled
  // script, so the table is touched once per identifier and once per line.
  std::vector<int> firstId(static_cast<std::size_t>(n), -1), posOf(static_cast<std::size_t>(n), -1);
  std::vector<char> idLength;
  // The table is far larger than the caches for a big script and every
  // identifier lands in a random slot: the hashes are computed first, so
  // that each slot can be fetched a few identifiers ahead of its use.
  std::vector<std::size_t> hashes(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) hashes[static_cast<std::size_t>(i)] = FoldedHash(commandIds[i]);
  constexpr int kAhead = 16;
  for (int i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&table[hashes[static_cast<std::size_t>(i + kAhead)] & mask]);
    const std::string& id = commandIds[i];
    if (id.empty()) continue;
    const std::size_t h = hashes[static_cast<std::size_t>(i)];
    Slot& slot = find(id, h);
    if (slot.id < 0) {
      slot.tag = static_cast<std::uint32_t>(h >> 32);
      slot.id = i;
    }
    firstId[static_cast<std::size_t>(i)] = slot.id;
    if (id.size() >= idLength.size()) idLength.resize(id.size() + 1, 0);
    idLength[id.size()] = 1;
  }
  std::vector<int> starts;
  const int count = params.Count();
  // A compiled script stores the records in command order, so a record
  // head is usually the identifier of the next command with one: that one
  // is compared first (`expect`), and only other lines of an identifier's
  // length are hashed and looked up.
  auto nextWithId = [&](int i) {
    while (i < n && commandIds[i].empty()) ++i;
    return i;
  };
  int expect = nextWithId(0);
  for (int p = 0; p < count; ++p) {
    const std::string& line = params[p];
    if (line.size() >= idLength.size() || !idLength[line.size()]) continue;
    int first;
    if (expect < n && FoldedEqual(commandIds[expect], line)) {
      first = firstId[static_cast<std::size_t>(expect)];
      expect = nextWithId(expect + 1);
    } else {
      first = find(line, FoldedHash(line)).id;
      if (first < 0) continue;
      if (first >= expect) expect = nextWithId(first + 1);  // only forward: the scans add up to n
    }
    if (posOf[static_cast<std::size_t>(first)] >= 0) continue;
    posOf[static_cast<std::size_t>(first)] = p;
    starts.push_back(p);
  }  // positions are found in ascending order

  recordPos_.assign(static_cast<std::size_t>(n), -1);
  recordEnd_.assign(static_cast<std::size_t>(n), -1);
  std::size_t next = 0;  // the first start after the current one, for ascending positions
  for (int i = 0; i < n; ++i) {
    const int first = firstId[static_cast<std::size_t>(i)];
    if (first < 0) continue;
    const int pos = posOf[static_cast<std::size_t>(first)];
    if (pos < 0) continue;
    // Commands usually follow their records in store order: try the
    // neighbour of the last answer before a binary search.
    if (!(next < starts.size() && starts[next] > pos && (next == 0 || starts[next - 1] <= pos)))
      next = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin());
    recordPos_[static_cast<std::size_t>(i)] = pos;
    recordEnd_[static_cast<std::size_t>(i)] = next == starts.size() ? count : starts[next];
    if (next < starts.size()) ++next;
  }

  headerOf_.assign(static_cast<std::size_t>(commandNames.Count()), std::string());
  std::vector<char> seen(headerOf_.size(), 0);
  for (int i = 0; i + 1 < commandHeaders.Count(); i += 2) {
    auto idx = base::ParseInt(commandHeaders[i + 1]);
    if (!idx || *idx < 0 || *idx >= static_cast<long long>(headerOf_.size())) continue;
    if (base::IntToStr(*idx) != commandHeaders[i + 1]) continue;  // the decimal text exactly
    std::size_t k = static_cast<std::size_t>(*idx);
    if (seen[k]) continue;  // first entry wins
    seen[k] = 1;
    headerOf_[k] = commandHeaders[i];
  }
}

std::string Script::Param(int commandIndex, int n) const {
  if (n < 0 || commandIndex < 0) return {};
  if (recordPos_.size() != static_cast<std::size_t>(commandIds.Count())) return SlowParam(commandIndex, n);
  if (commandIndex >= static_cast<int>(recordPos_.size())) return {};
  const int pos = recordPos_[static_cast<std::size_t>(commandIndex)];
  if (pos < 0) return {};
  const long long target = static_cast<long long>(pos) + n;
  if (target >= recordEnd_[static_cast<std::size_t>(commandIndex)] || target >= params.Count()) return {};
  return params[static_cast<int>(target)];
}

// Without an up-to-date index (lists edited by hand): the same rule, from
// the store's own hashed index.
std::string Script::SlowParam(int commandIndex, int n) const {
  std::string id = commandIds.Get(commandIndex);
  if (id.empty()) return {};
  int pos = params.IndexOf(id);
  if (pos < 0) return {};
  long long target = static_cast<long long>(pos) + n;
  for (long long k = pos + 1; k <= target && k < params.Count(); ++k)
    for (const std::string& other : commandIds)
      if (!other.empty() && params.IndexOf(other) == k) return {};
  return target < params.Count() ? params[static_cast<int>(target)] : std::string();
}

std::string Script::HeaderCode(int commandIndex) const {
  if (commandIndex < 0 || commandIndex >= static_cast<int>(headerOf_.size())) return {};
  return headerOf_[static_cast<std::size_t>(commandIndex)];
}

std::uint64_t Script::ComponentSize(std::string_view name) const {
  for (int i = 0; i + 1 < componentSizes.Count(); i += 2) {
    if (!base::SameText(componentSizes[i], name)) continue;
    auto v = base::ParseInt(componentSizes[i + 1]);
    return v && *v >= 0 ? static_cast<std::uint64_t>(*v) : 0;
  }
  return 0;
}

std::string Script::CompilerVariable(std::string_view name) const {
  for (int i = 0; i + 1 < compilerVariables.Count(); i += 2)
    if (base::SameText(compilerVariables[i], name)) return compilerVariables[i + 1];
  return {};
}

std::string Script::WebPassword(std::string_view block) const {
  for (std::string_view want : {block, std::string_view("offline")})
    for (int i = 0; i + 1 < webPasswords.Count(); i += 2)
      if (base::SameText(webPasswords[i], want)) return UnscramblePassword(webPasswords[i + 1]);
  return {};
}

std::string UnscramblePassword(std::string_view stored) {
  // The scrambling works on the ANSI bytes of the stored line.
  std::string bytes = base::Utf8ToCp1252(stored);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ (i & 0xFF));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    int lo = hex(bytes[i]), hi = hex(bytes[i + 1]);
    if (lo < 0 || hi < 0) break;  // not a scrambled password: stop at the damage
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return base::Cp1252ToUtf8(out);
}

Script ParseScriptText(std::string_view text) {
  Script s;
  LineReader r(text);
  s.commandNames = r.List();   // 1
  // The identifier and disabled lists have one line per command.
  const auto commands = static_cast<std::size_t>(s.commandNames.Count());
  s.commandIds = r.List(false, commands);  // 2
  s.params = r.List(true);     // 3, with the "$" replacement
  s.disabled = r.List(false, commands);    // 4
  s.productCode = r.Line();    // 5
  s.title = r.Line();          // 6
  s.pluginCommands = r.List(); // 7
  s.company = r.Line();        // 8
  s.publisher2 = r.Line();     // 9
  s.info1 = r.Line();          // 10
  s.info2 = r.Line();          // 11
  s.legalNotice = r.Line();    // 12
  s.version = r.Line();        // 13
  s.webPasswords = r.List();   // 14
  s.payloadFolders = r.List(); // 15
  s.mediaMode = static_cast<int>(base::StrToIntDef(r.Next(), 0));  // 16
  s.componentSizes = r.List(); // 17
  s.revisionCode = r.Line();   // 18
  s.mediaFiles = r.List();     // 19
  s.languageDialogLine = r.Line();  // 20
  s.languageDialog = s.languageDialogLine == "TRUE";
  s.defaultLanguage = r.Line();     // 21
  s.commandHeaders = r.List();      // 22
  s.compilerVariables = r.List();   // 23
  s.Reindex();
  return s;
}

Script ParseScript(std::string_view ansiBytes) {
  // A script is mostly ASCII, which is the same in both encodings: only a
  // text with a byte above 0x7F is converted.
  bool ascii = true;
  std::size_t i = 0;
  for (; i + 8 <= ansiBytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, ansiBytes.data() + i, 8);
    if (w & 0x8080808080808080ull) {
      ascii = false;
      break;
    }
  }
  for (; ascii && i < ansiBytes.size(); ++i)
    if (static_cast<unsigned char>(ansiBytes[i]) >= 0x80) ascii = false;
  if (ascii) return ParseScriptText(ansiBytes);
  return ParseScriptText(base::Cp1252ToUtf8(ansiBytes));
}

Script LoadScript(const std::string& hostPath) {
  auto bytes = base::ReadFileBytes(hostPath);
  if (!bytes) return Script{};
  return ParseScript(*bytes);
}

}  // namespace engine
