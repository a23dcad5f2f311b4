// Page rules: one line of the page's rule file reads
//   IF (<control>.<property> = <value>)  THEN  <control>.<property> := <value>;
// with " <> " instead of " = " when the line holds " <> " anywhere.
//
// Invariants:
//  1. Parsing never fails hard: a line that lacks one of its separators is
//     no rule (nullopt) and the caller traces it; nothing is cut at a fixed
//     offset past the end of a line.
//  2. Values are compared exactly (case-sensitive); a value holding a "."
//     names a control property of the same page when there is one.
//  3. Evaluation is bounded: rules started while rules run (an assignment
//     firing a change handler that runs the rules again) are dropped, so a
//     rule set can never recurse without end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {
class TComponent;
}

namespace engine::dialogs {

struct PageRule {
  bool notEqual = false;
  std::string condControl, condProperty, condValue;
  std::string actControl, actProperty, actValue;
};

// One rule line; nullopt for a malformed line (invariant 1).
std::optional<PageRule> ParseRule(std::string_view line);

// The rules of a rule file's lines; each malformed non-empty line is
// reported through `bad` (line number from 1, the line).
std::vector<PageRule> ParseRules(const std::vector<std::string>& lines,
                                 const std::function<void(int, const std::string&)>& bad = {});

// The control of `root` named `name` (ignoring case): one of the components
// it owns, or the root itself when its own name matches.
ui::TComponent* FindPageControl(ui::TComponent& root, std::string_view name);

// Runs the rules in order on the components of `root`.  Returns false when
// it was called while rules of the same guard were already running.
class RuleRunner {
 public:
  bool Run(ui::TComponent& root, const std::vector<PageRule>& rules);
  bool Running() const { return depth_ > 0; }

 private:
  int depth_ = 0;
};

}  // namespace engine::dialogs
