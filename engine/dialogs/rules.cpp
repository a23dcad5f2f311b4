/*
 * Turns the lines of a page's rule file into PageRule records and applies them to a page's
 * components. ParseRules skips blank lines, hands the rest to ParseRule (which peels separators
 * off the front in a fixed order) and reports each failing line through the callback.
 * RuleRunner::Run tests each rule's condition, lets Resolve swap a dotted value for another
 * control's present property, and assigns the action; its depth_ counter makes a run started
 * inside another return false at once.
 */
#include "engine/dialogs/rules.h"

#include "platform/base/text.h"
#include "platform/ui/component.h"

namespace engine::dialogs {

namespace {

// Takes the text before `sep` off the front of `s`, and the separator too.
bool TakeBefore(std::string_view& s, std::string_view sep, std::string& out) {
  // Only the first occurrence counts; on failure s and out stay untouched. Example: "a.B = 1" with
  // "." gives out "a" and leaves "B = 1".
  const std::size_t k = s.find(sep);
  if (k == std::string_view::npos) return false;
  out = std::string(s.substr(0, k));
  s.remove_prefix(k + sep.size());
  return true;
}

// A value that names "control.property" of the page reads as that
// property's present value; anything else stays as written.
std::string Resolve(ui::TComponent& root, const std::string& value) {
  // Split at the first dot only: "1.5" stays "1.5" unless a control named "1" publishes a property
  // "5".
  const std::size_t dot = value.find('.');
  if (dot == std::string::npos) return value;
  ui::TComponent* c = FindPageControl(root, value.substr(0, dot));
  if (!c) return value;
  auto v = c->GetProp(value.substr(dot + 1));
  return v ? *v : value;
}

}  // namespace

std::optional<PageRule> ParseRule(std::string_view line) {
  PageRule r;
  // Decided over the whole line first, so " <> " inside a value also switches the operator, and "
  // = " is then not sought.
  r.notEqual = line.find(" <> ") != std::string_view::npos;
  // Keeps substr(4) from throwing std::out_of_range on a shorter line.
  if (line.size() < 4) return std::nullopt;
  std::string_view s = line.substr(4);  // "IF ("
  // Tracing "IF (a.B = 1)  THEN  c.D := 2;" yields a, B, 1, c, D, 2; THEN needs two spaces each
  // side, text after ";" is ignored.
  if (!TakeBefore(s, ".", r.condControl)) return std::nullopt;
  if (!TakeBefore(s, r.notEqual ? " <> " : " = ", r.condProperty)) return std::nullopt;
  if (!TakeBefore(s, ")  THEN  ", r.condValue)) return std::nullopt;
  if (!TakeBefore(s, ".", r.actControl)) return std::nullopt;
  if (!TakeBefore(s, " := ", r.actProperty)) return std::nullopt;
  if (!TakeBefore(s, ";", r.actValue)) return std::nullopt;
  if (r.condControl.empty() || r.condProperty.empty() || r.actControl.empty() || r.actProperty.empty())
    return std::nullopt;
  return r;
}

std::vector<PageRule> ParseRules(const std::vector<std::string>& lines,
                                 const std::function<void(int, const std::string&)>& bad) {
  std::vector<PageRule> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (base::Trim(lines[i]).empty()) continue;
    if (auto r = ParseRule(lines[i])) {
      out.push_back(std::move(*r));
    } else if (bad) {
      // Numbers count from 1 over all lines, blank ones included.
      bad(static_cast<int>(i) + 1, lines[i]);
    }
  }
  return out;
}

ui::TComponent* FindPageControl(ui::TComponent& root, std::string_view name) {
  // The page form itself can be named by a rule.
  if (base::SameText(root.Name(), name)) return &root;
  return root.FindComponent(name);
}

bool RuleRunner::Run(ui::TComponent& root, const std::vector<PageRule>& rules) {
  if (depth_ > 0) return false;
  ++depth_;
  for (const PageRule& r : rules) {
    ui::TComponent* c = FindPageControl(root, r.condControl);
    // A missing control or property reads as "", which an empty value matches.
    const std::string present = c ? c->GetProp(r.condProperty).value_or("") : std::string();
    const std::string want = Resolve(root, r.condValue);
    // Skips when the comparison equals notEqual: "=" acts only when equal, "<>" only when
    // different.
    if ((present == want) == r.notEqual) continue;
    ui::TComponent* target = FindPageControl(root, r.actControl);
    if (!target) continue;
    // Resolved at assignment time, so later rules see what earlier ones set in this pass.
    target->SetPropText(r.actProperty, Resolve(root, r.actValue));
  }
  --depth_;
  return true;
}

}  // namespace engine::dialogs
