// Wizard pages offscreen: pages built from form text, every control kind's
// preparation and write-back, navigation driven through the real
// interpreter, a progress page fed by a worker with cancel, component trees,
// the read-to-the-end licence, and screenshots of the sample page set.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QSystemTrayIcon>
#include <set>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/dialogs/dialog_host.h"
#include "engine/dialogs/families.h"
#include "engine/dialogs/page.h"
#include "engine/script/interpreter.h"
#include "engine/script/session.h"
#include "engine/script/tests/script_builder.h"
#include "engine/script/variables.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pagectrls.h"

namespace fs = std::filesystem;
using engine::dialogs::DialogHost;
using engine::dialogs::TPoolTemplate;

namespace {

// The root object is named name with class "T" + name; any class name works because every page is
// read into TPoolTemplate. body must close its own objects, the final "end" closes the root, and
// the client size defaults to 400 x 300.
std::string Dfm(const std::string& name, const std::string& body, int w = 400, int h = 300) {
  return "object " + name + ": T" + name + "\n  Caption = 'Test'\n  ClientHeight = " + std::to_string(h) +
         "\n  ClientWidth = " + std::to_string(w) + "\n" + body + "end\n";
}

// Each test gets a fresh support folder holding the sample pages, a variable set, a message-box
// hook and a DialogHost attached to all of them.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dialogs-pages-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ + "/machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    support_ = root_ + "/support";
    fs::create_directories(support_);
    // Copied, not used in place, so tests may add or overwrite files (license.txt, rule files,
    // index.htm) without touching the samples.
    for (const auto& e : fs::directory_iterator(PAGES_SAMPLE_DIR)) fs::copy(e.path(), support_ / e.path().filename());
    // The session sees the support folder in Windows form with a trailing backslash.
    session_.supportFolder = Win(support_) + "\\";
    session_.variables = &vars_;
    // Trace lines are kept so tests can look for refusals and skipped lines.
    session_.trace = [this](std::string_view l) { trace_.emplace_back(l); };
    // Values the sample pages and the progress tests read; anything else a test needs it defines
    // itself.
    for (auto [n, v] : {std::pair{"TITLE", "Wattline"}, {"VERSION", "4.0"}, {"COMPANY", "Ferrix"},
                        {"TARGETDIR", "C:\\Program Files\\Ferrix\\Wattline\\"}, {"PROGRESS", "0"},
                        {"PROGRESSTEXT", ""}, {"PROGRESSMODE", ""}, {"STARTMENU", "Wattline"},
                        {"USERNAME", "Ada"}, {"USERCOMPANY", "Ferrix"}, {"ZEKO_thProgress", "0"},
                        {"ZEKO_thMax", "100"}, {"ZEKO_thMin", "0"}, {"ZEKO_thProgressText", ""},
                        {"ZEKO_thFinished", "FALSE"}, {"ZEKO_thCancelled", "FALSE"}})
      vars_.Define(n, v, "test");
    // Records "caption|text" for each box and answers from answers_ in order, OK once the queue is
    // empty.
    machine::SetMessageBoxHook([this](std::string_view c, std::string_view t, unsigned) {
      boxes_.push_back(std::string(c) + "|" + std::string(t));
      if (answers_.empty()) return machine::IDOK;
      int a = answers_.front();
      answers_.pop_front();
      return a;
    });
    // Built after the variables and hooks it uses; TearDown destroys it first, before the hooks
    // are cleared.
    host_ = std::make_unique<DialogHost>();
    host_->Init(session_.supportFolder);
    host_->Attach(vars_, session_, script_);
  }
  void TearDown() override {
    host_.reset();
    machine::SetMessageBoxHook({});
    ui::SetFileDialogHook({});
    machine::Machine::ResetCurrent();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Win(const fs::path& host) const { return machine::Machine::Current().ToWindows(host.string()); }
  // Any load error or reason text fails the test; the page is then looked up by its key.
  TPoolTemplate* Load(const std::string& key, const std::string& name) {
    std::string why;
    EXPECT_TRUE(host_->Load(key, (support_ / (name + ".dfm")).string(), &why)) << name << ": " << why;
    EXPECT_EQ(why, "") << name;
    return host_->Find(key);
  }
  // The file name "p<key>.dfm" becomes the page's Hint (see "p7.dfm" below). Failure is not
  // asserted, so callers can inspect the reason and a null page.
  TPoolTemplate* LoadText(const std::string& key, const std::string& text, std::string* why = nullptr) {
    const fs::path p = support_ / ("p" + key + ".dfm");
    std::ofstream(p, std::ios::binary) << text;
    std::string w;
    host_->Load(key, p.string(), &w);
    if (why) *why = w;
    return host_->Find(key);
  }
  template <class T>
  T* Ctl(TPoolTemplate* page, const char* name) {
    // dynamic_cast makes a control of the wrong class fail just as a missing one does, with its
    // name in the message.
    auto* c = dynamic_cast<T*>(page->FindComponent(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  std::string Var(const char* n) const { return vars_.Get(n); }

  std::string root_;
  fs::path support_;
  engine::Variables vars_;
  engine::Session session_;
  engine::Script script_;
  std::unique_ptr<DialogHost> host_;
  std::vector<std::string> trace_, boxes_;
  std::deque<int> answers_;
};

// --- building -----------------------------------------------------------------------------

// Every control kind a page may hold, with the properties designers set,
// builds from form text without one unknown class or property.
TEST_F(PagesTest, EveryControlKindBuildsFromFormText) {
  std::string body;
  int n = 0;
  // Adds control c<n> with its own Top (4 * n) and Hint "V<n>"; the props string must end in a
  // newline.
  auto obj = [&](const std::string& cls, const std::string& props, const std::string& inner = "") {
    const std::string name = "c" + std::to_string(++n);
    body += "  object " + name + ": " + cls + "\n    Left = 8\n    Top = " + std::to_string(4 * n) +
            "\n    Width = 60\n    Height = 20\n    Hint = 'V" + std::to_string(n) + "'\n    Tag = 0\n" + props + inner +
            "  end\n";
  };
  // Only windowed kinds carry TabOrder; label, image, shape, bevel, speed button, gauge and the
  // other graphic ones are written without it.
  const std::string win = "    TabOrder = 0\n";
  obj("TLabel", "    Caption = 'Label'\n    Transparent = True\n    WordWrap = True\n");
  obj("TEdit", win + "    Text = 'edit'\n    MaxLength = 8\n    ReadOnly = False\n");
  obj("TMemo", win + "    Lines.Strings = (\n      'one'\n      'two')\n    ReadOnly = True\n    ScrollBars = ssVertical\n");
  obj("TButton", win + "    Caption = '&Next >'\n    Default = True\n");
  obj("TRzCheckBox", win + "    Caption = 'Check'\n    Checked = True\n");
  obj("TRzRadioButton", win + "    Caption = 'Radio'\n    Checked = False\n");
  obj("TListBox", win + "    Items.Strings = (\n      'a'\n      'b')\n    MultiSelect = True\n");
  obj("TComboBox", win + "    Style = csDropDownList\n    Items.Strings = (\n      'x')\n");
  obj("TGroupBox", win + "    Caption = 'Group'\n");
  obj("TPanel", win + "    BevelOuter = bvNone\n    Caption = 'Panel'\n    Color = clWindow\n");
  obj("TBitBtn", win + "    Caption = 'Bit'\n    Kind = bkCustom\n");
  obj("TSpeedButton", "    Caption = 'Speed'\n    Flat = True\n");
  obj("TMaskEdit", win + "    EditMask = '000;1;_'\n");
  obj("TImage", "    Stretch = True\n    Center = True\n");
  obj("TShape", "    Shape = stRoundRect\n    Brush.Color = clYellow\n");
  obj("TBevel", "    Shape = bsTopLine\n");
  obj("TStaticText", win + "    Caption = 'Static'\n    AutoSize = False\n");
  obj("TGauge", "    MaxValue = 100\n    Progress = 10\n");
  // Written by hand because the tab sheet is nested inside the page control.
  body += "  object pc: TPageControl\n    Left = 0\n    Top = 0\n    Width = 100\n    Height = 80\n    ActivePage = ts\n"
          "    TabOrder = 1\n    object ts: TTabSheet\n      Caption = 'Sheet'\n    end\n  end\n";
  obj("TRichEdit", win + "    Lines.Strings = (\n      'rich')\n    PlainText = False\n    ReadOnly = True\n    ScrollBars = ssBoth\n");
  obj("TTrackBar", win + "    Max = 10\n    Position = 3\n");
  obj("TProgressBar", win + "    Max = 100\n    Position = 5\n    Smooth = True\n");
  // c2 is the TEdit, the second control added.
  obj("TUpDown", win + "    Min = 0\n    Max = 9\n    Position = 2\n    Associate = c2\n");
  obj("TAnimate", "    CommonAVI = aviCopyFiles\n    Active = False\n");
  obj("TCheckListBox", win + "    Items.Strings = (\n      'p'\n      'q')\n");
  obj("TTreeView", win + "    Indent = 19\n    ReadOnly = True\n");
  obj("THTMLViewer", win + "    DefFontName = 'Arial'\n    DefFontSize = 10\n    BorderStyle = htFocused\n");
  obj("TFileListBox", win + "    Mask = '*.txt'\n");
  obj("TDirectoryListBox", win);
  obj("TDriveComboBox", win);
  obj("TFilterComboBox", win + "    Filter = 'Text files (*.txt)|*.txt|All files (*.*)|*.*'\n");
  obj("TPTShellTree", win + "    AutoExpand = True\n");
  obj("TPTShellList", win + "    ViewStyle = vsReport\n");
  obj("TPTShellCombo", win);
  obj("TFlashFrame", win + "    BevelOuter = bvNone\n");
  obj("TRzFormShape", "    Align = alClient\n");
  obj("TRzBmpButton", win + "    Caption = 'Bmp'\n");
  // Non-visual, so it has no position properties.
  body += "  object glass: TVistaGlass\n    GlassEnabled = True\n    GlassTop = 40\n    SheetofGlass = False\n  end\n";
  std::string why;
  TPoolTemplate* page = LoadText("7", Dfm("AllKinds", body), &why);
  ASSERT_NE(page, nullptr);
  // An empty reason means no unknown class or property was met.
  EXPECT_EQ(why, "");
  // Every one of the 39 kinds is there under its own class (or its alias).
  std::set<std::string> classes;
  // Class name of every component the page owns.
  for (int i = 0; i < page->ComponentCount(); ++i) classes.insert(page->Components(i)->ClassName());
  for (const std::string& kind : engine::dialogs::PageControlKinds()) {
    // The two Rz names are registered as aliases of the standard check box and radio button, so
    // they appear under those classes.
    const std::string cls = kind == "TRzCheckBox" ? "TCheckBox" : kind == "TRzRadioButton" ? "TRadioButton" : kind;
    EXPECT_TRUE(classes.count(cls)) << kind;
  }
  EXPECT_EQ(page->Hint(), "p7.dfm");
  // The check itself fails on a property no kind publishes.
  LoadText("8", Dfm("Bad", "  object e: TEdit\n    Colour = 3\n  end\n"), &why);
  EXPECT_NE(why.find("Colour"), std::string::npos) << why;
}

TEST_F(PagesTest, SamplePagesBuildWithoutProblems) {
  // Every sample page in turn; PageCount counts all six.
  for (const char* name : {"welcome", "license", "folder", "components", "progress", "finish"}) Load(name, name);
  EXPECT_EQ(host_->PageCount(), 6);
  // The licence page comes with three parsed rules.
  EXPECT_EQ(host_->Find("license")->rules.size(), 3u);
  host_->Show("welcome", "welcome", false);
  auto* back = Ctl<ui::TControl>(host_->Find("welcome"), "btnBack");
  // Welcome's Back is disabled both on the component and on its widget.
  EXPECT_FALSE(back->Enabled());
  EXPECT_FALSE(back->Widget()->isEnabled());
}

TEST_F(PagesTest, MissingOrDamagedPageIsReportedNeverACrash) {
  std::string why;
  // A missing file is reported as "missing"; text that cannot be read as a form (unterminated
  // string, empty, binary bytes, unclosed objects) as "damaged".
  EXPECT_FALSE(host_->Load("1", (support_ / "nothere.dfm").string(), &why));
  EXPECT_NE(why.find("missing"), std::string::npos);
  for (const char* text : {"object X: TForm\n  Caption = 'unterminated\n", "", "\x01\x02\x03",
                           "object A: TForm\n  object B: TEdit\n"}) {
    std::ofstream(support_ / "bad.dfm", std::ios::binary) << text;
    EXPECT_FALSE(host_->Load("2", (support_ / "bad.dfm").string(), &why)) << text;
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  }
  // A page that was not built answers as Cancel would.
  EXPECT_EQ(host_->Show("2", "bad", true).code, engine::kPageCancel);
  // Checked without building (a silent run's start-up): the same answers;
  // a checked page whose text is gone when it is first needed is not built.
  EXPECT_FALSE(host_->Defer("4", (support_ / "nothere.dfm").string(), &why));
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
  EXPECT_FALSE(host_->Defer("4", (support_ / "bad.dfm").string(), &why));
  EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  EXPECT_EQ(host_->Show("4", "bad", true).code, engine::kPageCancel);
  // A checked page whose file is removed before first use: Find returns null, Show answers Cancel
  // and the trace says the page could not be built.
  fs::copy_file(support_ / "welcome.dfm", support_ / "gone.dfm");
  EXPECT_TRUE(host_->Defer("5", (support_ / "gone.dfm").string(), &why)) << why;
  fs::remove(support_ / "gone.dfm");
  EXPECT_EQ(host_->Find("5"), nullptr);
  EXPECT_EQ(host_->Show("5", "gone", true).code, engine::kPageCancel);
  EXPECT_NE(std::find_if(trace_.begin(), trace_.end(),
                         [](const std::string& l) { return l.find("page 5 could not be built") != std::string::npos; }),
            trace_.end());
  // A rule file with junk lines: the page builds, the lines are traced.
  std::ofstream(support_ / "welcome.dfm.qelf", std::ios::binary) << "IF (x\r\n\r\nIF (a.B = 1)  THEN  c.D := 2;\r\n";
  Load("3", "welcome");
  EXPECT_EQ(host_->Find("3")->rules.size(), 1u);
  EXPECT_NE(std::find_if(trace_.begin(), trace_.end(),
                         [](const std::string& l) { return l.find("rule line 1 skipped") != std::string::npos; }),
            trace_.end());
}

// --- preparation and write-back ---------------------------------------------------------------

const char* kBindingPage =
    "  object edName: TEdit\n    Left = 8\n    Top = 8\n    Width = 120\n    Height = 21\n    Hint = '$USERNAME$'\n"
    "    TabOrder = 0\n    MaxLength = 3\n  end\n"
    "  object edNext: TEdit\n    Left = 8\n    Top = 32\n    Width = 120\n    Height = 21\n    TabOrder = 1\n  end\n"
    "  object edTarget: TEdit\n    Left = 140\n    Top = 8\n    Width = 200\n    Height = 21\n    Tag = 2\n    TabOrder = 2\n  end\n"
    "  object edMenu: TEdit\n    Left = 140\n    Top = 32\n    Width = 200\n    Height = 21\n    Tag = 1\n    TabOrder = 3\n  end\n"
    "  object memNotes: TMemo\n    Left = 8\n    Top = 60\n    Width = 120\n    Height = 40\n    Hint = 'NOTES'\n    TabOrder = 4\n  end\n"
    "  object cbFlag: TRzCheckBox\n    Left = 8\n    Top = 104\n    Width = 120\n    Height = 17\n    Hint = 'FLAG'\n"
    "    Caption = 'Flag of $TITLE$'\n    TabOrder = 5\n  end\n"
    "  object rbOne: TRzRadioButton\n    Left = 8\n    Top = 124\n    Width = 60\n    Height = 17\n    Hint = 'R1'\n    TabOrder = 6\n  end\n"
    "  object rbTwo: TRzRadioButton\n    Left = 70\n    Top = 124\n    Width = 60\n    Height = 17\n    Hint = 'R2'\n    TabOrder = 7\n  end\n"
    "  object lbPick: TListBox\n    Left = 140\n    Top = 60\n    Width = 80\n    Height = 60\n    Hint = 'PICK'\n    MultiSelect = True\n"
    "    Items.Strings = (\n      'alpha'\n      '$EMPTY$'\n      'beta'\n      'gamma')\n    TabOrder = 8\n  end\n"
    "  object clbChecks: TCheckListBox\n    Left = 230\n    Top = 60\n    Width = 80\n    Height = 60\n    Hint = 'CHECKS'\n"
    "    Items.Strings = (\n      'x'\n      'y'\n      'z')\n    TabOrder = 9\n  end\n"
    "  object cmbColour: TComboBox\n    Left = 8\n    Top = 150\n    Width = 100\n    Height = 21\n    Hint = 'COLOUR'\n"
    "    Style = csDropDownList\n    Items.Strings = (\n      'Red'\n      'Green')\n    TabOrder = 10\n  end\n"
    "  object tbLevel: TTrackBar\n    Left = 120\n    Top = 150\n    Width = 100\n    Height = 30\n    Hint = 'LEVEL'\n"
    "    Max = 10\n    TabOrder = 11\n  end\n"
    "  object pbDone: TProgressBar\n    Left = 230\n    Top = 150\n    Width = 100\n    Height = 16\n    Tag = 1\n    TabOrder = 12\n  end\n"
    "  object lblTitle: TLabel\n    Left = 8\n    Top = 190\n    Width = 200\n    Height = 13\n    Caption = '$TITLE$ $VERSION$'\n  end\n"
    "  object meCode: TMaskEdit\n    Left = 230\n    Top = 190\n    Width = 60\n    Height = 21\n    Hint = 'CODE'\n    TabOrder = 13\n  end\n";

TEST_F(PagesTest, PreparationOfEveryBoundKind) {
  fs::create_directories(machine::Machine::Current().ToHost("C:\\Program Files"));
  // The memo shows the double backslash as one and $NEWLINE$ as CRLF, as expected below.
  vars_.Define("NOTES", "line 1$NEWLINE$C:\\\\dir", "t");
  // "-1" reads as checked.
  vars_.Define("FLAG", "-1", "t");
  vars_.Define("R2", "TRUE", "t");
  vars_.Define("PICK", "beta$NEWLINE$gamma", "t");
  vars_.Define("CHECKS", "x$NEWLINE$z", "t");
  // Matched against the items ignoring case: "green" selects "Green", index 1.
  vars_.Define("COLOUR", "green", "t");
  vars_.Define("LEVEL", "7", "t");
  // 250 shows as 100 on the Tag 1 progress bar.
  vars_.Define("PROGRESS", "250", "t");
  // Empty, so the "$EMPTY$" item expands to nothing and is dropped; "beta" and "gamma" then sit at
  // indices 1 and 2.
  vars_.Define("EMPTY", "", "t");
  TPoolTemplate* page = LoadText("1", Dfm("Binding", kBindingPage));
  ASSERT_NE(page, nullptr);
  // Showing prepares every bound control from the variables.
  host_->Show("1", "binding", false);
  struct Expect { const char* control; const char* prop; std::string value; };
  // edTarget (Tag 2) shows TARGETDIR; captions are expanded; of the two radios only rbTwo, bound
  // to R2 = TRUE, is checked.
  const Expect expects[] = {
      {"edName", "Text", "Ada"},  // "$USERNAME$" reads USERNAME
      {"edTarget", "Text", "C:\\Program Files\\Ferrix\\Wattline\\"},
      {"edMenu", "Text", "Wattline"},
      {"memNotes", "Text", "line 1\r\nC:\\dir"},
      {"cbFlag", "Checked", "True"},
      {"cbFlag", "Caption", "Flag of Wattline"},
      {"rbOne", "Checked", "False"},
      {"rbTwo", "Checked", "True"},
      {"cmbColour", "ItemIndex", "1"},
      {"tbLevel", "Position", "7"},
      {"pbDone", "Position", "100"},
      {"lblTitle", "Caption", "Wattline 4.0"},
  };
  for (const Expect& e : expects)
    EXPECT_EQ(page->FindComponent(e.control)->GetPropText(e.prop), e.value) << e.control << "." << e.prop;
  auto* lb = Ctl<ui::TListBox>(page, "lbPick");
  EXPECT_EQ(lb->Items().Count(), 3);  // the item empty after expansion is gone
  EXPECT_FALSE(lb->Selected(0));
  EXPECT_TRUE(lb->Selected(1) && lb->Selected(2));
  auto* cl = Ctl<ui::TCheckListBox>(page, "clbChecks");
  EXPECT_TRUE(cl->Checked(0) && !cl->Checked(1) && cl->Checked(2));
  // Nothing the engine filled in was written back.
  EXPECT_FALSE(vars_.Exists("R1"));
  // Neither CODE, bound to the untouched mask edit, nor R1, the radio cleared when its partner was
  // checked, was defined.
  EXPECT_FALSE(vars_.Exists("CODE"));
}

// No binding variables are predefined beyond the fixture's, so each step's result comes only from
// its own action.
TEST_F(PagesTest, UserChangesAreWrittenBack) {
  vars_.Define("EMPTY", "", "t");
  TPoolTemplate* page = LoadText("1", Dfm("Binding", kBindingPage));
  host_->Show("1", "binding", false);
  struct Step { const char* what; std::function<void()> act; const char* var; std::string value; };
  // Steps run in order and each variable is read right after its action, so the "radio partner"
  // step sees what the radio click did.
  const Step steps[] = {
      {"edit typed", [&] { auto* e = Ctl<ui::TEdit>(page, "edName"); e->SetText(""); QTest::keyClicks(e->Widget(), "Bo"); },
       "USERNAME", "Bo"},
      {"memo typed", [&] {
         // A Return in the memo is written back as $NEWLINE$.
         QWidget* w = Ctl<ui::TMemo>(page, "memNotes")->Widget();
         QTest::keyClicks(w, "a");
         QTest::keyClick(w, Qt::Key_Return);
         QTest::keyClicks(w, "b");
       }, "NOTES",
       "a$NEWLINE$b"},
      {"check box clicked", [&] { static_cast<QAbstractButton*>(Ctl<ui::TControl>(page, "cbFlag")->Widget())->click(); },
       "FLAG", "TRUE"},
      {"radio clicked", [&] { static_cast<QAbstractButton*>(Ctl<ui::TControl>(page, "rbOne")->Widget())->click(); }, "R2",
       "FALSE"},
      {"radio partner", [] {}, "R1", "TRUE"},
      {"two list items", [&] {
         // The selection of items 0 and 2 is written back as their texts joined by $NEWLINE$.
         auto* l = static_cast<QListWidget*>(Ctl<ui::TListBox>(page, "lbPick")->Widget());
         l->clearSelection();
         l->item(0)->setSelected(true);
         l->item(2)->setSelected(true);
       }, "PICK", "alpha$NEWLINE$gamma"},
      {"check list item", [&] {
         auto* l = static_cast<QListWidget*>(Ctl<ui::TCheckListBox>(page, "clbChecks")->Widget());
         // CHECKS is undefined in this test, so no item starts checked and only "y" is written.
         l->item(1)->setCheckState(Qt::Checked);
       }, "CHECKS", "y"},
      {"combo chosen", [&] {
         auto* b = static_cast<QComboBox*>(Ctl<ui::TComboBox>(page, "cmbColour")->Widget());
         // setCurrentIndex does not raise Qt's activated signal, which only a user's choice emits,
         // so the test emits it itself.
         b->setCurrentIndex(0);
         emit b->activated(0);
       }, "COLOUR", "Red"},
      {"track bar moved", [&] { Ctl<ui::TTrackBar>(page, "tbLevel")->SetPosition(4); }, "LEVEL", "4"},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(Var(s.var), s.value) << s.what;
  }
}

TEST_F(PagesTest, FullEditMovesTheFocusOn) {
  TPoolTemplate* page = LoadText("1", Dfm("Binding", kBindingPage));
  host_->Show("1", "binding", false);
  auto* e = Ctl<ui::TEdit>(page, "edName");
  e->SetText("");
  e->SetFocus();
  // MaxLength is 3: the third character fills edName and the focus moves to edNext, next in tab
  // order.
  QTest::keyClicks(e->Widget(), "abc");
  EXPECT_TRUE(Ctl<ui::TEdit>(page, "edNext")->Focused());
}

TEST_F(PagesTest, CaptionsAreExpandedAgainAtEachShowAndPagesKeepTheirOwnState) {
  // The same text is built twice under different keys, so each key has its own TPoolTemplate.
  const std::string text = Dfm("Same", "  object lbl: TLabel\n    Caption = 'Hello $USERNAME$'\n  end\n"
                                       "  object ed: TEdit\n    Left = 8\n    Top = 30\n    Width = 100\n    Height = 21\n  end\n");
  TPoolTemplate* a = LoadText("1", text);
  std::ofstream(support_ / "p2.dfm", std::ios::binary) << text;
  host_->Load("2", (support_ / "p2.dfm").string());
  TPoolTemplate* b = host_->Find("2");
  // Captions are expanded from the form text at every Show, not once at load.
  host_->Show("1", "same", false);
  EXPECT_EQ(Ctl<ui::TLabel>(a, "lbl")->Caption(), "Hello Ada");
  Ctl<ui::TEdit>(a, "ed")->SetText("only on one");
  // USERNAME changes between the two Shows.
  vars_.Set("USERNAME", "Bea", "t");
  host_->Show("2", "same", false);
  EXPECT_FALSE(a->Widget()->isVisible());  // showing one page hides the other
  EXPECT_EQ(Ctl<ui::TLabel>(b, "lbl")->Caption(), "Hello Bea");
  // Edit text belongs to each page: b's edit stays empty while a keeps what was typed.
  EXPECT_EQ(Ctl<ui::TEdit>(b, "ed")->GetText(), "");
  EXPECT_EQ(Ctl<ui::TEdit>(a, "ed")->GetText(), "only on one");
  host_->Show("1", "same", false);
  // Showing a again re-expands its caption with the new value.
  EXPECT_EQ(Ctl<ui::TLabel>(a, "lbl")->Caption(), "Hello Bea");
}

TEST_F(PagesTest, TranslatedTemplatesWhileALanguageIsActive) {
  // Keys are the page's file name and the control name joined by a dot.
  host_->SetCaptionTranslator([](const std::string& key) -> std::optional<std::string> {
    if (key == "p1.dfm.lbl") return std::string("Hallo $USERNAME$");
    return std::nullopt;
  });
  // A LANGUAGE value is set before the page is built.
  vars_.Define("LANGUAGE", "German", "t");
  TPoolTemplate* page = LoadText("1", Dfm("T", "  object lbl: TLabel\n    Caption = 'Hello $USERNAME$'\n  end\n"
                                               "  object other: TLabel\n    Caption = 'Kept'\n  end\n"));
  host_->Show("1", "t", false);
  // The translation is expanded like form text; a control without one keeps its own caption.
  EXPECT_EQ(Ctl<ui::TLabel>(page, "lbl")->Caption(), "Hallo Ada");
  EXPECT_EQ(Ctl<ui::TLabel>(page, "other")->Caption(), "Kept");
}

TEST_F(PagesTest, PlacementAndRefusedClose) {
  TPoolTemplate* a = LoadText("1", Dfm("A", "", 400, 300));
  TPoolTemplate* b = LoadText("2", Dfm("B", "", 400, 300));
  TPoolTemplate* c = LoadText("3", Dfm("C", "", 500, 200));
  host_->Show("1", "a", false);
  a->Widget()->move(17, 23);  // the user moves it
  // Hiding keeps the page where the user put it; that position is what the next page of equal
  // client size reuses.
  host_->Hide();
  host_->Show("2", "b", false);
  EXPECT_EQ(b->Widget()->pos(), QPoint(17, 23));  // same size: same place
  host_->Show("3", "c", false);
  EXPECT_NE(c->Widget()->pos(), QPoint(17, 23));  // another size: centred
  // Alt+F4 or the title bar's close leaves the page on screen.
  c->Close();
  // The close request is processed, yet the page stays on screen.
  ui::ProcessMessages();
  EXPECT_TRUE(c->Widget()->isVisible());
}

// Choosing a folder outside the target puts the target's missing tail below it.
TEST_F(PagesTest, BrowsedFolderGoesToTheTargetEdit) {
  machine::Machine& m = machine::Machine::Current();
  fs::create_directories(m.ToHost("C:\\Program Files"));
  // Program Files exists, the target's lower folders do not, and C:\Data exists to be chosen.
  fs::create_directories(m.ToHost("C:\\Data"));
  TPoolTemplate* page = Load("4", "folder");
  std::string chosen;
  // The hook records the dialog's initial folder and answers with the host path of C:\Data.
  ui::SetFileDialogHook([&](const ui::TFileDialogRequest& r, std::vector<std::string>& out) {
    chosen = r.InitialDir;
    out = {m.ToHost("C:\\Data")};
    return true;
  });
  host_->Show("4", "folder", false);
  // Before browsing the edit shows TARGETDIR unchanged.
  EXPECT_EQ(Ctl<ui::TEdit>(page, "edtTarget")->GetText(), "C:\\Program Files\\Ferrix\\Wattline\\");
  QTest::mouseClick(Ctl<ui::TControl>(page, "btnBrowse")->Widget(), Qt::LeftButton);
  EXPECT_EQ(fs::path(chosen), fs::path(m.ToHost("C:\\Program Files")));  // the nearest existing folder
  // The chosen folder gets the target's tail below its nearest existing folder (two levels here),
  // and TARGETDIR follows the edit.
  EXPECT_EQ(Ctl<ui::TEdit>(page, "edtTarget")->GetText(), "C:\\Data\\Ferrix\\Wattline\\");
  EXPECT_EQ(Var("TARGETDIR"), "C:\\Data\\Ferrix\\Wattline\\");
}

// --- navigation through the real interpreter -----------------------------------------------------

class WizardTest : public PagesTest {
 protected:
  // Runs the script; each page shown takes the next action (one per timer
  // tick while a modal page waits).
  void RunWizard(const std::string& readable, std::vector<std::function<void(TPoolTemplate&)>> actions,
                 const scripttest::Meta& meta = {}) {
    // Compiled from the readable form, with meta supplying sizes or plug-in names.
    script_ = engine::ParseScriptText(scripttest::Compile(readable, meta));
    // The engine data folder and placeholder database the session names must exist.
    fs::create_directories(root_ + "/engine/data");
    std::ofstream(support_ / "setup.msi") << "db";
    session_.engineFolder = Win(root_ + "/engine/");
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = machine::Machine::Current().TempPath();
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.dataFolder = session_.engineFolder + "data\\";
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    // Each Display Dialog's page is keyed by its command index and named by its parameter 1;
    // defer_ swaps building for Defer's check.
    for (int i = 0; i < script_.Count(); ++i) {
      if (script_.Name(i) != "Display Dialog") continue;
      if (!defer_) {
        Load(std::to_string(i), script_.Param(i, 1));
        continue;
      }
      std::string why;
      EXPECT_TRUE(host_->Defer(std::to_string(i), (support_ / (script_.Param(i, 1) + ".dfm")).string(), &why)) << why;
    }
    // The host is attached to the interpreter's variables, not the fixture's vars_, so IVar reads
    // what pages write back.
    host_->Attach(interp_->variables(), session_, script_);
    interp_->SetPageHost(host_.get());
    engine::dialogs::InstallDialogFamilies(*interp_, session_, host_.get());
    std::size_t next = 0;
    QTimer driver;
    driver.setInterval(20);
    // Fires while Run waits inside a page; acts only when a page is current and waiting
    // (pendingResult -1) and actions remain, one action per tick.
    QObject::connect(&driver, &QTimer::timeout, [&] {
      TPoolTemplate* page = host_->Current();
      if (!page || page->pendingResult != -1 || next >= actions.size()) return;
      visited_.push_back(page->Hint());
      actions[next++](*page);
    });
    driver.start();
    // Run returns only when the script ends, so every page action happens in timer ticks during
    // it.
    interp_->Run();
    driver.stop();
    EXPECT_EQ(interp_->LastRuntimeError(), "");
    // Every action must have been used.
    EXPECT_EQ(next, actions.size());
  }
  std::string IVar(const char* n) { return interp_->variables().Get(n); }
  // An ASSERT inside the lambda ends only that action.
  static std::function<void(TPoolTemplate&)> Click(const char* name) {
    return [name](TPoolTemplate& p) {
      auto* c = dynamic_cast<ui::TControl*>(p.FindComponent(name));
      ASSERT_NE(c, nullptr) << name;
      QTest::mouseClick(c->Widget(), Qt::LeftButton);
    };
  }
  std::unique_ptr<engine::Interpreter> interp_;
  std::vector<std::string> visited_;
  bool defer_ = false;  // pages checked at start-up, built when needed (a silent run)
};

// Three pages in a wizard loop; AFTER takes the last page result once the loop ends.
const char* kWizard =
    "Set Variable: TARGETDIR | C:\\Program Files\\Ferrix\\Wattline\n"
    "Wizard Loop\n"
    "Display Dialog: welcome | WIZ | TRUE\n"
    "Display Dialog: folder | WIZ | TRUE\n"
    "Display Dialog: finish | WIZ | TRUE\n"
    "End\n"
    "Set Variable: AFTER | $WIZ$\n";

TEST_F(WizardTest, TypedFolderReachesTheScriptThroughBackAndNext) {
  // Trace: welcome Next; folder: type D:\Watt, then Back; welcome Next; folder Next; finish: tick
  // cbLaunch, then Next, ending the loop.
  RunWizard(kWizard, {Click("btnNext"),
                      [](TPoolTemplate& p) {
                        auto* e = dynamic_cast<ui::TEdit*>(p.FindComponent("edtTarget"));
                        e->SetText("");
                        QTest::keyClicks(e->Widget(), "D:\\Watt");
                        QTest::mouseClick(dynamic_cast<ui::TControl*>(p.FindComponent("btnBack"))->Widget(),
                                          Qt::LeftButton);
                      },
                      Click("btnNext"), Click("btnNext"),
                      [](TPoolTemplate& p) {
                        dynamic_cast<ui::TCheckBox*>(p.FindComponent("cbLaunch"))->SetChecked(true);
                        QTest::mouseClick(dynamic_cast<ui::TControl*>(p.FindComponent("btnNext"))->Widget(),
                                          Qt::LeftButton);
                      }});
  EXPECT_EQ(visited_, (std::vector<std::string>{"welcome.dfm", "folder.dfm", "welcome.dfm", "folder.dfm", "finish.dfm"}));
  // The typed folder survives the Back and reaches TARGETDIR.
  EXPECT_EQ(IVar("TARGETDIR"), "D:\\Watt");
  // cbLaunch writes LAUNCHPRODUCT.
  EXPECT_EQ(IVar("LAUNCHPRODUCT"), "TRUE");
  EXPECT_EQ(IVar("AFTER"), "NEXT");
}

// A silent run builds no page for its silent Shows, which answer Next as
// before; once the script leaves silent mode, the page it shows is built
// then and waits for the user as ever.
TEST_F(WizardTest, SilentRunBuildsOnlyThePagesItShows) {
  // Pages are only checked at start-up, and the run is silent.
  defer_ = true;
  session_.silent = true;
  std::vector<bool> built;  // each page's state while the last one is on screen
  // After the loop, SILENT FALSE and a fourth Display Dialog, the only one that waits for a user.
  RunWizard(std::string(kWizard) + "Set Variable: SILENT | FALSE\nDisplay Dialog: folder | LAST | TRUE\n",
            {[&](TPoolTemplate& p) {
              // Deferred pages count in PageCount although only the last is built.
              EXPECT_EQ(host_->PageCount(), 4);
              for (int i = 0; i < script_.Count(); ++i)
                if (script_.Name(i) == "Display Dialog") built.push_back(host_->Built(std::to_string(i)));
              Click("btnNext")(p);
            }});
  EXPECT_EQ(IVar("AFTER"), "NEXT");
  EXPECT_EQ(IVar("LAST"), "NEXT");
  EXPECT_EQ(visited_, (std::vector<std::string>{"folder.dfm"}));
  // The three silent Shows built nothing.
  EXPECT_EQ(built, (std::vector<bool>{false, false, false, true}));
}

TEST_F(WizardTest, CancelAsksAndNoChangesNothing) {
  // First Cancel answered No, the second Yes.
  answers_ = {machine::IDNO, machine::IDYES};
  RunWizard(kWizard, {Click("btnNext"), Click("btnCancel"), Click("btnCancel")});
  // No keeps the folder page up, so it is visited again.
  EXPECT_EQ(visited_, (std::vector<std::string>{"welcome.dfm", "folder.dfm", "folder.dfm"}));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_NE(boxes_[0].find("Are you sure you want to cancel?"), std::string::npos);
  EXPECT_EQ(IVar("AFTER"), "CANCEL");
  EXPECT_EQ(IVar("ABORT"), "TRUE");  // published before the next command
}

// "System Tray" and "MessageBalloon" through the interpreter: the balloon's
// icon and time-out must be integers, or the script ends with the error.
TEST_F(WizardTest, TrayCommandsAndBalloonParameters) {
  // The progress page is shown without waiting, which gives NOTMODAL in R.
  RunWizard("Display Dialog: progress | R | FALSE\n"
            "System Tray: TRUE | FALSE | FALSE | FALSE\n"
            "MessageBalloon: Wattline | Installing Wattline | 1 | 5\n"
            "System Tray: FALSE | FALSE | FALSE | TRUE\n"
            "Hide Dialog\n",
            {});
  // Balloon title and text are joined with a newline.
  EXPECT_EQ(host_->LastBalloon(), "Wattline\nInstalling Wattline");
  EXPECT_EQ(IVar("R"), "NOTMODAL");
  interp_.reset();
  // A fresh script whose balloon icon is 'x': the command ends the run with the integer error.
  script_ = engine::ParseScriptText(scripttest::Compile("MessageBalloon: a | b | x | 10\n"));
  interp_ = std::make_unique<engine::Interpreter>(script_, session_);
  engine::dialogs::InstallDialogFamilies(*interp_, session_, host_.get());
  interp_->SetPageHost(host_.get());
  interp_->Run();
  EXPECT_NE(interp_->LastRuntimeError().find("'x' is not a valid integer value"), std::string::npos)
      << interp_->LastRuntimeError();
}

// A plug-in runs on its worker while a page is on screen: the page shows
// the busy cursor and refuses Next, Back and a custom result (the script is
// not waiting for them), Cancel still asks and, confirmed, ends the
// plug-in's run through its progress callback; afterwards the page is
// itself again.
TEST_F(WizardTest, BusyPageRefusesNavigationButTakesCancel) {
  // Needs the plug-in helper and the plug-in folder from the test environment.
  const char* dir = std::getenv("TEST_PLUGIN_DIR");
  ASSERT_TRUE(dir && std::getenv("SETUPENGINE_PLUGIN_HOST")) << "run through ctest (plug-in helper and plug-ins)";
  fs::copy_file(std::string(dir) + "/spin.so", support_ / "plug.so");
  // Busy page buttons: Next Tag 1, Back 2, Cancel 3, the other 5.
  std::ofstream(support_ / "busy.dfm") << Dfm("Busy",
                                              "  object btnBack: TButton\n    Tag = 2\n  end\n"
                                              "  object btnNext: TButton\n    Tag = 1\n  end\n"
                                              "  object btnOther: TButton\n    Tag = 5\n  end\n"
                                              "  object btnCancel: TButton\n    Tag = 3\n  end\n");
  scripttest::Meta meta;
  meta.plugins = {"Run Plug"};
  // The single confirmation box is answered Yes.
  answers_ = {machine::IDYES};
  bool busyCursor = false;
  std::vector<std::string> accepted;
  TPoolTemplate* shown = nullptr;
  bool cursorAfter = true, nextAfter = false;
  // Acts once the plug-in reports from its worker; then on the page shown
  // after it, a modal one whose Next is taken again.
  int step = 0;
  QTimer driver;
  driver.setInterval(20);
  // Its own driver does all the clicking, since RunWizard gets no actions; steps advance while
  // ZEKO_thProgressText reads "spinning", the plug-in's report from its worker.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    TPoolTemplate* p = host_->Current();
    if (!p || !interp_) return;
    const bool spinning = interp_->variables().Get("ZEKO_thProgressText") == "spinning";
    if (step == 0 && spinning) {
      shown = p;
      // The busy cursor must be set on the page's own widget (WA_SetCursor) while the host reports
      // busy.
      busyCursor = host_->Busy() && p->Widget()->testAttribute(Qt::WA_SetCursor) && p->Widget()->cursor().shape() == Qt::BusyCursor;
      // Each navigation click must leave pendingResult at -1; it is reset anyway so an accepted
      // click cannot end the page.
      for (const char* name : {"btnNext", "btnBack", "btnOther"}) {
        Click(name)(*p);
        if (p->pendingResult != -1) accepted.push_back(name);
        p->pendingResult = -1;
      }
      ++step;
    } else if (step == 1 && spinning) {
      // Cancel still asks and, answered Yes, reaches the plug-in.
      Click("btnCancel")(*p);
      ++step;
    } else if (step == 2 && p != shown && p->pendingResult == -1) {
      // The first page's cursor is checked once the plug-in run has ended.
      cursorAfter = shown->Widget()->cursor().shape() == Qt::BusyCursor;
      Click("btnNext")(*p);
      nextAfter = p->pendingResult == engine::kPageNext;
      ++step;
    }
  });
  driver.start();
  RunWizard("Display Dialog: busy | R | FALSE\n"
            "Run Plug: x | plugins\\plug.so\n"
            "Set Variable: AFTER | $SPUN$\n"
            "Display Dialog: busy | R | TRUE\n",
            {}, meta);
  driver.stop();
  EXPECT_TRUE(busyCursor);
  EXPECT_EQ(accepted, std::vector<std::string>{});
  EXPECT_EQ(IVar("AFTER"), "yes");  // the plug-in saw the cancel and answered
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("Are you sure you want to cancel?"), std::string::npos);
  EXPECT_FALSE(host_->Busy());
  // All three steps happened.
  EXPECT_EQ(step, 3);
  EXPECT_FALSE(cursorAfter);  // the busy cursor is gone once the plug-in ended
  EXPECT_TRUE(nextAfter);
  EXPECT_EQ(IVar("R"), "NEXT");
  // One "refused" trace per refused navigation button.
  EXPECT_EQ(std::count_if(trace_.begin(), trace_.end(),
                          [](const std::string& l) { return l.find("refused") != std::string::npos; }),
            3);
}

// --- progress -------------------------------------------------------------------------------------

// A worker publishes as fast as it can through the variables; the page
// shows it within a tick, scales totals past 31 bits, and a confirmed Cancel
// reaches the worker as ZEKO_thCancelled.
TEST_F(PagesTest, ProgressPageFedByAWorkerWithCancel) {
  TPoolTemplate* page = Load("5", "progress");
  host_->Show("5", "progress", false);
  std::atomic<bool> stop{false};
  std::atomic<long long> published{0};
  // 2^32, more than 31 bits.
  vars_.Put("ZEKO_thMax", "4294967296");
  // Writes as fast as it can in steps of 4096, capped at 2^32, until the cancel arrives or stop is
  // set.
  std::thread worker([&] {
    long long p = 0;
    while (!stop && vars_.Get("ZEKO_thCancelled") != "TRUE") {
      p = std::min<long long>(p + 4096, 4294967296LL);
      vars_.Put("ZEKO_thProgress", std::to_string(p));
      vars_.Put("ZEKO_thProgressText", "Copying file " + std::to_string(p / 4096));
      ++published;
    }
  });
  auto* bar = Ctl<ui::TProgressBar>(page, "pbProgress");
  // The page timer ticks once a second; give a loaded machine some slack.
  (void)QTest::qWaitFor([&] { return bar->Position() > 0; }, 4000);
  EXPECT_EQ(bar->Max(), 4194304);  // 4294967296 / 1024
  EXPECT_GT(bar->Position(), 0);
  EXPECT_NE(Ctl<ui::TStaticText>(page, "stStatus")->Caption().find("Copying file"), std::string::npos);
  answers_ = {machine::IDYES};
  auto* cancel = Ctl<ui::TControl>(page, "btnCancel");
  // The queued answer confirms the cancel.
  QTest::mouseClick(cancel->Widget(), Qt::LeftButton);
  // A confirmed cancel disables the button and the host records the request.
  EXPECT_FALSE(cancel->Enabled());
  EXPECT_TRUE(host_->CancelRequested());
  const auto t0 = std::chrono::steady_clock::now();
  // Events are processed while waiting, so the page can publish ZEKO_thCancelled.
  while (vars_.Get("ZEKO_thCancelled") != "TRUE" && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
    QTest::qWait(50);
  EXPECT_EQ(vars_.Get("ZEKO_thCancelled"), "TRUE");
  // stop lets the worker end even if the cancel never arrived.
  stop = true;
  worker.join();
  // More than 1000 writes show the page never held the worker up.
  EXPECT_GT(published.load(), 1000);
}

// A tree whose nodes the form text holds: shown with every node's text
// expanded at each show, and the node the user selects goes to the Hint
// variable.
TEST_F(PagesTest, TreeNodesFromFormTextAreExpandedAndSelectable) {
  // Tree: "$TITLE$" with child "Help for $TITLE$", then "Drivers"; the other fields are passed as
  // they stand.
  const std::string bytes = ui::EncodeTreeItemsData(
      {{"$TITLE$", 0, 0, -1, -1, -1, true, {{"Help for $TITLE$", 1, 1, -1, -1, -1, true, {}}}},
       {"Drivers", 2, 2, -1, -1, -1, true, {}}});
  std::string hex;
  // Each byte becomes two upper-case hex digits, the form text's notation for binary property data
  // inside braces.
  for (unsigned char ch : bytes) hex += "0123456789ABCDEF"[ch >> 4], hex += "0123456789ABCDEF"[ch & 15];
  std::string why;
  TPoolTemplate* page = LoadText("1", Dfm("T", "  object tv: TTreeView\n    Left = 8\n    Top = 8\n    Width = 200\n"
                                               "    Height = 120\n    Hint = 'PICKED'\n    Items.Data = {" + hex +
                                               "}\n  end\n"),
                                 &why);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(why, "");
  auto* tv = Ctl<ui::TTreeView>(page, "tv");
  vars_.Define("PICKED", "", "t");
  host_->Show("1", "t", false);
  // Two top nodes, their texts expanded.
  ASSERT_EQ(tv->TopCount(), 2);
  tv->TopItem(0)->Expand(true);
  // The path joins the expanded texts with a backslash.
  EXPECT_EQ(tv->TopItem(0)->Item(0)->Path(), "Wattline\\Help for Wattline");
  auto* view = static_cast<QTreeWidget*>(tv->Widget());
  QRect r = view->visualItemRect(view->topLevelItem(1));
  // Clicking the second top node writes its text to PICKED, the tree's Hint variable.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(Var("PICKED"), "Drivers");
  QDir().mkpath(UI_TEST_OUTPUT_DIR);
  page->Widget()->grab().save(UI_TEST_OUTPUT_DIR "/page_tree_form_text.png");
  // A new TITLE and another Show re-expand the node texts.
  vars_.Set("TITLE", "Gridline", "t");
  host_->Show("1", "t", false);
  EXPECT_EQ(tv->TopItem(0)->Text(), "Gridline");
}

TEST_F(PagesTest, ProgressScalingAndPercentTable) {
  TPoolTemplate* page = Load("5", "progress");
  host_->Show("5", "progress", false);
  auto* bar = Ctl<ui::TProgressBar>(page, "pbProgress");
  struct Case { const char* max; const char* pos; int wantMax; int wantPos; };
  // 100 and 2147483647 fit an int and pass unchanged; 4294967296 shows as 4194304 with position
  // 1048576 / 1024 = 1024; 1125899906842624 (2^50) shows as 1073741824 (2^30), the position scaled
  // by the same 2^20.
  const Case cases[] = {{"100", "40", 100, 40},
                        {"2147483647", "1000", 2147483647, 1000},
                        {"4294967296", "1048576", 4194304, 1024},
                        {"1125899906842624", "1125899906842624", 1073741824, 1073741824}};
  for (const Case& c : cases) {
    vars_.Put("ZEKO_thMax", c.max);
    vars_.Put("ZEKO_thProgress", c.pos);
    // Each tick reads the progress variables into the bar.
    host_->Tick();
    EXPECT_EQ(bar->Max(), c.wantMax) << c.max;
    EXPECT_EQ(bar->Position(), c.wantPos) << c.max;
  }
  // MARQUEE switches the bar's style on the next tick.
  vars_.Put("PROGRESSMODE", "MARQUEE");
  host_->Tick();
  EXPECT_EQ(bar->Style(), ui::TProgressBarStyle::pbstMarquee);
  // The script's own PROGRESS on a page shown without waiting.
  vars_.Put("PROGRESSMODE", "");
  // With PROGRESSMODE cleared, UpdateProgress sets position and status directly.
  host_->UpdateProgress("Half way", 50);
  EXPECT_EQ(bar->Position(), 50);
  EXPECT_EQ(Ctl<ui::TStaticText>(page, "stStatus")->Caption(), "Half way");
}

// --- read to the end -------------------------------------------------------------------------------

TEST_F(PagesTest, LicenceMustBeReadToItsEnd) {
  TPoolTemplate* page = Load("2", "license");
  host_->Show("2", "license", false);
  auto* memo = Ctl<ui::TMemo>(page, "memLicense");
  // The memo holds the licence text.
  EXPECT_NE(memo->GetText().find("END-USER LICENSE"), std::string::npos);
  auto* accept = Ctl<ui::TControl>(page, "rbAccept");
  auto* next = Ctl<ui::TControl>(page, "btnNext");
  // Accept and Next stay disabled until the text is read.
  EXPECT_FALSE(accept->Enabled());
  EXPECT_FALSE(next->Enabled());
  auto* sb = static_cast<QPlainTextEdit*>(memo->Widget())->verticalScrollBar();
  // The text must be long enough to scroll.
  ASSERT_GT(sb->maximum(), 0);
  // Half way is not enough.
  sb->setValue(sb->maximum() / 2);
  EXPECT_FALSE(accept->Enabled());
  // At the bottom the accept button is enabled, and MaxLength then reads 2147483647.
  sb->setValue(sb->maximum());
  EXPECT_EQ(memo->MaxLength(), 2147483647);
  EXPECT_TRUE(accept->Enabled());
  // Accepting enables Next and sets LICENSEACCEPTED.
  QTest::mouseClick(accept->Widget(), Qt::LeftButton);
  EXPECT_TRUE(next->Enabled());
  EXPECT_EQ(Var("LICENSEACCEPTED"), "TRUE");
}

TEST_F(PagesTest, ShortReadOnlyTextCountsAsRead) {
  // One short line leaves no scroll range, so the licence counts as read when shown.
  std::ofstream(support_ / "license.txt", std::ios::binary | std::ios::trunc) << "Short.\r\n";
  TPoolTemplate* page = Load("2", "license");
  host_->Show("2", "license", false);
  EXPECT_EQ(Ctl<ui::TMemo>(page, "memLicense")->MaxLength(), 2147483647);
  EXPECT_TRUE(Ctl<ui::TControl>(page, "rbAccept")->Enabled());
}

// --- components on pages ----------------------------------------------------------------------------

TEST_F(PagesTest, ComponentTreeMenuChangesRequiredSpace) {
  // The list works on the session's tables, the script's sizes and the host's descriptions; sizes
  // assigned just after are what it sees.
  engine::dialogs::ComponentList comps(session_.components, script_.componentSizes, host_->Descriptions());
  script_.componentSizes = base::TStringList(std::vector<std::string>{"Program", "1000", "Program\\Help", "500", "Extras", "300",
                                                         "Hidden", "7"});
  // The reserved component is defined but never listed.
  comps.Define(engine::dialogs::kReservedComponent, true, "");
  comps.Define("Program", true, "The program$NEWLINE$itself");
  comps.Define("Program\\Help", false, "Help files");
  comps.Define("Extras", true, "");
  comps.Define("Hidden", true, "");
  comps.SetVisibility("Hidden", false);
  TPoolTemplate* page = Load("3", "components");
  host_->Show("3", "components", false);
  auto* tree = Ctl<ui::TTreeView>(page, "tvComponents");
  ASSERT_EQ(tree->TopCount(), 2);  // Program, Extras; the reserved and hidden ones are left out
  EXPECT_EQ(tree->TopItem(0)->Text(), "Program");
  EXPECT_EQ(tree->TopItem(0)->Item(0)->Text(), "Help");
  // The first item, Program, starts selected: its description with $NEWLINE$ as CRLF, and
  // SELECTEDFEATURE.
  EXPECT_EQ(Ctl<ui::TStaticText>(page, "stDescription")->Caption(), "The program\r\nitself");
  // 1000 + 300 + 7 = 1307 for Program, Extras and Hidden; a hidden component counts though not
  // listed, and Help is off.
  EXPECT_EQ(Ctl<ui::TStaticText>(page, "stTotal")->Caption(), "1,307 bytes");
  EXPECT_EQ(Var("SELECTEDFEATURE"), "Program");
  // A click on Program's icon, then "Entire feature will be installed".
  std::vector<std::string> entries;
  // The menu hook records the offered entries and picks index 1.
  host_->SetComponentMenuHook([&](const std::vector<std::string>& e) {
    entries = e;
    return 1;
  });
  auto* view = static_cast<QTreeWidget*>(tree->Widget());
  QRect r = view->visualItemRect(view->topLevelItem(0));
  // A click four pixels inside the item's left edge hits its icon, which opens the menu.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "Will be &installed on local hard drive");
  EXPECT_TRUE(comps.State("Program\\Help"));
  // Help is now selected: 1307 + 500 = 1807.
  EXPECT_EQ(Ctl<ui::TStaticText>(page, "stTotal")->Caption(), "1,807 bytes");
  // "Entire feature will be unavailable" on a locked component does nothing.
  comps.SetChoice("Program", false);
  // Index 2 on the locked Program changes nothing.
  host_->SetComponentMenuHook([](const std::vector<std::string>&) { return 2; });
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
  EXPECT_TRUE(comps.State("Program"));
  comps.SetChoice("Program", true);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
  // Unlocked, index 2 turns off Program and its child: 1807 - 1000 - 500 = 307.
  EXPECT_FALSE(comps.State("Program"));
  EXPECT_FALSE(comps.State("Program\\Help"));
  EXPECT_EQ(Ctl<ui::TStaticText>(page, "stTotal")->Caption(), "307 bytes");
}

// The check list switches a component and the ones below it, not every
// name that merely begins with the item's text.
TEST_F(PagesTest, ComponentCheckListMatchesWholeLevels) {
  engine::dialogs::ComponentList comps(session_.components, script_.componentSizes, host_->Descriptions());
  // Extras\Fonts is a child of Extras; ExtrasOld only shares its first letters.
  for (const char* n : {"Extras", "Extras\\Fonts", "ExtrasOld", "Core"}) comps.Define(n, false, "");
  // A Tag 1 check list is bound to the components.
  TPoolTemplate* page = LoadText("9", Dfm("List", "  object clb: TCheckListBox\n    Left = 8\n    Top = 8\n"
                                                 "    Width = 200\n    Height = 100\n    Tag = 1\n  end\n"));
  host_->Show("9", "list", false);
  auto* clb = Ctl<ui::TCheckListBox>(page, "clb");
  ASSERT_EQ(clb->Items().Count(), 3);  // top-level names only
  // Checking Extras switches it and Extras\Fonts, matching only at a backslash boundary.
  static_cast<QListWidget*>(clb->Widget())->item(0)->setCheckState(Qt::Checked);
  EXPECT_TRUE(comps.State("Extras"));
  EXPECT_TRUE(comps.State("Extras\\Fonts"));
  EXPECT_FALSE(comps.State("ExtrasOld"));
}

// --- tray --------------------------------------------------------------------------------------------

TEST_F(PagesTest, TrayWithoutATrayHostFallsBackToAnOrdinaryMinimise) {
  TPoolTemplate* page = Load("5", "progress");
  engine::PageResult r = host_->Show("5", "progress", false);
  // WINDOWHANDLE takes the window number Show returned.
  vars_.Put("WINDOWHANDLE", std::to_string(r.window));
  // Minimise into the tray.
  host_->SystemTray(true, false, false, false);
  ui::ProcessMessages();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_TRUE(page->Widget()->isVisible() || page->Widget()->isMinimized());  // still reachable
  }
  // The balloon is recorded whether or not a tray exists.
  host_->MessageBalloon("Wattline", "Installed", 0, 99);
  EXPECT_EQ(host_->LastBalloon(), "Wattline\nInstalled");
  // Restoring brings the page back on screen.
  host_->SystemTray(false, false, false, true);
  ui::ProcessMessages();
  EXPECT_TRUE(page->Widget()->isVisible());
}

// --- screenshots ---------------------------------------------------------------------------------------

TEST_F(PagesTest, ScreenshotsOfTheSamplePageSet) {
  machine::Machine& m = machine::Machine::Current();
  fs::create_directories(m.ToHost("C:\\Program Files"));
  engine::dialogs::ComponentList comps(session_.components, script_.componentSizes, host_->Descriptions());
  // Names and sizes alternate.
  script_.componentSizes = base::TStringList(std::vector<std::string>{"Wattline", "48234496", "Wattline\\Help", "5242880",
                                                         "Wattline\\Samples", "1048576", "Logger drivers", "262144"});
  comps.Define("Wattline", true, "The monitor program and its on-line graphs.");
  comps.Define("Wattline\\Help", true, "The user's guide.");
  comps.Define("Wattline\\Samples", false, "Sample databases to try the history view.");
  comps.Define("Logger drivers", true, "The serial port driver of the Kv90 logger.");
  const QString dir = QString(UI_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  for (const char* name : {"welcome", "license", "folder", "components", "progress", "finish"}) {
    TPoolTemplate* page = Load(name, name);
    // Progress values are set before Show and applied by a tick after it, so the shot shows them.
    if (std::string(name) == "progress") {
      vars_.Put("ZEKO_thProgressText", "Copying Wattline.exe");
      vars_.Put("ZEKO_thProgress", "62");
    }
    host_->Show(name, name, false);
    if (std::string(name) == "progress") host_->Tick();
    // The licence is scrolled and accepted so its shot shows the enabled state.
    if (std::string(name) == "license") {
      auto* sb = static_cast<QPlainTextEdit*>(Ctl<ui::TMemo>(page, "memLicense")->Widget())->verticalScrollBar();
      sb->setValue(sb->maximum());
      QTest::mouseClick(Ctl<ui::TControl>(page, "rbAccept")->Widget(), Qt::LeftButton);
    }
    ui::ProcessMessages();
    QPixmap shot = page->Widget()->grab();
    EXPECT_FALSE(shot.isNull());
    // Each page's image goes to the test output folder.
    EXPECT_TRUE(shot.save(dir + "/page_" + name + ".png")) << name;
  }
}

}  // namespace

namespace {

// --- HTML pane, rich text ------------------------------------------------------------------------

TEST(PageText, RtfReadsAsText) {
  // \par and \line give CRLF, \tab a tab, a \'hh escape comes out as UTF-8 and escaped braces as
  // plain ones; font and colour tables and \* groups are dropped; unclosed input keeps the text
  // before its trailing backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Hello\\par World}", "Hello\r\nWorld"},
      {"{\\rtf1 caf\\'e9 \\{x\\}\\tab y}", "caf\xC3\xA9 {x}\ty"},
      {"{\\rtf1{\\*\\generator Pad;}Text\\line more}", "Text\r\nmore"},
      {"{\\rtf1 unclosed \\", "unclosed "},
      {"", ""},
  };
  for (auto& [rtf, text] : cases) EXPECT_EQ(engine::dialogs::RtfToText(rtf), text) << rtf;
}

TEST(PageText, MetaRefreshTargets) {
  int seconds = 0;
  std::string url;
  // Tag and attributes match ignoring case; the seconds come before ";" and the URL after "URL=",
  // kept encoded.
  EXPECT_TRUE(engine::dialogs::FindMetaRefresh(
      "<html><head><META HTTP-EQUIV=\"Refresh\" CONTENT=\"3; URL=page%202.htm\"></head></html>", seconds, url));
  EXPECT_EQ(seconds, 3);
  EXPECT_EQ(url, "page%202.htm");
  // A meta without a refresh gives false.
  EXPECT_FALSE(engine::dialogs::FindMetaRefresh("<meta name='x' content='y'>", seconds, url));
  EXPECT_EQ(engine::dialogs::MetaRefreshPath("page%202.htm"), "page 2.htm");
  EXPECT_EQ(engine::dialogs::MetaRefreshPath("file:///C|/pages/next.htm"), "C:\\pages\\next.htm");
  EXPECT_EQ(engine::dialogs::MetaRefreshPath("sub/next.htm"), "sub\\next.htm");
}

}  // namespace

TEST_F(PagesTest, HtmlPaneIndexPageLinksAndRefreshStayInTheSupportFolder) {
  const std::string text = Dfm("Html", "  object hv: THTMLViewer\n    Left = 0\n    Top = 0\n    Width = 300\n"
                                       "    Height = 200\n    Tag = 1\n    TabOrder = 0\n  end\n");
  TPoolTemplate* page = LoadText("1", text);
  host_->Show("1", "html", false);
  auto* hv = Ctl<ui::THTMLViewer>(page, "hv");
  // With no index.htm the pane shows a placeholder asking for one.
  EXPECT_NE(hv->PlainText().find("Add an index.htm file"), std::string::npos);
  // Its refresh points one level above the support folder.
  std::ofstream(support_ / "index.htm") << "<html><head><title>Start</title>"
                                           "<meta http-equiv='refresh' content='0; url=../outside.htm'></head>"
                                           "<body>Index page</body></html>";
  std::ofstream(root_ + "/outside.htm") << "<html><body>outside</body></html>";
  // Show reloads index.htm; the outside refresh is refused.
  host_->Show("1", "html", false);
  EXPECT_NE(hv->PlainText().find("Index page"), std::string::npos);
  EXPECT_FALSE(page->metaTimer->Enabled());  // the refresh target is outside: refused
  // A program link outside the support folder is refused, never started.
  bool handled = false;
  // A link outside the support folder is marked handled and only traced.
  hv->OnHotSpotClick(hv, "../../bin/true.exe", handled);
  EXPECT_TRUE(handled);
  EXPECT_NE(std::find_if(trace_.begin(), trace_.end(),
                         [](const std::string& l) { return l.find("outside the support folder refused") != std::string::npos; }),
            trace_.end());
  // A refresh inside the support folder loads the page after its seconds.
  std::ofstream(support_ / "next.htm") << "<html><head><title>Next page</title></head><body>Second</body></html>";
  // A 0-second refresh to a page inside the support folder.
  std::ofstream(support_ / "index.htm", std::ios::trunc)
      << "<html><head><meta http-equiv='refresh' content='0; url=next.htm'></head><body>Index page</body></html>";
  host_->Show("1", "html", false);
  EXPECT_TRUE(page->metaTimer->Enabled());
  // Lets the refresh timer fire.
  QTest::qWait(100);
  EXPECT_NE(hv->PlainText().find("Second"), std::string::npos);
  // The page caption takes the loaded page's title.
  EXPECT_EQ(page->Caption(), "Next page");
}

// With no hook, the folder dialog is the engine's own: Windows-form paths of
// the machine, never the host's.
TEST_F(PagesTest, FolderDialogShowsWindowsFormPaths) {
  machine::Machine& m = machine::Machine::Current();
  // Other exists so it is listed; C:\Data is there to be chosen.
  fs::create_directories(m.ToHost("C:\\Program Files\\Other"));
  fs::create_directories(m.ToHost("C:\\Data"));
  TPoolTemplate* page = Load("4", "folder");
  host_->Show("4", "folder", false);
  std::string shown, listed;
  // The single shot fires inside the dialog's modal loop started by the click; the dialog is found
  // by object name among the top-level widgets.
  QTimer::singleShot(100, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "BrowseForFolder" || !w->isVisible()) continue;
      auto* edit = w->findChild<QLineEdit*>("Folder");
      auto* list = w->findChild<QListWidget*>("Folders");
      shown = edit->text().toStdString();
      for (int i = 0; i < list->count(); ++i) listed += list->item(i)->text().toStdString() + ";";
      // Choose C:\Data and accept.
      edit->setText("C:\\Data");
      static_cast<QDialog*>(w)->accept();
    }
  });
  QTest::mouseClick(Ctl<ui::TControl>(page, "btnBrowse")->Widget(), Qt::LeftButton);
  // The dialog opens on the nearest existing folder, in Windows form.
  EXPECT_EQ(shown, "C:\\Program Files");
  EXPECT_NE(listed.find("Other;"), std::string::npos) << listed;
  // The target's tail below that folder is appended to the chosen one.
  EXPECT_EQ(Ctl<ui::TEdit>(page, "edtTarget")->GetText(), "C:\\Data\\Ferrix\\Wattline\\");
}
