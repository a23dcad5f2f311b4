// Page rules: parsing as a table (good and malformed lines), evaluation on
// real controls, and the guard against rules that set off rules.
#include <gtest/gtest.h>

#include "engine/dialogs/rules.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

using engine::dialogs::ParseRule;
using engine::dialogs::ParseRules;
using engine::dialogs::PageRule;
using engine::dialogs::RuleRunner;

namespace {

// One table row: the input line, whether ParseRule must accept it, and Show's rendering of the
// accepted rule.
struct ParseCase {
  const char* line;
  bool ok;
  const char* text;  // "cc.cp op cv -> ac.ap := av" when ok
};

// Renders a rule as a single comparable string; for example cb.Checked, True, notEqual=false,
// btn.Enabled, True gives "cb.Checked = True -> btn.Enabled := True".
std::string Show(const PageRule& r) {
  return r.condControl + "." + r.condProperty + (r.notEqual ? " <> " : " = ") + r.condValue + " -> " + r.actControl +
         "." + r.actProperty + " := " + r.actValue;
}

// The accepted lines all have two blanks around THEN, dotted control.property names, ":=" and a
// closing ';'; each rejected line breaks one of these. The empty-value row shows that a blank
// value still parses.
TEST(PageRules, ParseTable) {
  const ParseCase cases[] = {
      {"IF (cb.Checked = True)  THEN  btn.Enabled := True;", true, "cb.Checked = True -> btn.Enabled := True"},
      {"IF (cb.Checked <> True)  THEN  btn.Enabled := False;", true, "cb.Checked <> True -> btn.Enabled := False"},
      {"IF (m.MaxLength = 2147483647)  THEN  rb.Enabled := True;", true, "m.MaxLength = 2147483647 -> rb.Enabled := True"},
      {"IF (e.Text = ed2.Text)  THEN  l.Caption := e.Text;", true, "e.Text = ed2.Text -> l.Caption := e.Text"},
      {"IF (e.Text = )  THEN  l.Caption := ;", true, "e.Text =  -> l.Caption := "},
      // " <> " anywhere in the line makes it the operator.
      {"IF (a.B = x)  THEN  c.D := y <> z;", false, ""},
      {"", false, ""},
      {"IF", false, ""},
      {"IF (", false, ""},
      {"IF (cb.Checked = True) THEN btn.Enabled := True;", false, ""},  // one blank only
      {"IF (cbChecked = True)  THEN  btn.Enabled := True;", false, ""},
      {"IF (cb.Checked = True)  THEN  btnEnabled := True;", false, ""},
      {"IF (cb.Checked = True)  THEN  btn.Enabled = True;", false, ""},
      {"IF (cb.Checked = True)  THEN  btn.Enabled := True", false, ""},
      {"garbage that is long enough to be cut at offsets", false, ""},
      {"IF (.Checked = True)  THEN  btn.Enabled := True;", false, ""},
  };
  // The rendering is compared only when both the parser and the row say the line parses, so a
  // wrong acceptance is reported once, by the has_value check.
  for (const ParseCase& c : cases) {
    auto r = ParseRule(c.line);
    EXPECT_EQ(r.has_value(), c.ok) << c.line;
    if (r && c.ok) {
      EXPECT_EQ(Show(*r), c.text) << c.line;
    }
  }
}

TEST(PageRules, MalformedLinesAreReportedAndSkipped) {
  std::vector<std::string> bad;
  auto rules = ParseRules({"IF (a.B = 1)  THEN  c.D := 2;", "nonsense", "", "IF (x"},
                          [&](int n, const std::string& l) { bad.push_back(std::to_string(n) + ":" + l); });
  EXPECT_EQ(rules.size(), 1u);
  EXPECT_EQ(bad, (std::vector<std::string>{"2:nonsense", "4:IF (x"}));
}

// A form named Page holding four named controls, which the rules address by those names.
class RuleEvalTest : public ::testing::Test {
 protected:
  // Each control is constructed with the form and given it as parent; the names set here are the
  // ones the rule lines use.
  void SetUp() override {
    form_ = std::make_unique<ui::TForm>();
    form_->SetName("Page");
    cb_ = new ui::TCheckBox(form_.get());
    cb_->SetName("cbAgree");
    cb_->SetParent(form_.get());
    btn_ = new ui::TButton(form_.get());
    btn_->SetName("btnNext");
    btn_->SetParent(form_.get());
    ed_ = new ui::TEdit(form_.get());
    ed_->SetName("edName");
    ed_->SetParent(form_.get());
    lbl_ = new ui::TLabel(form_.get());
    lbl_->SetName("lblEcho");
    lbl_->SetParent(form_.get());
  }
  // Copies the lines into strings for ParseRules, which drops lines it cannot parse.
  std::vector<PageRule> Rules(std::initializer_list<const char*> lines) {
    std::vector<std::string> v(lines.begin(), lines.end());
    return ParseRules(v);
  }
  std::unique_ptr<ui::TForm> form_;
  ui::TCheckBox* cb_;
  ui::TButton* btn_;
  ui::TEdit* ed_;
  ui::TLabel* lbl_;
};

// Each case gives the starting checkbox state and edit text, the rules, and the expected Next
// state and label caption afterwards.
TEST_F(RuleEvalTest, EqualNotEqualCaseAndReferences) {
  struct Case {
    const char* what;
    bool checked;
    std::string edit;
    std::vector<std::string> rules;
    bool nextEnabled;
    std::string label;
  };
  const Case cases[] = {
      {"= fires when equal", true, "", {"IF (cbAgree.Checked = True)  THEN  btnNext.Enabled := False;"}, false, ""},
      {"= does not fire", false, "", {"IF (cbAgree.Checked = True)  THEN  btnNext.Enabled := False;"}, true, ""},
      {"case-sensitive: true is not True", true, "", {"IF (cbAgree.Checked = true)  THEN  btnNext.Enabled := False;"}, true, ""},
      {"<> fires when different", false, "", {"IF (cbAgree.Checked <> True)  THEN  btnNext.Enabled := False;"}, false, ""},
      {"value from another control", false, "x", {"IF (edName.Text = x)  THEN  lblEcho.Caption := edName.Text;"}, true, "x"},
      {"unknown control stays literal", false, "", {"IF (edName.Text = )  THEN  lblEcho.Caption := nobody.Text;"}, true,
       "nobody.Text"},
      {"later rules see earlier ones", false, "",
       {"IF (edName.Text = )  THEN  lblEcho.Caption := one;", "IF (lblEcho.Caption = one)  THEN  btnNext.Enabled := False;"},
       false, "one"},
      {"unknown property reads empty", false, "", {"IF (edName.Colour = )  THEN  lblEcho.Caption := empty;"}, true, "empty"},
  };
  // Each case first resets the Next button to enabled and the caption to empty, so an expected
  // true and "" mean that no rule fired.
  for (const Case& c : cases) {
    cb_->SetChecked(c.checked);
    ed_->SetText(c.edit);
    btn_->SetEnabled(true);
    lbl_->SetCaption("");
    std::vector<PageRule> rules;
    // Dereferenced without a check, so every line in the table must parse.
    for (const auto& l : c.rules) rules.push_back(*ParseRule(l));
    // A fresh runner for each case, so no state carries over from the previous case.
    RuleRunner runner;
    runner.Run(*form_, rules);
    EXPECT_EQ(btn_->Enabled(), c.nextEnabled) << c.what;
    EXPECT_EQ(lbl_->Caption(), c.label) << c.what;
  }
}

// A rule whose assignment fires a change handler that runs the rules again
// must not recurse: the inner run is dropped.
TEST_F(RuleEvalTest, RulesSetOffByRulesDoNotRecurse) {
  RuleRunner runner;
  auto rules = Rules({"IF (edName.Text <> zzz)  THEN  edName.Text := b;"});
  int runs = 0;
  // ASSERT_LT stops a runaway loop at 100 runs instead of letting it overflow the stack.
  ed_->OnChange = [&](ui::TComponent*) {
    ++runs;
    ASSERT_LT(runs, 100);
    runner.Run(*form_, rules);
  };
  // Run 1 comes from this change; its rule sets Text to "b", which fires run 2 while the outer Run
  // is still active, so run 2's nested Run does nothing.
  ed_->SetText("a");
  EXPECT_EQ(runs, 2);  // the change itself, then the rule's assignment; nothing more
  // The runner is idle again once the outer run returns, so a later change could run the rules.
  EXPECT_FALSE(runner.Running());
}

}  // namespace
