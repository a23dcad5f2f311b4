// The reader that builds a form from form text on the registered classes
// (the parser alone is in form_text_parse_test.cpp).
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/ui/comctrls.h"
#include "platform/ui/form_reader.h"
#include "platform/ui/form_text.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace ui {
namespace {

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
  root.RegisterMethod("FormShow", [&](TComponent* s) { shown = static_cast<TForm*>(s); });
  int nextClicks = 0;
  root.RegisterMethod("NextClick", [&](TComponent*) { ++nextClicks; });
  ASSERT_TRUE(ReadForm(root, kPage, &problems));

  EXPECT_EQ(root.Name(), "Welcome");
  EXPECT_EQ(root.Caption(), "Welcome to 'Wattline'");
  EXPECT_EQ(root.ClientWidth(), 462);
  EXPECT_EQ(root.ClientHeight(), 181);
  EXPECT_EQ(root.GetPropText("BorderStyle"), "bsDialog");
  auto* edit = dynamic_cast<TEdit*>(root.FindComponent("edit1"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Parent(), &root);
  EXPECT_EQ(edit->GetText(), "C:\\Program Files\\Wattline");
  EXPECT_EQ(edit->Hint(), "TARGETDIR");
  EXPECT_EQ(edit->Tag(), 2);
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
  EXPECT_TRUE(has("unknown class TFlashFrame of Flash1"));
  EXPECT_TRUE(has("Label2 (TLabel) has no property Colour"));
  EXPECT_TRUE(has("taSideways is not valid for Label2 (TLabel).Alignment"));
  EXPECT_TRUE(has("method Edit1Change"));
  EXPECT_TRUE(has("method Tick"));
  EXPECT_EQ(problems.size(), 5u) << ::testing::PrintToString(problems);
  for (const std::string& p : problems) EXPECT_EQ(p.rfind("line ", 0), 0u) << p;
}

TEST(FormReader, PageFromTextLooksAsDesigned) {
  std::unique_ptr<TForm> f = CreateFormFromText(kPage);
  ASSERT_NE(f, nullptr);
  f->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f->Widget()));
  QImage img = f->Widget()->grab().toImage();
  EXPECT_EQ(img.size(), QSize(462, 181));
  QDir().mkpath(UI_TEST_OUTPUT_DIR);
  EXPECT_TRUE(img.save(QString(UI_TEST_OUTPUT_DIR) + "/page_from_text.png"));
}

TEST(FormReader, CreateFormFromTextAndBadText) {
  std::vector<std::string> problems;
  std::unique_ptr<TForm> f = CreateFormFromText(kPage, nullptr, &problems);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ClassName(), "TForm");  // the page's own class is a form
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
