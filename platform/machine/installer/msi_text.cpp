/*
 * Parses installer command lines into properties, evaluates condition expressions, and expands
 * formatted text containing [references] and {groups}. Conditions are read by a recursive-descent
 * parser that computes the value while it parses. Precedence runs from IMP (lowest) through EQV,
 * XOR, OR and AND to NOT (highest), and any syntax error becomes ConditionResult::Error through a
 * thrown ParseError. Property, environment, component and feature values come from callbacks in
 * the context; a missing callback reads as empty text or as state -1. Formatting recurses into
 * nested brackets up to a fixed depth.
 */
#include "platform/machine/installer/msi_text.h"

#include <cctype>
#include <cstdint>
#include <optional>

namespace machine::msi {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Casting to unsigned char keeps negative char values valid for std::toupper.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace

// ---- command line ---------------------------------------------------------

CommandLine ParseCommandLine(std::string_view t) {
  // Properties are kept in order, duplicates included. Names are upper-cased, and values keep
  // their case with the quotes removed.
  CommandLine out;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && IsBlank(t[i])) ++i;
    if (i >= t.size()) break;
    std::size_t start = i;
    while (i < t.size() && t[i] != '=' && !IsBlank(t[i])) ++i;
    std::string name(t.substr(start, i - start));
    // A piece such as "/qn" or "=x" is recorded as an error and skipped.
    if (i >= t.size() || t[i] != '=' || name.empty()) {
      // Not NAME=value: skip the piece (with any quoted part it carries).
      bool quoted = false;
      while (i < t.size() && (quoted || !IsBlank(t[i]))) {
        if (t[i] == '"') quoted = !quoted;
        ++i;
      }
      out.errors.emplace_back(t.substr(start, i - start));
      continue;
    }
    ++i;  // '='
    std::string value;
    bool quoted = false;
    // A quote toggles quoting wherever it appears, and a doubled quote inside quotes yields one
    // quote. For example, P="a ""b"" c" gives a "b" c, and D=C:\"Program Files"\x gives C:\Program
    // Files\x.
    while (i < t.size() && (quoted || !IsBlank(t[i]))) {
      char c = t[i];
      if (c == '"') {
        if (quoted && i + 1 < t.size() && t[i + 1] == '"') {
          value += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      value += c;
      ++i;
    }
    // The property is still kept, with the rest of the text as its value.
    if (quoted) out.errors.push_back(name + ": unterminated quote");
    out.properties.emplace_back(UpperAscii(name), value);
  }
  return out;
}

// ---- conditions -----------------------------------------------------------
namespace {

// An operand: a number (literal or state), a text literal, or a property's
// value, which compares as a number against numbers and as text against text.
struct Value {
  bool isInt = false;      // has a numeric value in i
  bool textLiteral = false;
  bool symbol = false;     // a property or environment value (text in s)
  long long i = 0;
  std::string s;
};

// Accepts only an optional '-' followed by digits, at most 18 characters, so the value cannot
// overflow a long long. "-", "", "+5" and "1.0" are not integers.
std::optional<long long> AsInteger(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::size_t k = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    k = 1;
    if (s.size() == 1) return std::nullopt;
  }
  long long v = 0;
  for (; k < s.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return neg ? -v : v;
}

struct ParseError {};

class ConditionParser {
 public:
  ConditionParser(std::string_view t, const ConditionContext& c) : t_(t), ctx_(c) {}

  // The whole text must be consumed; anything left after a complete expression is an error.
  bool Run() {
    bool v = Imp();
    Skip();
    if (pos_ != t_.size()) throw ParseError{};
    return v;
  }

 private:
  void Skip() {
    while (pos_ < t_.size() && IsBlank(t_[pos_])) ++pos_;
  }

  static bool IdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  }

  // A keyword (NOT, AND, ...) at the current position, as a whole word.
  bool Keyword(const char* kw) {
    // Case-insensitive, and whole words only: "ORDER" does not match OR, because the following D
    // is an identifier character.
    Skip();
    std::size_t n = std::char_traits<char>::length(kw);
    if (pos_ + n > t_.size() || !EqualNoCase(t_.substr(pos_, n), kw)) return false;
    if (pos_ + n < t_.size() && IdentChar(t_[pos_ + n])) return false;
    pos_ += n;
    return true;
  }

  // Every operator is left-associative and evaluates both sides, since the right side must be
  // parsed anyway; callbacks are therefore called for both operands. IMP gives !a || b.
  bool Imp() {
    bool a = Eqv();
    while (Keyword("IMP")) {
      bool b = Eqv();
      a = !a || b;
    }
    return a;
  }
  bool Eqv() {
    bool a = Xor();
    while (Keyword("EQV")) {
      bool b = Xor();
      a = a == b;
    }
    return a;
  }
  bool Xor() {
    bool a = Or();
    while (Keyword("XOR")) {
      bool b = Or();
      a = a != b;
    }
    return a;
  }
  bool Or() {
    bool a = And();
    while (Keyword("OR")) {
      bool b = And();
      a = a || b;
    }
    return a;
  }
  bool And() {
    bool a = Not();
    while (Keyword("AND")) {
      bool b = Not();
      a = a && b;
    }
    return a;
  }
  bool Not() {
    // Each NOT, and each parenthesised group (which passes through here), deepens the recursion;
    // past 200 levels the condition is an error.
    if (++depth_ > 200) throw ParseError{};
    bool r;
    if (Keyword("NOT"))
      r = !Not();
    else
      r = Primary();
    --depth_;
    return r;
  }

  bool Primary() {
    Skip();
    if (pos_ < t_.size() && t_[pos_] == '(') {
      ++pos_;
      bool v = Imp();
      Skip();
      if (pos_ >= t_.size() || t_[pos_] != ')') throw ParseError{};
      ++pos_;
      return v;
    }
    Value a = Operand();
    Skip();
    std::size_t save = pos_;
    std::string op = Operator();
    if (op.empty()) {
      pos_ = save;
      // A lone property is true when non-empty, so a property holding "0" is true. A number is
      // true when non-zero, and a text literal when non-empty. For example, NOT Installed is true
      // when Installed is empty.
      return a.symbol ? !a.s.empty() : a.isInt ? a.i != 0 : !a.s.empty();
    }
    Value b = Operand();
    return Compare(a, op, b);
  }

  // Comparison operator with its optional leading '~', or empty.
  std::string Operator() {
    Skip();
    std::string op;
    if (pos_ < t_.size() && t_[pos_] == '~') {
      op = "~";
      ++pos_;
    }
    // Two-character operators come first, so "<>" is not read as "<" followed by ">". A '~' with
    // no operator after it is an error.
    static const char* ops[] = {"<>", "><", "<<", ">>", ">=", "<=", "=", "<", ">"};
    for (const char* o : ops) {
      std::size_t n = std::char_traits<char>::length(o);
      if (t_.substr(pos_).substr(0, n) == o) {
        pos_ += n;
        return op + o;
      }
    }
    if (!op.empty()) throw ParseError{};
    return {};
  }

  // A text literal runs to the next quote, with no escapes. A number is '-' or digits, and "-"
  // alone is an error.
  Value Operand() {
    Skip();
    if (pos_ >= t_.size()) throw ParseError{};
    char c = t_[pos_];
    Value v;
    if (c == '"') {
      std::size_t end = t_.find('"', pos_ + 1);
      if (end == std::string_view::npos) throw ParseError{};
      v.s = std::string(t_.substr(pos_ + 1, end - pos_ - 1));
      v.textLiteral = true;
      pos_ = end + 1;
      return v;
    }
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t s = pos_++;
      while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
      auto n = AsInteger(t_.substr(s, pos_ - s));
      if (!n) throw ParseError{};
      v.isInt = true;
      v.i = *n;
      return v;
    }
    char prefix = 0;
    // The prefixes select: % environment, $ component action, ? component installed, & feature
    // action, ! feature installed.
    if (c == '%' || c == '$' || c == '?' || c == '&' || c == '!') {
      prefix = c;
      ++pos_;
    }
    std::size_t s = pos_;
    while (pos_ < t_.size() && IdentChar(t_[pos_])) ++pos_;
    if (pos_ == s) throw ParseError{};
    std::string_view name = t_.substr(s, pos_ - s);
    if (std::isdigit(static_cast<unsigned char>(name[0]))) throw ParseError{};
    // A missing state callback gives -1.
    auto state = [&](const std::function<int(std::string_view)>& f) {
      Value r;
      r.isInt = true;
      r.i = f ? f(name) : -1;
      return r;
    };
    switch (prefix) {
      case '%': {
        v.s = ctx_.environment ? ctx_.environment(name) : std::string();
        break;
      }
      case '$': return state(ctx_.componentAction);
      case '?': return state(ctx_.componentInstalled);
      case '&': return state(ctx_.featureAction);
      case '!': return state(ctx_.featureInstalled);
      default:
        v.s = ctx_.property ? ctx_.property(name) : std::string();
    }
    v.symbol = true;
    // Property text that reads as an integer also compares numerically, e.g. a property "500" >=
    // 400 is true.
    if (auto n = AsInteger(v.s)) {
      v.isInt = true;
      v.i = *n;
    }
    return v;
  }

  // For two numbers, "><" tests for shared bits, "<<" compares the high 16 bits and ">>" the low
  // 16 bits. For example, 327681 (0x00050001) << 5 and 327681 >> 1 are both true.
  static bool Compare(const Value& a, std::string op, const Value& b) {
    bool nocase = !op.empty() && op[0] == '~';
    if (nocase) op.erase(0, 1);
    if (a.isInt && b.isInt && !a.textLiteral && !b.textLiteral) {
      long long x = a.i, y = b.i;
      if (op == "=") return x == y;
      if (op == "<>") return x != y;
      if (op == ">") return x > y;
      if (op == "<") return x < y;
      if (op == ">=") return x >= y;
      if (op == "<=") return x <= y;
      if (op == "><") return (x & y) != 0;
      if (op == "<<") return (static_cast<std::uint64_t>(x) >> 16) == static_cast<std::uint64_t>(y);
      if (op == ">>") return (x & 0xFFFF) == y;
      return false;
    }
    // A number here is a literal or a state, not a property. If it meets text that is not numeric,
    // such as 5 = "abc", only <> is true.
    bool aNumber = a.isInt && !a.symbol, bNumber = b.isInt && !b.symbol;
    if (aNumber != bNumber && (aNumber ? !b.isInt : !a.isInt)) {
      // A number against text that is no number: only "not equal" holds.
      return op == "<>";
    }
    // Otherwise both sides compare as text, byte by byte. "><" tests containment, "<<" a prefix
    // and ">>" a suffix. A property "5" = "5" compares as text and is true.
    std::string x = a.s, y = b.s;
    if (nocase) {
      x = UpperAscii(x);
      y = UpperAscii(y);
    }
    if (op == "=") return x == y;
    if (op == "<>") return x != y;
    if (op == ">") return x > y;
    if (op == "<") return x < y;
    if (op == ">=") return x >= y;
    if (op == "<=") return x <= y;
    if (op == "><") return x.find(y) != std::string::npos;
    if (op == "<<") return x.compare(0, y.size(), y) == 0 && x.size() >= y.size();
    if (op == ">>") return x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0;
    return false;
  }

  // The parser owns neither the text nor the context, so both must outlive it.
  std::string_view t_;
  const ConditionContext& ctx_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

ConditionResult EvaluateCondition(std::string_view condition, const ConditionContext& ctx) {
  // An empty or all-blank condition is true.
  bool blank = true;
  for (char c : condition) blank = blank && IsBlank(c);
  if (blank) return ConditionResult::True;
  try {
    ConditionParser p(condition, ctx);
    return p.Run() ? ConditionResult::True : ConditionResult::False;
  } catch (const ParseError&) {
    return ConditionResult::Error;
  }
}

// ---- formatted text -------------------------------------------------------
namespace {

// At this depth, '[' and '{' are copied literally.
constexpr int kMaxDepth = 32;

// Index of the ']' closing the '[' at `open`, or npos.  "[\x]" escapes x.
std::size_t MatchBracket(std::string_view t, std::size_t open) {
  // Counts nesting and skips [\x] escapes, e.g. for "[A[B]]" the bracket at 0 closes at 5.
  int level = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (t[i] == '[') {
      if (i + 3 < t.size() && t[i + 1] == '\\' && t[i + 3] == ']') {
        i += 3;  // an escaped character is balanced on its own
        continue;
      }
      ++level;
    } else if (t[i] == ']') {
      if (--level == 0) return i;
    }
  }
  return std::string_view::npos;
}

std::string Format(std::string_view t, const FormatContext& ctx, int depth, bool* sawEmpty);

std::string Reference(std::string_view key, const FormatContext& ctx, bool* sawEmpty) {
  auto call = [&](const std::function<std::string(std::string_view)>& f, std::string_view k) {
    std::string v = f ? f(k) : std::string();
    if (v.empty() && sawEmpty) *sawEmpty = true;
    return v;
  };
  // "[~]" yields a NUL character. Callers never pass an empty key, so key[0] is always valid.
  if (key == "~") return std::string(1, '\0');
  switch (key[0]) {
    case '#':
    case '!': return call(ctx.filePath, key.substr(1));
    case '$': return call(ctx.componentFolder, key.substr(1));
    case '%': return call(ctx.environment, key.substr(1));
    default: return call(ctx.property, key);
  }
}

std::string Format(std::string_view t, const FormatContext& ctx, int depth, bool* sawEmpty) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    // An escape yields its character, e.g. "[\[]" gives "[".
    if (c == '[' && i + 3 < t.size() && t[i + 1] == '\\' && t[i + 3] == ']') {
      out += t[i + 2];  // [\x]
      i += 4;
      continue;
    }
    if (c == '[' && depth < kMaxDepth) {
      std::size_t close = MatchBracket(t, i);
      if (close != std::string_view::npos) {
        std::string_view inner = t.substr(i + 1, close - i - 1);
        // Nested references resolve inside-out: in "[[P]]" the value of P becomes the key. An
        // empty key is kept as the literal "[]".
        std::string key = inner.find('[') != std::string_view::npos ? Format(inner, ctx, depth + 1, sawEmpty)
                                                                    : std::string(inner);
        if (key.empty())
          out += "[]";
        else
          out += Reference(key, ctx, sawEmpty);
        i = close + 1;
        continue;
      }
    }
    // A group such as "{Path: [P]}" is kept only if no reference inside it came out empty;
    // otherwise the whole group is dropped. A group with no '[', or with a nested '{', is copied
    // as plain characters.
    if (c == '{' && depth < kMaxDepth) {
      std::size_t close = t.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view inner = t.substr(i + 1, close - i - 1);
        if (inner.find('[') != std::string_view::npos && inner.find('{') == std::string_view::npos) {
          bool empty = false;
          std::string v = Format(inner, ctx, depth + 1, &empty);
          if (!empty) out += v;
          i = close + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// The top level tracks no empty references, so a reference outside any group that comes out empty
// just leaves nothing in its place.
std::string FormatText(std::string_view text, const FormatContext& ctx) {
  return Format(text, ctx, 0, nullptr);
}

}  // namespace machine::msi
