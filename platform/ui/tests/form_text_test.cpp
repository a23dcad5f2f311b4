// The reader that builds a form from form text on the registered classes
// (the parser alone is in form_text_parse_test.cpp).
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTreeWidget>

#include <functional>

#include <gtest/gtest.h>

#include "platform/ui/comctrls.h"
#include "platform/ui/form_reader.h"
#include "platform/ui/form_text.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace ui {
namespace {

// Besides the normal properties, the page relies on order: ItemIndex precedes Items.Strings, and
// ActivePage names TabSheet2 before that sheet exists. It also ends with deliberate problems:
// TFlashFrame is unregistered, Label2 has a misspelled property and an invalid enum value, and
// OnChange and OnTimer name methods that are never registered.
const char* kPage = R"(object Welcome: TForm
  Left = 200
  Top = 120
  BorderStyle = bsDialog
  Caption = 'Welcome to '#39'Wattline'#39
  ClientHeight = 181
  ClientWidth = 462
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  Position = poScreenCenter
  OnShow = FormShow
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 16
    Top = 12
    Width = 200
    Height = 13
    Caption = 'Install to:'
    Font.Style = [fsBold]
    ParentFont = False
  end
  object Edit1: TEdit
    Left = 16
    Top = 32
    Width = 345
    Height = 21
    Hint = 'TARGETDIR'
    Tag = 2
    TabOrder = 1
    Text = 'C:\Program Files\Wattline'
    OnChange = Edit1Change
  end
  object btn_Next: TButton
    Left = 370
    Top = 144
    Width = 75
    Height = 25
    Caption = '&Next >'
    Default = True
    Tag = 1
    TabOrder = 0
    OnClick = NextClick
  end
  object PageControl1: TPageControl
    Left = 16
    Top = 60
    Width = 345
    Height = 80
    ActivePage = TabSheet2
    object TabSheet1: TTabSheet
      Caption = 'One'
    end
    object TabSheet2: TTabSheet
      Caption = 'Two'
      object ComboBox1: TComboBox
        Left = 4
        Top = 4
        Width = 100
        Height = 21
        Style = csDropDownList
        ItemIndex = 1
        Items.Strings = (
          'Typical'
          'Complete')
      end
    end
  end
  object StatusBar1: TStatusBar
    Left = 0
    Top = 162
    Width = 462
    Height = 19
    Panels = <
      item
        Width = 120
      end
      item
        Text = 'ready'
        Width = 50
      end>
  end
  object Timer1: TTimer
    Interval = 250
    OnTimer = Tick
  end
  object Flash1: TFlashFrame
    Left = 1
    object Inner: TButton
    end
  end
  object Label2: TLabel
    Caption = 'x'
    Colour = clRed
    Alignment = taSideways
  end
end
)";

TEST(FormReader, BuildsAPageByClassAndPropertyName) {
  std::vector<std::string> problems;
  TForm* shown = nullptr;
  TForm root;
  // Methods must be registered before ReadForm, because event properties are bound by name while
  // reading. FormShow and NextClick are registered; Edit1Change and Tick are not.
  root.RegisterMethod("FormShow", [&](TComponent* s) { shown = static_cast<TForm*>(s); });
  int nextClicks = 0;
  root.RegisterMethod("NextClick", [&](TComponent*) { ++nextClicks; });
  ASSERT_TRUE(ReadForm(root, kPage, &problems));

  EXPECT_EQ(root.Name(), "Welcome");
  EXPECT_EQ(root.Caption(), "Welcome to 'Wattline'");
  EXPECT_EQ(root.ClientWidth(), 462);
  EXPECT_EQ(root.ClientHeight(), 181);
  EXPECT_EQ(root.GetPropText("BorderStyle"), "bsDialog");
  // The lowercase "edit1" still finds Edit1, so component lookup ignores case.
  auto* edit = dynamic_cast<TEdit*>(root.FindComponent("edit1"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Parent(), &root);
  EXPECT_EQ(edit->GetText(), "C:\\Program Files\\Wattline");
  EXPECT_EQ(edit->Hint(), "TARGETDIR");
  EXPECT_EQ(edit->Tag(), 2);
  // Right is Left plus Width: 16 + 345 = 361.
  EXPECT_EQ(edit->BoundsRect().Right, 361);
  auto* label = dynamic_cast<TLabel*>(root.FindComponent("Label1"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetPropText("Font.Style"), "[fsBold]");
  // AutoSize: once loaded, the label fits its caption, not the stored width.
  EXPECT_GT(label->Width(), 20);
  EXPECT_LT(label->Width(), 200);
  auto* combo = dynamic_cast<TComboBox*>(root.FindComponent("ComboBox1"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetText(), "Complete");  // ItemIndex came before the items
  auto* pc = dynamic_cast<TPageControl*>(root.FindComponent("PageControl1"));
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->ActivePage()->Name(), "TabSheet2");  // named before the sheets existed
  EXPECT_EQ(combo->Parent()->Name(), "TabSheet2");
  auto* sb = dynamic_cast<TStatusBar*>(root.FindComponent("StatusBar1"));
  ASSERT_NE(sb, nullptr);
  ASSERT_EQ(sb->PanelCount(), 2);
  EXPECT_EQ(sb->Panel(0).Width, 120);
  EXPECT_EQ(sb->PanelText(1), "ready");
  auto* timer = dynamic_cast<TTimer*>(root.FindComponent("Timer1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Interval(), 250);

  // Events bound by method name; missing methods are reported.
  auto* next = dynamic_cast<TButton*>(root.FindComponent("btn_Next"));
  ASSERT_NE(next, nullptr);
  next->Click();
  EXPECT_EQ(nextClicks, 1);
  root.Show();
  EXPECT_EQ(shown, &root);

  // Unknown class (with its children), unknown property, bad value.
  EXPECT_EQ(root.FindComponent("Flash1"), nullptr);
  EXPECT_EQ(root.FindComponent("Inner"), nullptr);
  auto has = [&](const std::string& fragment) {
    for (const std::string& p : problems)
      if (p.find(fragment) != std::string::npos) return true;
    return false;
  };
  // Only the unknown class is reported; its child Inner is skipped with it and adds no problem of
  // its own.
  EXPECT_TRUE(has("unknown class TFlashFrame of Flash1"));
  EXPECT_TRUE(has("Label2 (TLabel) has no property Colour"));
  EXPECT_TRUE(has("taSideways is not valid for Label2 (TLabel).Alignment"));
  EXPECT_TRUE(has("method Edit1Change"));
  EXPECT_TRUE(has("method Tick"));
  // Five problems in total: the unknown class, the unknown property, the invalid value and the two
  // unregistered methods.
  EXPECT_EQ(problems.size(), 5u) << ::testing::PrintToString(problems);
  // Each problem must begin with "line " so it can be traced back to the form text.
  for (const std::string& p : problems) EXPECT_EQ(p.rfind("line ", 0), 0u) << p;
}

TEST(FormReader, PageFromTextLooksAsDesigned) {
  std::unique_ptr<TForm> f = CreateFormFromText(kPage);
  ASSERT_NE(f, nullptr);
  f->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f->Widget()));
  QImage img = f->Widget()->grab().toImage();
  // The grabbed widget must be exactly ClientWidth by ClientHeight, 462 by 181. The image is saved
  // to the output directory for visual inspection.
  EXPECT_EQ(img.size(), QSize(462, 181));
  QDir().mkpath(UI_TEST_OUTPUT_DIR);
  EXPECT_TRUE(img.save(QString(UI_TEST_OUTPUT_DIR) + "/page_from_text.png"));
}

TEST(FormReader, CreateFormFromTextAndBadText) {
  std::vector<std::string> problems;
  std::unique_ptr<TForm> f = CreateFormFromText(kPage, nullptr, &problems);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ClassName(), "TForm");  // the page's own class is a form
  // A form built from text stays hidden unless its text sets Visible = True.
  EXPECT_FALSE(f->Visible());
  std::unique_ptr<TForm> shown = CreateFormFromText("object S: TForm\n  Visible = True\n  Left = 40\nend\n");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->Widget()->isVisible());  // shown once built
  EXPECT_EQ(shown->Left(), 40);               // designed position by default
  EXPECT_NE(f->FindComponent("btn_Next"), nullptr);
  problems.clear();
  EXPECT_EQ(CreateFormFromText("object X: TForm\n  Left = \nend", nullptr, &problems), nullptr);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("line 3: ", 0), 0u) << problems[0];
}

TEST(FormReader, DuplicateNamesAreReportedAndTheSecondStaysUnnamed) {
  std::vector<std::string> problems;
  TForm root;
  ASSERT_TRUE(ReadForm(root,
                       "object F: TForm\n object A: TButton\n end\n object a: TEdit\n Text = 'x'\n end\nend\n",
                       &problems));
  ASSERT_EQ(root.ComponentCount(), 2);
  EXPECT_EQ(root.Components(1)->Name(), "");
  EXPECT_EQ(root.Components(1)->GetPropText("Text"), "x");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("line 4"), std::string::npos);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// TreeForm builds a form with one TTreeView named tv, whose given binary property holds the hex
// digits on a line of their own.
std::string TreeForm(const std::string& prop, const std::string& hex) {
  return "object F: TForm\n  object tv: TTreeView\n    " + prop + " = {\n      " + hex + "}\n  end\nend\n";
}

// Hex writes each byte as two uppercase digits, high nibble first; for example, byte 0x1D becomes
// "1D". TreeForm feeds this into the binary property syntax.
std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Tree nodes written in form text, in both stream forms, as designers write
// them (byte by byte): texts, levels, image indexes, a disabled node.
TEST(FormReader, TreeNodesFromFormText) {
  struct Case {
    const char* prop;
    std::string hex;
    // Paths join node texts with backslashes; the walk below produces them in the same depth-first
    // order.
    std::vector<std::string> paths;  // node paths, depth first
    std::vector<int> images;
  };
  const Case cases[] = {
      {"Items.Data",
       "01000000"
       "1D000000" "00000000" "00000000" "FFFFFFFF" "FFFFFFFF" "00000000" "02000000" "04" "526F6F74"  // Root
       "1D000000" "01000000" "01000000" "FFFFFFFF" "FFFFFFFF" "00000000" "00000000" "04" "4C656166"  // Leaf
       "1E000000" "02000000" "02000000" "FFFFFFFF" "FFFFFFFF" "00000000" "00000000" "05" "43616680E9",
       {"Root", "Root\\Leaf", "Root\\Caf\xE2\x82\xAC\xC3\xA9"},  // Windows-1252: 0x80 is the euro sign
       {0, 1, 2}},
      {"Items.NodeData",
       "03" "02000000"
       "26000000" "02000000" "02000000" "FFFFFFFF" "FFFFFFFF" "00000000" "00000000" "FFFFFFFF" "01" "04"
       "48" "00" "E4" "00" "75" "00" "73" "00"  // Häus
       "24000000" "FFFFFFFF" "FFFFFFFF" "FFFFFFFF" "FFFFFFFF" "00000000" "00000000" "FFFFFFFF" "00" "03"
       "0D" "01" "20" "00" "78" "00",  // "č x", disabled
       {"H\xC3\xA4us", "\xC4\x8D x"},
       {2, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prop);
    TForm root;
    std::vector<std::string> problems;
    ASSERT_TRUE(ReadForm(root, TreeForm(c.prop, c.hex), &problems));
    EXPECT_EQ(problems, std::vector<std::string>{});
    auto* tv = dynamic_cast<TTreeView*>(root.FindComponent("tv"));
    ASSERT_NE(tv, nullptr);
    std::vector<std::string> paths;
    std::vector<int> images;
    // The walk is a std::function so the lambda can call itself for each child.
    std::function<void(TTreeNode*)> walk = [&](TTreeNode* n) {
      paths.push_back(n->Path());
      images.push_back(n->ImageIndex());
      for (int i = 0; i < n->Count(); ++i) walk(n->Item(i));
    };
    for (int i = 0; i < tv->TopCount(); ++i) walk(tv->TopItem(i));
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(images, c.images);
  }
  // The disabled node is drawn disabled.
  TForm root;
  // The second case is read again to check the Qt item flags: its second top-level node must lack
  // ItemIsEnabled.
  ASSERT_TRUE(ReadForm(root, TreeForm("Items.NodeData", cases[1].hex)));
  auto* view = static_cast<QTreeWidget*>(dynamic_cast<TTreeView*>(root.FindComponent("tv"))->Widget());
  EXPECT_TRUE(view->topLevelItem(0)->flags() & Qt::ItemIsEnabled);
  EXPECT_FALSE(view->topLevelItem(1)->flags() & Qt::ItemIsEnabled);
  // Both trees on one form, to look at.
  TForm both;
  // Both streams are placed side by side on one form, with t1 fully expanded, and the image is
  // saved for visual inspection; nothing here is asserted.
  ASSERT_TRUE(ReadForm(both, "object F: TForm\n  ClientWidth = 320\n  ClientHeight = 140\n"
                             "  object t1: TTreeView\n    Left = 8\n    Top = 8\n    Width = 148\n    Height = 124\n"
                             "    Items.Data = {" + cases[0].hex + "}\n  end\n"
                             "  object t2: TTreeView\n    Left = 164\n    Top = 8\n    Width = 148\n    Height = 124\n"
                             "    Items.NodeData = {" + cases[1].hex + "}\n  end\nend\n"));
  dynamic_cast<TTreeView*>(both.FindComponent("t1"))->FullExpand();
  QDir().mkpath(UI_TEST_OUTPUT_DIR);
  both.Widget()->grab().save(UI_TEST_OUTPUT_DIR "/tree_nodes_form_text.png");
}

// Damaged node streams are refused as a whole with a problem line and the
// tree stays empty; nothing reads past the data.
TEST(FormReader, DamagedTreeNodeStreamsAreRefused) {
  // Every damaged case below starts from good, a valid two-level stream.
  const std::string good = EncodeTreeItemsData({{"A", 0, 0, -1, -1, -1, true, {{"B", 1, 1, -1, -1, -1, true, {}}}}});
  std::string deep;  // 150 levels, one node each
  {
    TTreeNodeData chain{"n", 0, 0, -1, -1, -1, true, {}};
    // Each pass copies the current chain in as the only child of a new node; 149 passes around the
    // first node give 150 levels.
    for (int i = 0; i < 149; ++i) chain = TTreeNodeData{"n", 0, 0, -1, -1, -1, true, {chain}};
    deep = EncodeTreeNodeData({chain});
  }
  std::string badSize = good;
  badSize[4] = 0x30;
  // In the next two copies the leading four bytes are replaced, so that, by their case names, the
  // count reads as negative or as far more nodes than the data holds.
  std::string negative = good;
  negative.replace(0, 4, "\xFF\xFF\xFF\xFF");
  std::string manyClaimed = good;
  manyClaimed.replace(0, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  const struct {
    const char* what;
    const char* prop;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "Items.Data", "", "ends inside a number"},
      {"cut in a node", "Items.Data", good.substr(0, good.size() - 3), "longer than the data"},
      {"cut between nodes", "Items.Data", good.substr(0, 4 + 4 + 29), "ends inside a number"},
      {"record size off", "Items.Data", badSize, "does not match"},
      {"negative count", "Items.Data", negative, "negative node count"},
      {"count past the data", "Items.Data", manyClaimed, "ends inside a number"},
      {"bytes after the nodes", "Items.Data", good + "x", "bytes after the last node"},
      {"unknown version", "Items.NodeData", "\x07" + good, "unknown node data version"},
      {"too deep", "Items.NodeData", deep, "nested deeper"},
      {"short form read as wide", "Items.NodeData", "\x03" + good, "does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TForm root;
    std::vector<std::string> problems;
    // ReadForm itself still succeeds: a damaged stream costs exactly one problem and leaves the
    // tree with no nodes.
    ASSERT_TRUE(ReadForm(root, TreeForm(c.prop, Hex(c.bytes)), &problems));
    ASSERT_EQ(problems.size(), 1u);
    auto* tv = dynamic_cast<TTreeView*>(root.FindComponent("tv"));
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->NodeCount(), 0);
    std::vector<TTreeNodeData> nodes;
    std::string why;
    // The decoders are also called directly, chosen by property name, to check that the reason
    // text names the specific damage.
    const bool ok = std::string(c.prop) == "Items.Data" ? DecodeTreeItemsData(c.bytes, nodes, &why)
                                                         : DecodeTreeNodeData(c.bytes, nodes, &why);
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace ui
