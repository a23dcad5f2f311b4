// The variable store: every piece of state a setup script can see.
//
// Invariants:
//  1. Names compare without regard to case; the spelling of the first
//     definition is kept.  Values are plain text.
//  2. One mutex guards the store; every operation, reads included, holds it
//     for its own duration only.  Expansion takes it once per reference
//     lookup, never for a whole text, so a worker's set may show up in the
//     middle of an expansion.
//  3. Expansion always terminates.  An inserted value is expanded again
//     (so "$A$" whose value is "$TITLE$" gives the title), but a reference
//     that lies inside text produced by kMaxExpansionDepth nested
//     substitutions is left as written, at most kMaxSubstitutions
//     references are replaced or refused per call, and no substitution is
//     made once the text would grow beyond kMaxExpandedSize bytes.  A
//     refused reference costs constant time (its value is not copied), so
//     expansion stays linear in its input plus what it inserts.  A value that
//     refers to itself therefore expands a bounded number of times and the
//     remaining reference stays in the text, dollar signs included.
//  4. In silent mode a set from any source other than
//     "Inject Override Command Line" never changes a variable named on the
//     command line (the command line wins over the script).
//  5. Snapshot order is the order in which names were first defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/text.h"

namespace engine {

// Names compared without regard to case, quickly.  FoldedEqual(a, b) is
// base::SameText(a, b), compared byte by byte while both are ASCII.
// FoldedHash agrees with it: an ASCII text is hashed eight bytes at a time
// with its letters upper-cased; any other text by base::TextHash.  No text
// with a byte above 0x7F equals an ASCII text, so the two kinds of hash
// never have to meet.
inline std::uint64_t FoldAsciiWord(std::uint64_t w) {  // w: eight ASCII bytes
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t geA = w + (0x80 - 'a') * ones;        // high bit: byte >= 'a'
  const std::uint64_t gtZ = w + (0x80 - ('z' + 1)) * ones;  // high bit: byte > 'z'
  return w ^ (((geA & ~gtZ) & (0x80 * ones)) >> 2);        // clears 0x20 of a..z
}
inline std::size_t FoldedHash(std::string_view s) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return base::TextHash(s);
    h = (h ^ FoldAsciiWord(w)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  if (i < s.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    if (w & 0x8080808080808080ull) return base::TextHash(s);
    h = (h ^ FoldAsciiWord(w)) * 0xBF58476D1CE4E5B9ull;
  }
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}
inline bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) return base::SameText(a, b);
    if (static_cast<unsigned>(x - 'a') < 26u) x = static_cast<unsigned char>(x - 32);
    if (static_cast<unsigned>(y - 'a') < 26u) y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  if (a.size() == b.size()) return true;
  // One ends inside the other: equal only if the rest holds no code point,
  // which cannot be; but a non-ASCII rest is left to SameText all the same.
  const std::string_view rest = a.size() > b.size() ? a.substr(n) : b.substr(n);
  for (unsigned char c : rest)
    if (c >= 0x80) return base::SameText(a, b);
  return false;
}

inline constexpr int kMaxExpansionDepth = 32;
inline constexpr int kMaxSubstitutions = 100000;
inline constexpr std::size_t kMaxExpandedSize = 16u * 1024u * 1024u;

inline constexpr std::string_view kSourceCommandLine = "Inject Override Command Line";
inline constexpr std::string_view kMissingMarker = "$ZEKONX$";

class Variables {
 public:
  bool Exists(std::string_view name) const;
  std::string Get(std::string_view name) const;
  // Insert or replace, no further rule.
  void Put(std::string_view name, std::string_view value);
  // Nothing for an empty name; set when the name exists; else insert.
  void Define(std::string_view name, std::string_view value, std::string_view source);
  // The guarded assignment (invariant 4); defines a missing name.
  void Set(std::string_view name, std::string_view value, std::string_view source);
  void Clear();
  // name, value, name, value ...
  std::vector<std::string> Snapshot() const;
  std::string SnapshotCommaText() const;
  // Splits a comma text into name, value pairs and puts each.
  void PutCommaText(std::string_view commaText);
  std::size_t Size() const;

  // Silent mode and the command-line names for the guarded assignment.
  void SetSilent(bool silent);
  bool Silent() const;
  void SetCommandLineNames(std::vector<std::string> upperNames);

  // $NAME$ expansion.
  std::string Expand(std::string_view text) const;
  // As Expand, each inserted value wrapped in double quotes.
  std::string ExpandQuoted(std::string_view text) const;
  // Expand, then "\\" -> "\" (a leading pair is kept).
  std::string ExpandPath(std::string_view text) const;
  // The expanded value of a name written bare or as $NAME$; kMissingMarker
  // (or empty text, with missingAsEmpty) when it does not exist.
  std::string ValueOfReference(std::string_view nameOrRef, bool missingAsEmpty = false) const;

  // Name with its enclosing dollar signs removed when written as $NAME$
  // (begins with "$" and the next "$" is its last character).
  static std::string StripReference(std::string_view nameOrRef);
  static bool IsReference(std::string_view nameOrRef);

 private:
  struct Entry { std::string name; std::string value; };
  std::string ExpandImpl(std::string_view text, bool quoted) const;
  bool Lookup(std::string_view name, std::string& value) const;
  enum class Found { No, Yes, TooLarge };
  // As Lookup; a value longer than `room` bytes is not copied (TooLarge).
  Found LookupUpTo(std::string_view name, std::ptrdiff_t room, std::string& value) const;
  void PutLocked(std::string_view name, std::string_view value);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return FoldedHash(s); }
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return FoldedEqual(a, b); }
  };

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // definition order
  std::unordered_map<std::string, std::size_t, NameHash, NameEqual> index_;
  bool silent_ = false;
  std::vector<std::string> commandLineNames_;
};

// CR LF -> "$NEWLINE$" and back, for values kept in the engine's files.
std::string EncodeNewlines(std::string_view text);
std::string DecodeNewlines(std::string_view text);

// #NAME# replacement from the compiler-variable table (name, value pairs),
// all occurrences, any case; when the result holds "$" and differs from the
// input, the replacement is applied once more to the result.
std::string ExpandCompilerVariables(std::string_view text, const std::vector<std::string>& table);

}  // namespace engine
