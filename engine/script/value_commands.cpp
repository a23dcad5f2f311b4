// The value-computing commands: "Mathematics", "Parse String",
// "Replace String", "Convert Case", "Extract Path", "Evaluate Expression".
// Each reads its record, computes on text and writes one or two variables;
// none fails except through a conversion error (a non-number where a count
// is needed), which ends the script as a runtime error.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/script/commands.h"
#include "engine/script/errors.h"
#include "platform/base/text.h"
#include "platform/machine/winpath.h"

namespace engine {

// Scans the table for the id and replaces every "%1" with the argument; an id missing from the
// table yields a fixed fallback text.
std::string ErrorMessage(ErrorId id, std::string_view arg) {
  for (const ErrorText& e : kErrorTexts)
    if (e.id == id) return base::ReplaceAll(e.text, "%1", arg);
  return "Unknown error";
}

// Compiler variables ("#NAME#") are expanded first and "$NAME$" references second. This order lets
// a compiler value such as "#BUILDMODE#$X$" still have its "$X$" resolved. The compiler pass runs
// only when a '#' is present.
std::string CommandContext::Expanded(int n) const {
  std::string p = Param(n);
  if (p.find('#') != std::string::npos) p = ExpandCompilerVariables(p, script.compilerVariables.Items());
  return vars.Expand(p);
}

// Same as above but ends with path expansion, which collapses doubled backslashes while keeping a
// leading UNC pair.
std::string CommandContext::ExpandedPath(int n) const {
  std::string p = Param(n);
  if (p.find('#') != std::string::npos) p = ExpandCompilerVariables(p, script.compilerVariables.Items());
  return vars.ExpandPath(p);
}

// The plain expansion is returned when there is no translator, LANGUAGE is empty, or the
// translator finds nothing. The translator receives the raw parameter, and its text is expanded
// only for "$" references.
std::string CommandContext::TranslatedWithKey(int n, std::string_view key, int position) const {
  std::string v = Expanded(n);
  if (!translate || !*translate || vars.Get("LANGUAGE").empty()) return v;
  if (auto t = (*translate)(Param(n), key, position)) return vars.Expand(*t);
  return v;
}

std::string CommandContext::Translated(int n, int position) const {
  return TranslatedWithKey(n, Param(0), position);
}

// An empty name is ignored. A new name is first defined in upper case, so the later assignment
// goes through Set; in silent mode, Set can keep a command-line value.
void CommandContext::SetResult(std::string_view var, std::string_view value) const {
  if (var.empty()) return;
  if (!vars.Exists(var)) vars.Define(base::UpperCase(var), "", Source());
  vars.Set(var, value, Source());
}

// Blocks until done() is true, with no timeout. Page messages are processed between polls, and the
// interval is at least 1 ms.
void WaitForWorker(const CommandContext& c, const std::function<bool()>& done, int pollMs) {
  if (pollMs < 1) pollMs = 1;
  while (!done()) {
    if (c.pages) c.pages->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

namespace {

// Byte offset of the n-th character (UTF-8), clamped to the text.
std::size_t CharOffset(std::string_view s, long long n) {
  // Continuation bytes (10xxxxxx) are skipped after each lead byte. For "\xc3\xa9t" and n = 1 the
  // result is 2; when n exceeds the character count the result is the text length.
  if (n <= 0) return 0;
  std::size_t i = 0;
  long long k = 0;
  while (i < s.size() && k < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++k;
  }
  return i;
}
// Counts only bytes that are not UTF-8 continuation bytes, so "\xc3\xa9t" counts 2.
long long CharCount(std::string_view s) {
  long long k = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++k;
  return k;
}

// Text that does not parse as an integer ends the script with a runtime error that carries the
// text.
long long CountParam(const std::string& text) {
  auto v = base::ParseInt(text);
  if (!v) throw ScriptError(ErrorId::kNotInteger, text);
  return *v;
}

}  // namespace

// The operator (parameter 3) is passed raw; a computation with no result stores an empty string.
void RunMathematics(CommandContext& c) {
  auto r = Mathematics(c.Expanded(1), c.Expanded(2), c.Param(3), c.math);
  c.SetResult(c.Param(4), r ? *r : std::string());
}

// Each substituted value is wrapped in quotes, so values are read as string literals inside the
// expression.
void RunEvaluateExpression(CommandContext& c) {
  std::string expr = c.Param(1);
  if (expr.find('#') != std::string::npos) expr = ExpandCompilerVariables(expr, c.script.compilerVariables.Items());
  c.SetResult(c.Param(2), EvaluateExpression(c.vars.ExpandQuoted(expr)));
}

// Mode 0 splits at the first match and mode 1 at the last. Modes 2 and 3 cut after the first, or
// before the last, n characters. Any other mode puts the whole text in the left result. For
// example, mode "3" with "abcdef" and "2" cuts at character 4, giving "abcd" and "ef".
void RunParseString(CommandContext& c) {
  const std::string s = c.ExpandedPath(1);
  const std::string d = c.ExpandedPath(2);
  const std::string mode = c.Param(5);
  const bool trim = base::IsTrueText(c.Param(6));
  const bool ignoreCase = base::IsTrueText(c.Param(7));
  const std::string hay = ignoreCase ? base::LowerCase(s) : s;
  const std::string needle = ignoreCase ? base::LowerCase(d) : d;
  std::string left, right;
  if (mode == "0" || mode == "1") {
    std::size_t at = needle.empty() ? std::string::npos : (mode == "0" ? hay.find(needle) : hay.rfind(needle));
    // If lowercasing changed the byte length, offsets found in the lowered copy would not fit the
    // original, so the text is treated as having no match. With no match, mode 0 puts the whole
    // text in the left result and mode 1 in the right.
    if (at == std::string::npos || hay.size() != s.size()) {
      if (mode == "0") left = s; else right = s;
    } else {
      left = s.substr(0, at);
      right = s.substr(at + needle.size());
    }
  } else if (mode == "2" || mode == "3") {
    // The count is clamped to between 0 and the character count, so "9" on a three-character text
    // takes all of it.
    long long n = std::clamp<long long>(CountParam(d), 0, CharCount(s));
    std::size_t cut = CharOffset(s, mode == "2" ? n : CharCount(s) - n);
    left = s.substr(0, cut);
    right = s.substr(cut);
  } else {
    left = s;
  }
  if (trim) {
    left = base::Trim(left);
    right = base::Trim(right);
  }
  c.SetResult(c.Param(3), left);
  c.SetResult(c.Param(4), right);
}

// Carriage-return/newline pairs in the search and replacement texts become "$NEWLINE$" before
// matching against the stored value, which is read without expansion. An empty search text still
// writes the value back unchanged.
void RunReplaceString(CommandContext& c) {
  const std::string var = Variables::StripReference(c.Param(1));
  const std::string find = EncodeNewlines(c.Expanded(2));
  const std::string repl = EncodeNewlines(c.Expanded(3));
  const bool ignoreCase = base::IsTrueText(c.Param(4));
  const bool all = base::IsTrueText(c.Param(5));
  std::string value = c.vars.Get(var);
  if (!find.empty()) {
    if (all) {
      value = ignoreCase ? base::ReplaceText(value, find, repl) : base::ReplaceAll(value, find, repl);
    } else {
      std::size_t at = ignoreCase ? base::LowerCase(value).find(base::LowerCase(find)) : value.find(find);
      if (at != std::string::npos) value.replace(at, find.size(), repl);
    }
  }
  c.SetResult(var, value);
}

// The stored value is path-expanded before its case is changed; parameter 2 true selects upper
// case, anything else lower case.
void RunConvertCase(CommandContext& c) {
  const std::string var = c.Param(1);
  std::string v = c.vars.ExpandPath(c.vars.Get(var));
  c.SetResult(var, base::IsTrueText(c.Param(2)) ? base::UpperCase(v) : base::LowerCase(v));
}

// For "C:\a\b.txt": code 0 gives "b.txt", code 1 "b", and code 2 "txt" (with the dot dropped).
// Code 3 gives the folder with a trailing backslash, code 4 the folder above it, and code 5 the
// root. Unknown codes leave the value as expanded.
void RunExtractPath(CommandContext& c) {
  const std::string var = c.Param(1);
  const std::string v = c.vars.ExpandPath(c.vars.Get(var));
  const std::string code = c.Param(2);
  std::string out = v;
  if (code == "0") {
    out = machine::ExtractFileName(v);
  } else if (code == "1") {
    std::string name = machine::ExtractFileName(v);
    out = name.substr(0, name.size() - machine::ExtractFileExt(name).size());
  } else if (code == "2") {
    std::string ext = machine::ExtractFileExt(v);
    out = ext.empty() ? ext : ext.substr(1);
  } else if (code == "3") {
    out = machine::IncludeTrailingBackslash(machine::ExtractFilePath(v));
  } else if (code == "4") {
    std::string folder = machine::ExtractFilePath(v);
    out = machine::IncludeTrailingBackslash(machine::ExtractFilePath(machine::ExcludeTrailingBackslash(folder)));
  } else if (code == "5") {
    // "\\server\share\dir" gives "\\server\share\". The search starts at byte 2, past the leading
    // pair, finds the separator after the server name, then the next one, and cuts there. With no
    // second separator the whole text is kept.
    if (machine::DriveLetter(v)) {
      out = v.substr(0, 2) + "\\";
    } else if (machine::IsUncPath(v)) {
      // the server and share part, with a trailing backslash
      std::size_t p = v.find_first_of("\\/", 2);
      p = p == std::string::npos ? std::string::npos : v.find_first_of("\\/", p + 1);
      out = machine::IncludeTrailingBackslash(p == std::string::npos ? v : v.substr(0, p));
    } else {
      // A path with neither a drive letter nor a UNC prefix has no root, so the result is empty.
      out.clear();
    }
  } else if (code == "6") {
    out = v;  // the doubled backslashes are already single after path expansion
  }
  c.SetResult(var, out);
}

}  // namespace engine
