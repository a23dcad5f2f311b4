// The installer's command line, condition syntax and formatted text, as
// tables of cases.
#include <gtest/gtest.h>

#include <map>

#include "platform/machine/installer/msi_text.h"

namespace {

using namespace machine::msi;

// Each case pairs a command line with the ordered name and value pairs it should yield and the
// number of errors. Names come out upper-cased and whitespace between pairs is ignored. A quoted
// value keeps its spaces and a trailing backslash, "" gives an empty value, and a doubled quote
// inside quotes gives one quote. Quotes in mid-value vanish and join the parts, and only the first
// '=' splits. A token that is not NAME=value, or an unclosed quote, adds one error while parsing
// goes on.
TEST(CommandLine, PairsQuotesAndDoubledQuotes) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> props;
    // Only the number of errors is checked, never their text.
    std::size_t errors;
  } cases[] = {
      {"", {}, 0},
      {"ADDLOCAL=ALL", {{"ADDLOCAL", "ALL"}}, 0},
      {"  addlocal=ALL   reboot=R ", {{"ADDLOCAL", "ALL"}, {"REBOOT", "R"}}, 0},
      {"TARGETDIR=\"C:\\Program Files\\X\\\" A=1", {{"TARGETDIR", "C:\\Program Files\\X\\"}, {"A", "1"}}, 0},
      {"ALLUSERS=\"\" B=2", {{"ALLUSERS", ""}, {"B", "2"}}, 0},
      {"V=\"say \"\"hi\"\" now\"", {{"V", "say \"hi\" now"}}, 0},
      {"V=a\"b c\"d", {{"V", "ab cd"}}, 0},
      {"V=x=y", {{"V", "x=y"}}, 0},
      {"/qn A=1", {{"A", "1"}}, 1},
      {"=1 B=", {{"B", ""}}, 1},
      {"V=\"open", {{"V", "open"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CommandLine cl = ParseCommandLine(c.text);
    // Comparing the vectors checks the order of the pairs as well as their contents.
    EXPECT_EQ(cl.properties, c.props);
    EXPECT_EQ(cl.errors.size(), c.errors);
  }
}

// The map is static so the capture-less lambdas below can reach it and it outlives every returned
// context. A missing name gives "", so an undefined property and an empty one read the same.
ConditionContext Context() {
  static std::map<std::string, std::string> props = {
      {"VersionNT", "601"}, {"Installed", ""},  {"NAME", "Wattline"}, {"ZERO", "0"},
      {"NEG", "-5"},        {"MASK", "65538"},  {"TEXT", "Hello World"}, {"EMPTY", ""},
  };
  ConditionContext c;
  c.property = [](std::string_view n) {
    auto it = props.find(std::string(n));
    return it == props.end() ? std::string() : it->second;
  };
  c.environment = [](std::string_view n) { return n == "OS" ? std::string("Windows_NT") : std::string(); };
  // The cases tie each prefix to a callback: & reads featureAction ("&Docs = 2"), ! reads
  // featureInstalled, ? reads componentInstalled and $ reads componentAction ("$C2 = 3"). Any name
  // not listed gives -1, except that component names fall back to 2 or 3.
  c.featureInstalled = [](std::string_view n) { return n == "Main" ? 3 : -1; };
  c.featureAction = [](std::string_view n) { return n == "Main" ? 3 : n == "Docs" ? 2 : -1; };
  c.componentInstalled = [](std::string_view n) { return n == "C1" ? 3 : 2; };
  c.componentAction = [](std::string_view n) { return n == "C1" ? -1 : 3; };
  return c;
}

// For the bitwise cases MASK is 65538, which is 1 * 65536 + 2. "MASK >< 2" holds because 65538 & 2
// is non-zero, "<< 1" compares the high word, 1, and ">> 2" compares the low word, 2.
TEST(Condition, TheInstallersSyntax) {
  const ConditionResult T = ConditionResult::True, F = ConditionResult::False, E = ConditionResult::Error;
  struct Case {
    const char* text;
    ConditionResult want;
  } cases[] = {
      {"", T},
      {"   ", T},
      {"VersionNT", T},
      {"Installed", F},
      {"NOT Installed", T},
      {"not installed", T},  // keywords ignore case; property names do not
      {"ZERO", T},  // a property alone is true when it has a value, even "0"
      {"UNDEFINED", F},
      {"VersionNT >= 600", T},
      {"VersionNT < 600", F},
      {"VersionNT = \"601\"", T},  // a property against text compares as text
      {"VersionNT = \"0601\"", F},
      {"NAME = 3", F},              // text that is no number against a number
      {"NAME <> 3", T},
      {"VersionNT <> \"601\"", F},
      {"NEG < 0", T},
      {"NAME = \"Wattline\"", T},
      {"NAME = \"wattline\"", F},
      {"NAME ~= \"wattline\"", T},
      {"TEXT >< \"lo Wo\"", T},
      {"TEXT << \"Hello\"", T},
      {"TEXT >> \"World\"", T},
      {"TEXT ~>> \"WORLD\"", T},
      {"TEXT << \"World\"", F},
      {"MASK >< 2", T},
      {"MASK << 1", T},
      {"MASK >> 2", T},
      {"VersionNT AND NOT Installed", T},
      {"Installed OR EMPTY", F},
      {"VersionNT XOR NAME", F},
      {"Installed EQV EMPTY", T},
      {"VersionNT IMP Installed", F},
      {"Installed IMP EMPTY", T},
      {"NOT (VersionNT >= 600 AND NAME = \"x\") OR EMPTY", T},
      {"Installed OR VersionNT AND NAME", T},  // AND binds tighter than OR
      {"%OS = \"Windows_NT\"", T},
      {"&Main = 3", T},
      {"!Main = 3", T},
      {"&Docs = 2", T},
      {"&Nope = -1", T},
      {"?C1 = 3 AND $C1 = -1", T},
      {"$C2 = 3", T},
      {"(VersionNT", E},
      {"VersionNT >=", E},
      {"VersionNT >= (", E},
      {"= 3", E},
      {"\"open", E},
      {"A B", E},
      {"NOT", E},
      {"VersionNT ~", E},
  };
  // A single context serves every case, since the callbacks are stateless lookups.
  ConditionContext ctx = Context();
  for (const Case& c : cases) EXPECT_EQ(EvaluateCondition(c.text, ctx), c.want) << c.text;
}

// The counts here are far above any sane condition. Expecting Error means the evaluator must stop
// at some depth limit rather than recurse until the stack runs out.
TEST(Condition, DeepNestingIsAnErrorNotACrash) {
  std::string deep(100000, '(');
  EXPECT_EQ(EvaluateCondition(deep + "1" + std::string(100000, ')'), Context()), ConditionResult::Error);
  std::string nots;
  for (int i = 0; i < 50000; ++i) nots += "NOT ";
  EXPECT_EQ(EvaluateCondition(nots + "1", Context()), ConditionResult::Error);
}

TEST(FormattedText, References) {
  FormatContext f;
  std::map<std::string, std::string> props = {{"A", "alpha"}, {"B", "A"}, {"DIR", "C:\\App\\"}, {"E", ""}};
  // The lambda captures props by reference, so f must not be used once this test returns.
  f.property = [&](std::string_view n) {
    auto it = props.find(std::string(n));
    return it == props.end() ? std::string() : it->second;
  };
  f.environment = [](std::string_view n) { return n == "TEMP" ? std::string("C:\\Temp") : std::string(); };
  // The cases send both [#app] and [!app] through filePath, while [$C1] goes through
  // componentFolder.
  f.filePath = [](std::string_view k) { return k == "app" ? std::string("C:\\App\\app.exe") : std::string(); };
  f.componentFolder = [](std::string_view k) { return k == "C1" ? std::string("C:\\App\\") : std::string(); };
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"[A]", "alpha"},
      {"x[A]y[A]", "xalphayalpha"},
      {"[UNKNOWN]", ""},
      {"[[B]]", "alpha"},
      {"[#app]", "C:\\App\\app.exe"},
      {"[!app]", "C:\\App\\app.exe"},
      {"[$C1]bin", "C:\\App\\bin"},
      {"[%TEMP]\\x", "C:\\Temp\\x"},
      {"[\\[]A[\\]]", "[A]"},
      {"a[~]b", std::string("a\0b", 3)},
      {"[]", "[]"},
      {"[A", "[A"},
      {"A]", "A]"},
      {"[[A]", "[alpha"},
      {"{[A] is set}", "alpha is set"},
      {"{[E] is set}", ""},
      {"{plain}", "{plain}"},
      {"[DIR]sub\\", "C:\\App\\sub\\"},
  };
  // Among the cases, [[B]] resolves the inner reference first, giving [A] and then alpha. Empty or
  // unclosed brackets stay literal, and [~] yields a NUL byte. A {...} group vanishes when a
  // property inside it is empty, but stays as written, braces and all, when it holds no reference.
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.text, f), c.want) << c.text;
}

}  // namespace
