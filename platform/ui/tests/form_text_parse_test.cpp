// The form-text parser: values, nesting, errors with their line.  Plain
// C++ on ui_formtext, without Qt, so it also runs in the sanitizer suites.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/form_text.h"

namespace ui {
namespace {

std::string Wrap(const std::string& props) { return "object F: TForm\n" + props + "\nend\n"; }

// One value case: the source text, the kind the parser must assign, and the expected FormValueText
// rendering; asText goes unchecked for List and Collection, so those entries leave it empty.
struct ValueCase {
  const char* text;  // right side of "X = "
  TFormValue::Kind kind;
  const char* asText;  // FormValueText
};

// Strings may mix quoted runs with #codes, and codes above 255 come out as UTF-8 (#345 gives C5
// 99). "+" joins strings across a line break, $FF reads as 255, floats keep their written form,
// sets render without spaces, and binary hex digits of either case pair into bytes.
const ValueCase kValues[] = {
    {"'plain'", TFormValue::String, "plain"},
    {"'It''s'", TFormValue::String, "It's"},
    {"''", TFormValue::String, ""},
    {"'a'#13#10'b'", TFormValue::String, "a\r\nb"},
    {"#39'x'#39", TFormValue::String, "'x'"},
    {"'P'#345'ipojen'#237", TFormValue::String, "P\xC5\x99ipojen\xC3\xAD"},  // Připojení
    {"'first ' +\n    'second'", TFormValue::String, "first second"},
    {"#$41#$62", TFormValue::String, "Ab"},
    {"'caf\xC3\xA9'", TFormValue::String, "caf\xC3\xA9"},
    {"42", TFormValue::Integer, "42"},
    {"-11", TFormValue::Integer, "-11"},
    {"$FF", TFormValue::Integer, "255"},
    {"1.5", TFormValue::Float, "1.5"},
    {"2.5E-3", TFormValue::Float, "2.5E-3"},
    {"clBtnFace", TFormValue::Ident, "clBtnFace"},
    {"True", TFormValue::Ident, "True"},
    {"Form1.Button1", TFormValue::Ident, "Form1.Button1"},
    {"[akLeft, akTop]", TFormValue::Set, "[akLeft,akTop]"},
    {"[]", TFormValue::Set, "[]"},
    {"(\n 'a'\n 'b')", TFormValue::List, ""},
    {"{0A0b FF}", TFormValue::Binary, "\x0A\x0B\xFF"},
    {"<\n item\n Width = 50\n end\n item\n end>", TFormValue::Collection, ""},
};

TEST(FormText, ValuesOfEveryKind) {
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.text);
    // The two leading spaces match real form indentation; the parser is expected to ignore them.
    TFormParseResult r = ParseFormText(Wrap(std::string("  X = ") + c.text));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.root.props.size(), 1u);
    const TFormValue& v = r.root.props[0].value;
    EXPECT_EQ(v.kind, c.kind);
    // Lists and collections have no single-text rendering here, so only their kind is compared.
    if (c.kind != TFormValue::List && c.kind != TFormValue::Collection) {
      EXPECT_EQ(FormValueText(v), c.asText);
    }
  }
}

TEST(FormText, ListsCollectionsAndNestedObjects) {
  const char* text = R"(object PoolTemplate: TPoolTemplate
  Caption = 'Welcome'
  Items.Strings = (
    'one'
    'two')
  Panels = <
    item
      Width = 50
    end
    item
      Text = 'x'
      Width = 80
    end>
  object Panel1: TPanel
    Left = 8
    object Button1: TButton
      Caption = 'Next'
    end
  end
  inherited Label1: TLabel [2]
  end
end
)";
  TFormParseResult r = ParseFormText(text);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.root.name, "PoolTemplate");
  EXPECT_EQ(r.root.className, "TPoolTemplate");
  // The nested objects land in children rather than props, so the root keeps exactly three
  // properties: Caption, Items.Strings and Panels.
  ASSERT_EQ(r.root.props.size(), 3u);
  EXPECT_EQ(r.root.props[1].value.list.size(), 2u);
  ASSERT_EQ(r.root.props[2].value.items.size(), 2u);
  EXPECT_EQ(r.root.props[2].value.items[1].props[1].name, "Width");
  ASSERT_EQ(r.root.children.size(), 2u);
  EXPECT_EQ(r.root.children[0].children[0].name, "Button1");
  EXPECT_EQ(r.root.children[0].props[0].line, 15);
  // An "inherited" header with a trailing index such as [2] is accepted as a child and only sets
  // the inherited flag.
  EXPECT_TRUE(r.root.children[1].inherited);
}

TEST(FormText, Windows1252TextIsReadAsSuch) {
  // 0x9A is "š" in Windows-1252 and no UTF-8 at all.
  TFormParseResult r = ParseFormText(Wrap("  Caption = 'Pou\x9A\xEDt'"));
  ASSERT_TRUE(r.ok) << r.error;
  // The stored text is UTF-8: 0x9A becomes C5 A1 and 0xED becomes C3 AD.
  EXPECT_EQ(r.root.props[0].value.text, "Pou\xC5\xA1\xC3\xADt");
}

struct ErrorCase {
  const char* text;
  int line;
  const char* fragment;
};

const ErrorCase kErrors[] = {
    {"", 1, "does not begin with \"object\""},
    {"garbage", 1, "does not begin"},
    {"object F: TForm\n  Left = 1\n", 3, "missing \"end\""},
    {"object F: TForm\n  Caption = 'open\nend\n", 2, "unterminated string"},
    {"object F: TForm\n  Left 10\nend\n", 2, "expected \"=\""},
    {"object F: TForm\n  X = [a,\nend\n", 4, "in a set"},
    {"object F: TForm\n  X = {0A1}\nend\n", 2, "odd number"},
    {"object F: TForm\n  X = {0G}\nend\n", 2, "no hex digit"},
    {"object F: TForm\n  X = ('a'\n", 3, "missing \")\""},
    {"object F: TForm\n  X = <item Width = 1 end\n", 3, "missing \">\""},
    {"object F: TForm\n  X = <foo>\nend\n", 2, "expected \"item\""},
    {"object F: TForm\n  X = 'a' +\nend\n", 3, "expected a string after \"+\""},
    {"object F: TForm\n  X = @\nend\n", 2, "unexpected character"},
    {"object F: TForm\n  X = #\nend\n", 2, "character code"},
    {"object F: TForm\nend\nend\n", 3, "text after the final"},
    {"object : TForm\nend\n", 1, "component name"},
    {"object F:\nend\n", 2, "class name"},
    {"object F: TForm\n  X = 99999999999999999999\nend\n", 2, "too large"},
};

TEST(FormText, ErrorsNameTheirLine) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.text);
    TFormParseResult r = ParseFormText(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorLine, c.line) << r.error;
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
    // Every message must start with the "line N: " prefix; rfind at position 0 tests only that
    // prefix.
    EXPECT_EQ(r.error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << r.error;
  }
}

// 100000 unclosed "(" must end in a depth-limit error rather than a recursion that exhausts the
// stack. 1000 object headers without any "end" must also be refused.
TEST(FormText, DeepNestingIsRefusedNotOverflowed) {
  std::string deep = "object F: TForm\n  X = ";
  for (int i = 0; i < 100000; ++i) deep += '(';
  TFormParseResult r = ParseFormText(deep);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("nested too deeply"), std::string::npos);
  std::string objects;
  for (int i = 0; i < 1000; ++i) objects += "object A: TPanel\n";
  EXPECT_FALSE(ParseFormText(objects).ok);
}

}  // namespace
}  // namespace ui
