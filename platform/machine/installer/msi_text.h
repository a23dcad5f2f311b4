// The installer's text languages, free of any database or machine: the
// command line of an installation, the condition syntax and formatted text.
// Plain C++ so that the fuzzers build them from sources alone.
//
//  1. ParseCommandLine never fails: what does not fit NAME=value is skipped
//     and reported in `errors`; a public property name is upper-cased.
//  2. EvaluateCondition never throws; a condition that does not parse gives
//     ConditionResult::Error, never true or false.
//  3. FormatText never fails: an unbalanced bracket is kept as literal text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace machine::msi {

// ---- command line ---------------------------------------------------------
struct CommandLine {
  std::vector<std::pair<std::string, std::string>> properties;  // in order, later wins
  std::vector<std::string> errors;                              // pieces that were not NAME=value
};
// NAME=value pairs separated by blanks; a value may be quoted with double
// quotes, a doubled quote inside standing for one ("a""b" -> a"b).  Names
// are upper-cased: only public properties can be set this way.
CommandLine ParseCommandLine(std::string_view text);

// ---- conditions -----------------------------------------------------------
enum class ConditionResult { False, True, Error };

// What a condition can ask: a property's value, an environment variable,
// feature and component states (installed: `!feature`, `?component`;
// action: `&feature`, `$component`).  Unknown states are -1.
struct ConditionContext {
  std::function<std::string(std::string_view)> property;
  std::function<std::string(std::string_view)> environment;
  std::function<int(std::string_view)> featureInstalled;
  std::function<int(std::string_view)> featureAction;
  std::function<int(std::string_view)> componentInstalled;
  std::function<int(std::string_view)> componentAction;
};
// An empty (or all-blank) condition is true.
ConditionResult EvaluateCondition(std::string_view condition, const ConditionContext& ctx);

// ---- formatted text -------------------------------------------------------
struct FormatContext {
  std::function<std::string(std::string_view)> property;
  std::function<std::string(std::string_view)> environment;     // [%NAME]
  std::function<std::string(std::string_view)> filePath;        // [#key], [!key]
  std::function<std::string(std::string_view)> componentFolder; // [$key]
};
// Expands [PROP], [#file], [!file], [$component], [%ENV], [\x], [~] (a NUL
// character), nested brackets ([[NAME]] takes the property named by NAME's
// value) and {...} groups (dropped when a property inside is empty).
std::string FormatText(std::string_view text, const FormatContext& ctx);

}  // namespace machine::msi
