// The graph settings dialog and the time-range form, offscreen, driven with
// keys and mouse clicks while they are shown modally.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "monitor/graph/graph_panel.h"
#include "monitor/graph/settings_dialog.h"
#include "monitor/graph/time_range_dialog.h"
#include "platform/base/datetime.h"
#include "platform/base/ini_file.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms.h"

using namespace kv90;
namespace fs = std::filesystem;

namespace {

QApplication* EnsureGuiApp() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "kv90dialogtest";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication*>(QCoreApplication::instance());
}

std::string ShotDir() {
#ifdef KV90_SCREENSHOT_DIR
  fs::create_directories(KV90_SCREENSHOT_DIR);
  return KV90_SCREENSHOT_DIR;
#else
  return fs::temp_directory_path().string();
#endif
}

std::string LangDir() {
#ifdef KV90_LANG_DIR
  return KV90_LANG_DIR;
#else
  return "monitor/ui/Lang";
#endif
}

// Saves a picture of the form; with KV90_SCREEN_GRAB set (a command such as
// "import -window root" under a real X server) also the whole screen.
void Picture(ui::TForm* f, const std::string& name) {
  QCoreApplication::processEvents();
  f->Widget()->grab().save(QString::fromStdString(ShotDir() + "/" + name + ".png"));
  if (const char* grab = std::getenv("KV90_SCREEN_GRAB")) {
    QTest::qWait(300);
    const std::string cmd = std::string(grab) + " '" + ShotDir() + "/" + name + "_screen.png'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
}

// Runs `body` while the form is shown modally, then closes the form if the
// body left it open (a failed assertion must not hang the test).
bool RunShown(ui::TForm* form, const std::function<bool()>& execute, const std::function<void()>& body,
              bool* shown = nullptr) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    if (!form->Modal()) return;
    ran = true;
    body();
    if (form->Modal() && form->ModalResult() == ui::mrNone) form->SetModalResult(ui::mrCancel);
  });
  const bool r = execute();
  QCoreApplication::processEvents();
  if (shown) *shown = ran;
  return r;
}

void Click(ui::TControl* c) { QTest::mouseClick(c->Widget(), Qt::LeftButton); }
void Toggle(ui::TCheckBox* c) { QTest::keyClick(c->Widget(), Qt::Key_Space); }

void ClickItem(ui::TListBox* lb, int i) {
  auto* lw = static_cast<QListWidget*>(lb->Widget());
  ASSERT_LT(i, lw->count());
  const QRect r = lw->visualItemRect(lw->item(i));
  QTest::mouseClick(lw->viewport(), Qt::LeftButton, {}, r.center());
}

// Replaces the text of an edit or spin edit by typing, as a user would.
void Type(ui::TControl* c, const char* text) {
  QWidget* w = c->Widget();
  QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w, Qt::Key_Backspace);
  for (QChar ch : QString::fromUtf8(text)) {
    if (ch.unicode() < 128) QTest::keyClick(w, static_cast<char>(ch.unicode()));
    else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// Moves a drop-down list to item i with the arrow keys.
void Pick(ui::TComboBox* cb, int i) {
  auto* b = static_cast<QComboBox*>(cb->Widget());
  if (b->currentIndex() < 0) QTest::keyClick(b, Qt::Key_Down);
  while (b->currentIndex() < i) QTest::keyClick(b, Qt::Key_Down);
  while (b->currentIndex() > i) QTest::keyClick(b, Qt::Key_Up);
}

const double kT0 = base::EncodeDateTime(2026, 5, 6, 8, 0, 0);

// Options without what the panel measures when it paints: the painted
// sizes and the legend's line metrics.
TGraphOptions Unpainted(const TGraphOptions& o) {
  TGraphOptions r;
  CopyGraphOptions(r, o);
  r.LegendRowHead = r.LegendRowStep = r.LegendBoxSize = 0;
  return r;
}

TCurve MakeCurve(const std::string& name, int n, std::uint32_t color, int axis = 0) {
  TCurve c;
  c.Name = name;
  c.Color = color;
  c.AxisIndex = axis;
  c.PenWidth = 2;
  c.Blocks.resize(1);
  for (int i = 0; i < n; ++i) c.Blocks[0].push_back({double(i % 50), kT0 + i / 1440.0, i});
  return c;
}

// A form with a panel of three curves on two axes, and the dialog.
struct DialogFixture : ::testing::Test {
  void SetUp() override {
    EnsureGuiApp();
    form = new ui::TForm(nullptr);
    form->SetClientWidth(800);
    form->SetClientHeight(500);
    panel = new TGraphPanel(form);
    panel->SetParent(form);
    panel->SetBounds(0, 0, 800, 500);
    TGraphOptions o = panel->GetOptions();
    o.CurveCount = 3;
    o.YAxisCount = 2;
    o.TimeDivisions = 5;
    o.TimeSpan = 0.25;
    o.TimeStart = kT0;
    o.TimeEnd = kT0 + 0.25;
    o.TimeAxisFlags = 6;
    o.Title.Text = "Kotelna";
    o.ValueFormats.assign(3, TCurveValueFormat{1, 1, 0});
    panel->SetOptions(o);
    TYAxisData a0 = panel->GetYAxis(0);
    a0.Name = "Teplota";
    a0.Units = "°C";
    panel->SetYAxis(panel, a0, 0);
    TYAxisData a1 = panel->GetYAxis(1);
    a1.Name = "Tlak";
    a1.RangeFrom = -5;
    a1.RangeTo = 5;
    a1.Increment = 1;
    panel->SetYAxis(panel, a1, 1);
    panel->SetCurve(panel, MakeCurve("T1", 200, 0x0000FF), 0);
    panel->SetCurve(panel, MakeCurve("T2", 200, 0x00FF00), 1);
    panel->SetCurve(panel, MakeCurve("P1", 200, 0xFF0000, 1), 2);
    form->Show();

    dlg = new TGraphSettingDlg(form);
    dlg->SetUsedByGraphPanel(panel);
    dlg->OnDialogShow = [this](ui::TComponent* s) {
      ++shows;
      showSender = s;
      dlg->LoadFromPanel(*panel);
    };
    dlg->OnDialogClose = [this](ui::TComponent* s) {
      ++closes;
      closeSender = s;
      dlg->ApplyCurvesAndAxes(*panel);
      panel->SetOptions(dlg->GetOptions());
    };
  }
  void TearDown() override {
    ui::SetMessageHook({});
    TGraphSettingDlg::PrintSetupHook() = nullptr;
    delete form;
  }
  bool Run(const std::function<void()>& body, bool* shown = nullptr) {
    return RunShown(dlg->Form, [this] { return dlg->Execute(); }, body, shown);
  }
  std::vector<TYAxisData> PanelAxes() const {
    std::vector<TYAxisData> v;
    for (int i = 0; i < panel->AxisCount(); ++i) v.push_back(panel->GetYAxis(i));
    return v;
  }
  std::vector<TCurve> PanelCurves() const {
    std::vector<TCurve> v;
    for (int i = 0; i < panel->CurveCount(); ++i) v.push_back(panel->GetCurve(i));
    return v;
  }

  ui::TForm* form = nullptr;
  TGraphPanel* panel = nullptr;
  TGraphSettingDlg* dlg = nullptr;
  int shows = 0, closes = 0;
  ui::TComponent *showSender = nullptr, *closeSender = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- records

TEST(GraphDialogRecords, SpanFieldsAndBack) {
  struct Case {
    double span;
    TSpanFields shown;
    double back;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0}, 1.0 / 24},                  // nothing: one hour
      {1.5, {0, 0, 1, 12, 0, 0}, 1.5},
      {400, {1, 1, 4, 0, 0, 0}, 400},
      {730, {2, 0, 0, 0, 0, 0}, 730},                     // more than the years field's 1
      {1.0 / 24 / 60 * 90.5, {0, 0, 0, 1, 30, 30}, (5430.0) / 86400},
      {0.99999999, {0, 0, 1, 0, 0, 0}, 1},                // a hair below a day is a day
      {-3, {0, 0, 0, 0, 0, 0}, 1.0 / 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    const TSpanFields f = SpanToFields(c.span);
    EXPECT_EQ(f, c.shown);
    EXPECT_NEAR(FieldsToSpan(f), c.back, 1e-9);
  }
  // Fields over their ranges carry upwards.
  EXPECT_NEAR(FieldsToSpan({0, 0, 0, 23, 59, 60}), 1.0, 1e-12);
  EXPECT_NEAR(FieldsToSpan({0, 0, 0, 25, 0, 0}), 1 + 1.0 / 24, 1e-12);
  EXPECT_NEAR(FieldsToSpan({0, 0, 0, 0, 61, 61}), (3600 + 60 + 61) / 86400.0, 1e-12);
}

TEST(GraphDialogRecords, AxisNumbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"12,5", true, 12.5}, {"-3", true, -3},   {"0", true, 0},        {"-", false, 7},
               {"", false, 7},       {"----", false, 7}, {"1,2,3", false, 7},  {"1e400", false, 7},
               {"abc", false, 7},    {"5,", true, 5},    {",5", true, 0.5}};
  for (const auto& c : cases) {
    double v = 7;
    EXPECT_EQ(ParseAxisNumber(c.text, v), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  EXPECT_EQ(AxisNumberText(12.5), "12,5");
  EXPECT_EQ(AxisNumberText(-100), "-100");
  double back = 0;
  for (double v : {0.1, 1e-7, 123456.789, -0.001}) {
    ASSERT_TRUE(ParseAxisNumber(AxisNumberText(v), back));
    EXPECT_EQ(back, v);
  }
}

TEST(GraphDialogRecords, CopyRoutineKeepsPaintedSizes) {
  TGraphOptions src;
  src.Title.Text = "x";
  src.TimeSpan = 3;
  src.MarginLeft = 77;
  src.ValueFormats = {{2, 1, 0}};
  src.Fonts[kFontLegend] = {"Courier", 11};
  src.ChartWidth = 500;
  src.LegendBoxHeight = 40;
  TGraphOptions dst;
  dst.ChartWidth = 9;
  dst.LegendBoxHeight = 8;
  CopyGraphOptions(dst, src);
  EXPECT_EQ(dst.ChartWidth, 9);
  EXPECT_EQ(dst.LegendBoxHeight, 8);
  dst.ChartWidth = src.ChartWidth;
  dst.LegendBoxHeight = src.LegendBoxHeight;
  EXPECT_EQ(dst, src);
}

TEST(GraphDialogRecords, LanguageLookupReplacesOnlyKeyedTexts) {
  const TGraphSettingDlgText t = GraphSettingDlgTextFrom([](std::string_view key) {
    return key == "GS_OK" ? std::string("Fine") : key == "GS_Cancel" ? std::string() : "[" + std::string(key) + "]";
  });
  EXPECT_EQ(t[gsOkButton], "Fine");
  EXPECT_EQ(t[gsCancelButton], "Zpět");  // an empty answer keeps the default
  EXPECT_EQ(t[gsYearsLabel], "Roků:");   // no key
  EXPECT_EQ(t[gsCaptionSuffix], "");
  EXPECT_EQ(t[gsFormCaption], "[GS_Form_Caption]");
}

// ---------------------------------------------------------------- showing

TEST_F(DialogFixture, NoPanelShowsNothing) {
  dlg->SetUsedByGraphPanel(nullptr);
  bool shown = true;
  EXPECT_FALSE(Run([] {}, &shown));
  EXPECT_FALSE(shown);
  EXPECT_EQ(shows, 0);
}

TEST_F(DialogFixture, ShowingFillsThePagesAndStartsWithEditorsDisabled) {
  dlg->SetCaptionSuffix("(Dev 1)");
  Run([&] {
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(showSender, panel);
    EXPECT_EQ(dlg->Form->Caption(), "Nastavení grafu (Dev 1)");
    EXPECT_EQ(dlg->Form->ClientWidth(), 451);
    EXPECT_EQ(dlg->Form->ClientHeight(), 550);
    // Centred on the owner's form (across; the screen may push it down).
    EXPECT_NEAR(dlg->Form->Widget()->frameGeometry().center().x(), form->Widget()->frameGeometry().center().x(), 4);
    EXPECT_EQ(dlg->PageControl->ActivePage(), dlg->ts_TimeAxis);
    EXPECT_EQ(dlg->ed_Title->GetText(), "Kotelna");
    EXPECT_EQ(dlg->se_Grid->Value(), 4);
    ASSERT_EQ(dlg->lb_Axes->Items().Count(), 2);
    EXPECT_EQ(dlg->lb_Axes->Items()[0], "Teplota");
    EXPECT_EQ(dlg->lb_Axes->Items()[1], "Tlak");
    EXPECT_EQ(dlg->cb_CurveAxis->Items().Count(), 2);
    EXPECT_EQ(dlg->lb_Curves->Items().Count(), 3);
    for (ui::TEdit* e : {dlg->ed_AxisName, dlg->ed_AxisUnit, dlg->ed_From, dlg->ed_To, dlg->ed_Increment,
                         dlg->ed_CurveName}) {
      EXPECT_FALSE(e->Enabled()) << e->Name();
      EXPECT_EQ(e->GetText(), "----") << e->Name();
    }
    EXPECT_FALSE(dlg->chb_AxisShow->Enabled());
    EXPECT_FALSE(dlg->se_PenWidth->Enabled());
    EXPECT_FALSE(dlg->bt_NewAxis->Visible());
    EXPECT_FALSE(dlg->bt_DeleteAxis->Visible());
  });
}

TEST_F(DialogFixture, LayoutFollowsTheBoxAndFieldFlags) {
  struct Case {
    unsigned boxes, fields;
    std::vector<int> boxTops, fieldTops;
    int groupHeight, spanHeight;
  } cases[] = {
      {6, 28, {16, 40}, {24, 48, 72}, 23 + 17 + 24, 72 + 22 + 10},
      {7, 63, {16, 40, 64}, {24, 48, 72, 96, 120, 144}, 23 + 17 + 2 * 24, 144 + 22 + 10},
      {4, 32, {16}, {24}, 23 + 17, 24 + 22 + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boxes * 100 + c.fields);
    dlg->SetTimeAxisBoxFlags(c.boxes);
    dlg->SetSpanFieldFlags(c.fields);
    Run([&] {
      std::vector<int> boxTops, fieldTops;
      for (int i = 0; i < 3; ++i)
        if (dlg->chb_TimeLabels[i]->Visible()) boxTops.push_back(dlg->chb_TimeLabels[i]->Top());
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dlg->l_Span[i]->Visible(), dlg->se_Span[i]->Visible());
        if (dlg->se_Span[i]->Visible()) {
          fieldTops.push_back(dlg->se_Span[i]->Top());
          EXPECT_EQ(dlg->l_Span[i]->Top(), dlg->se_Span[i]->Top() + 3);
        }
      }
      // Styles that draw the frame line below y = 16 move the boxes down
      // as a whole (and the group grows with them).
      const int shift = boxTops.empty() ? 0 : boxTops[0] - 16;
      EXPECT_GE(shift, 0);
      EXPECT_GE(boxTops.front(), dlg->gb_TimeLabels->Widget()->contentsRect().top());
      for (int& top : boxTops) top -= shift;
      EXPECT_EQ(boxTops, c.boxTops);
      EXPECT_EQ(fieldTops, c.fieldTops);
      EXPECT_EQ(dlg->gb_TimeLabels->Height(), c.groupHeight + shift);
      EXPECT_EQ(dlg->gb_Span->Height(), c.spanHeight);
    });
  }
}

// ---------------------------------------------------------------- time axis

TEST_F(DialogFixture, SpanFieldsShowTheSpanAndOkStoresThem) {
  struct Case {
    double span;
    std::array<int, 6> shown;
    const char* typeInto;  // field typed into, or null
    int field;
    double back;
  } cases[] = {
      {1.5, {0, 0, 1, 12, 0, 0}, nullptr, 0, 1.5},
      {400, {1, 1, 4, 0, 0, 0}, nullptr, 0, 400},
      {0.25, {0, 0, 0, 6, 0, 0}, "0", 3, 1.0 / 24},   // all zero: one hour
      {0.25, {0, 0, 0, 6, 0, 0}, "45", 4, 0.25 + 45.0 / 1440},
      {2, {0, 0, 2, 0, 0, 0}, "23", 3, 2 + 23.0 / 24},
  };
  dlg->SetSpanFieldFlags(63);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    TGraphOptions o = panel->GetOptions();
    o.TimeSpan = c.span;
    panel->SetOptions(o);
    EXPECT_TRUE(Run([&] {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(dlg->se_Span[i]->Value(), c.shown[static_cast<std::size_t>(i)]) << i;
      if (c.typeInto) Type(dlg->se_Span[c.field], c.typeInto);
      Click(dlg->bt_OK);
    }));
    EXPECT_NEAR(dlg->GetOptions().TimeSpan, c.back, 1e-9);
    EXPECT_NEAR(panel->GetOptions().TimeSpan, c.back, 1e-9);
  }
}

TEST_F(DialogFixture, TimeAxisCheckBoxesWriteTheirBitsExactly) {
  struct Case {
    std::uint8_t flags;
    unsigned shownBoxes;
    int toggle;  // -1: none
    std::uint8_t expected;
  } cases[] = {
      {7, 7, 1, 5},  // unchecking "Čas" clears bit 1
      {2, 7, 1, 0},
      {7, 6, 1, 5},  // the hidden tick-mark box keeps bit 0
      {0, 7, 2, 4},
      {5, 6, 1, 7},
      {0xF7, 7, -1, 7},  // bits beyond the three boxes are not kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.flags) * 10 + c.toggle);
    TGraphOptions o = panel->GetOptions();
    o.TimeAxisFlags = c.flags;
    panel->SetOptions(o);
    dlg->SetTimeAxisBoxFlags(c.shownBoxes);
    Run([&] {
      if (c.toggle >= 0) Toggle(dlg->chb_TimeLabels[c.toggle]);
      Click(dlg->bt_OK);
    });
    EXPECT_EQ(dlg->GetOptions().TimeAxisFlags, c.expected);
  }
}

TEST_F(DialogFixture, IntegerFieldsTakeDigitsOnly) {
  Run([&] {
    Type(dlg->se_Grid, "1a-2.");
    EXPECT_EQ(dlg->se_Grid->Value(), 12);
    Type(dlg->se_Grid, "99");  // beyond 30: the field keeps within its range
    EXPECT_LE(dlg->se_Grid->Value(), 30);
    Type(dlg->se_Grid, "9");
    Type(dlg->ed_Title, "Kotelna B");
    Click(dlg->bt_OK);
  });
  EXPECT_EQ(panel->GetOptions().TimeDivisions, 10);
  EXPECT_EQ(panel->GetOptions().Title.Text, "Kotelna B");
}

// ---------------------------------------------------------------- value axes

TEST_F(DialogFixture, AxisNumberEditsFilterKeysAndParseWithComma) {
  struct Case {
    const char* keys;
    const char* text;
    double value;  // what the axis' RangeFrom becomes (it was 0)
  } cases[] = {
      {"-12,5", "-12,5", -12.5},
      {"1-2", "12", 12},
      {",5", "5", 5},     // "," needs a digit before it
      {"1,2,3", "1,23", 1.23},
      {"abc", "", 0},     // empty: the value stays
      {"-", "-", 0},      // a lone "-" is no number
      {"3.5", "35", 35},  // "." is not the separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Run([&] {
      ClickItem(dlg->lb_Axes, 0);
      ASSERT_TRUE(dlg->ed_From->Enabled());
      EXPECT_EQ(dlg->ed_From->GetText(), "0");
      Type(dlg->ed_From, c.keys);
      EXPECT_EQ(dlg->ed_From->GetText(), c.text);
      EXPECT_DOUBLE_EQ(dlg->WorkingAxes()[0].RangeFrom, c.value);
      Click(dlg->bt_OK);
    });
    EXPECT_DOUBLE_EQ(dlg->Axes()[0].RangeFrom, c.value);
    // Back to 0 for the next case.
    TYAxisData a = panel->GetYAxis(0);
    a.RangeFrom = 0;
    panel->SetYAxis(panel, a, 0);
  }
}

TEST_F(DialogFixture, AxisEditorsWriteIntoTheSelectedAxis) {
  Run([&] {
    ClickItem(dlg->lb_Axes, 1);
    EXPECT_TRUE(dlg->chb_AxisShow->Checked());
    EXPECT_EQ(dlg->ed_AxisName->GetText(), "Tlak");
    EXPECT_EQ(dlg->ed_From->GetText(), "-5");
    EXPECT_EQ(dlg->ed_To->GetText(), "5");
    EXPECT_EQ(dlg->ed_Increment->GetText(), "1");
    Type(dlg->ed_AxisName, "Tlak vody");
    // The list follows the name and keeps the selection.
    EXPECT_EQ(dlg->lb_Axes->Items()[1], "Tlak vody");
    EXPECT_EQ(dlg->lb_Axes->ItemIndex(), 1);
    EXPECT_EQ(dlg->cb_CurveAxis->Items()[1], "Tlak vody");
    Type(dlg->ed_AxisUnit, "bar");
    Type(dlg->ed_To, "10");
    Type(dlg->ed_Increment, "2,5");
    Toggle(dlg->chb_AxisShow);
    // Selecting the other axis shows its own values; the first keeps its edits.
    ClickItem(dlg->lb_Axes, 0);
    EXPECT_EQ(dlg->ed_AxisName->GetText(), "Teplota");
    EXPECT_EQ(dlg->ed_AxisUnit->GetText(), "°C");
    Click(dlg->bt_OK);
  });
  ASSERT_EQ(panel->AxisCount(), 2);
  const TYAxisData a = panel->GetYAxis(1);
  EXPECT_EQ(a.Name, "Tlak vody");
  EXPECT_EQ(a.Units, "bar");
  EXPECT_DOUBLE_EQ(a.RangeFrom, -5);
  EXPECT_DOUBLE_EQ(a.RangeTo, 10);
  EXPECT_DOUBLE_EQ(a.Increment, 2.5);
  EXPECT_EQ(a.Show, 0);
  EXPECT_EQ(panel->GetYAxis(0).Name, "Teplota");
  EXPECT_EQ(panel->GetOptions().YAxisCount, 2);
}

// ---------------------------------------------------------------- curves

TEST_F(DialogFixture, CurveEditorsWriteIntoTheSelectedCurveAndThePointsStay) {
  const TCurve before = panel->GetCurve(1);
  Run([&] {
    ClickItem(dlg->lb_Curves, 1);
    EXPECT_TRUE(dlg->ed_CurveName->Enabled());
    EXPECT_EQ(dlg->ed_CurveName->GetText(), "T2");
    EXPECT_EQ(dlg->cb_CurveAxis->ItemIndex(), 0);
    EXPECT_EQ(dlg->cb_CurveColor->Selected(), 0x00FF00u);
    EXPECT_EQ(dlg->se_PenWidth->Value(), 2);
    Type(dlg->ed_CurveName, "Zpátečka");
    EXPECT_EQ(dlg->lb_Curves->Items()[1], "Zpátečka");
    Pick(dlg->cb_CurveAxis, 1);
    Pick(dlg->cb_CurveColor, 0);  // black
    Type(dlg->se_PenWidth, "4");
    Toggle(dlg->chb_CurveShow);
    Click(dlg->bt_OK);
  });
  const TCurve c = panel->GetCurve(1);
  EXPECT_EQ(c.Name, "Zpátečka");
  EXPECT_EQ(c.AxisIndex, 1);
  EXPECT_EQ(c.Color, 0u);
  EXPECT_EQ(c.PenWidth, 4);
  EXPECT_EQ(c.Visible, 0);
  EXPECT_EQ(c.Blocks, before.Blocks);
  EXPECT_EQ(c.PointCount, before.PointCount);
  EXPECT_EQ(panel->GetCurve(0).Name, "T1");
}

TEST_F(DialogFixture, PenWidthKeepsItsRangeAndForeignColoursAreListed) {
  TCurve c = panel->GetCurve(0);
  c.Color = 0x123456;
  c.PenWidth = 40;  // from a damaged file
  panel->SetCurve(panel, c, 0);
  Run([&] {
    ClickItem(dlg->lb_Curves, 0);
    EXPECT_EQ(dlg->cb_CurveColor->Selected(), 0x123456u);
    EXPECT_EQ(dlg->se_PenWidth->Value(), 10);
    Type(dlg->se_PenWidth, "0");
    EXPECT_GE(dlg->se_PenWidth->Value(), 1);
    Type(dlg->se_PenWidth, "7");
    Click(dlg->bt_OK);
  });
  EXPECT_EQ(panel->GetCurve(0).PenWidth, 7);
  EXPECT_EQ(panel->GetCurve(0).Color, 0x123456u);
}

TEST_F(DialogFixture, OnlyCommittedCurvesCanBeSelected) {
  // The owner hands over more curves than CurveCount.
  dlg->OnDialogShow = [this](ui::TComponent*) {
    dlg->LoadFromPanel(*panel);
    TGraphOptions o = dlg->GetOptions();
    o.CurveCount = 2;
    dlg->SetOptions(o);
  };
  Run([&] {
    ClickItem(dlg->lb_Curves, 2);
    EXPECT_FALSE(dlg->ed_CurveName->Enabled());
    EXPECT_EQ(dlg->ed_CurveName->GetText(), "----");
    ClickItem(dlg->lb_Curves, 1);
    EXPECT_TRUE(dlg->ed_CurveName->Enabled());
  });
}

// ---------------------------------------------------------------- commit

TEST_F(DialogFixture, CancelLeavesThePanelUntouchedAndRaisesNothing) {
  const TGraphOptions o = Unpainted(panel->GetOptions());
  const auto axes = PanelAxes();
  const auto curves = PanelCurves();
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    EXPECT_FALSE(Run([&] {
      Type(dlg->ed_Title, "changed");
      Type(dlg->se_Grid, "20");
      ClickItem(dlg->lb_Axes, 0);
      Type(dlg->ed_AxisName, "other");
      Type(dlg->ed_To, "55");
      ClickItem(dlg->lb_Curves, 0);
      Type(dlg->ed_CurveName, "other");
      Toggle(dlg->chb_CurveShow);
      if (escape) QTest::keyClick(dlg->Form->Widget(), Qt::Key_Escape);
      else Click(dlg->bt_Cancel);
    }));
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(Unpainted(panel->GetOptions()), o);
    EXPECT_EQ(PanelAxes(), axes);
    EXPECT_EQ(PanelCurves(), curves);
    EXPECT_EQ(dlg->GetOptions().Title.Text, "Kotelna");
  }
  // The next show starts from the committed state again.
  Run([&] {
    EXPECT_EQ(dlg->ed_Title->GetText(), "Kotelna");
    EXPECT_EQ(dlg->lb_Axes->Items()[0], "Teplota");
    EXPECT_FALSE(dlg->ed_AxisName->Enabled());
  });
}

TEST_F(DialogFixture, OkCommitsEveryRecordAndRaisesCloseWithThePanel) {
  const TFontSettings fonts = panel->GetOptions().Fonts;
  Run([&] {
    Type(dlg->ed_Title, "Nový");
    ClickItem(dlg->lb_Axes, 0);
    Type(dlg->ed_AxisUnit, "K");
    ClickItem(dlg->lb_Curves, 2);
    Type(dlg->ed_CurveName, "P2");
    QTest::keyClick(dlg->ed_Title->Widget(), Qt::Key_Return);  // the default button
  });
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closeSender, panel);
  EXPECT_EQ(dlg->GetOptions().Title.Text, "Nový");
  EXPECT_EQ(dlg->Axes()[0].Units, "K");
  EXPECT_EQ(dlg->Curves()[2].Name, "P2");
  EXPECT_EQ(panel->GetOptions().Title.Text, "Nový");
  EXPECT_EQ(panel->GetYAxis(0).Units, "K");
  EXPECT_EQ(panel->GetCurve(2).Name, "P2");
  // Fields the pages do not edit come back as they were.
  EXPECT_EQ(panel->GetOptions().ValueFormats, (TCurvesValueFormatArray(3, TCurveValueFormat{1, 1, 0})));
  EXPECT_EQ(panel->GetOptions().Fonts, fonts);
}

TEST_F(DialogFixture, DefaultButtonRaisesItsEventAndCommitsNothing) {
  ui::TComponent* sender = nullptr;
  dlg->OnDefaultClick = [&](ui::TComponent* s) {
    sender = s;
    dlg->Close();
  };
  const TGraphOptions o = Unpainted(panel->GetOptions());
  EXPECT_FALSE(Run([&] {
    Type(dlg->ed_Title, "changed");
    Click(dlg->bt_Default);
  }));
  EXPECT_EQ(sender, dlg);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(Unpainted(panel->GetOptions()), o);
}

// ---------------------------------------------------------------- printing

TEST_F(DialogFixture, PrintSetupGoesIntoTheOptionsWhenConfirmed) {
  std::vector<bool> asked;
  bool confirm = false;
  TGraphSettingDlg::PrintSetupHook() = [&](QPrinter& p, bool pageSetup) {
    asked.push_back(pageSetup);
    // What the dialogs were given: the committed paper and margins.
    EXPECT_NEAR(p.pageLayout().pageSize().size(QPageSize::Millimeter).width(), 210, 0.5);
    EXPECT_NEAR(p.pageLayout().margins(QPageLayout::Millimeter).left(), 20, 0.5);
    p.setPageSize(QPageSize(QPageSize::A5));
    p.setPageOrientation(QPageLayout::Landscape);
    p.setPageMargins(QMarginsF(15, 10, 12, 8), QPageLayout::Millimeter);
    p.setCopyCount(3);
    return confirm;
  };
  const TGraphOptions o = panel->GetOptions();
  Run([&] {
    Click(dlg->bt_PageSetup);  // refused: nothing taken
    Click(dlg->bt_OK);
  });
  EXPECT_EQ(panel->GetOptions().PaperWidth, o.PaperWidth);
  EXPECT_EQ(panel->GetOptions().MarginLeft, o.MarginLeft);
  confirm = true;
  Run([&] {
    Click(dlg->bt_PrinterSetup);
    Click(dlg->bt_OK);
  });
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  const TGraphOptions n = panel->GetOptions();
  EXPECT_EQ(n.PaperWidth, 14800);
  EXPECT_EQ(n.PaperHeight, 21000);
  EXPECT_EQ(n.MarginLeft, 150);
  EXPECT_EQ(n.MarginTop, 100);
  EXPECT_EQ(n.MarginRight, 120);
  EXPECT_EQ(n.MarginBottom, 80);
  EXPECT_EQ(n.TableCopies, 3);
  EXPECT_EQ(n.GraphOrientation, 1);
  EXPECT_EQ(n.TableOrientation, 0);
}

// ---------------------------------------------------------------- languages

TEST_F(DialogFixture, BothLanguagesCaptionTheDialogWithoutClippedTexts) {
  for (const char* file : {"Czech.lng", "English.lng"}) {
    SCOPED_TRACE(file);
    base::TMemIniFile ini(LangDir() + "/" + file, base::IniEncoding::Utf8);
    ASSERT_TRUE(ini.Loaded());
    for (int i = 0; i < gsTextCount; ++i)
      if (const char* key = GraphSettingDlgTextKey(i)) {
        EXPECT_FALSE(ini.ReadString("Graph", key, "").empty()) << key;
      }
    dlg->SetGraphDialogTexts(
        GraphSettingDlgTextFrom([&](std::string_view key) { return ini.ReadString("Graph", key, ""); }));
    dlg->SetTimeAxisBoxFlags(7);
    dlg->SetSpanFieldFlags(63);
    dlg->SetYAxisPageOptions(yaNewBtn | yaDelBtn);
    const std::string lang = fs::path(file).stem().string();
    Run([&] {
      EXPECT_EQ(dlg->Form->Caption(), ini.ReadString("Graph", "GS_Form_Caption", ""));
      EXPECT_EQ(dlg->bt_OK->Caption(), ini.ReadString("Graph", "GS_OK", ""));
      EXPECT_EQ(dlg->bt_Cancel->Caption(), ini.ReadString("Graph", "GS_Cancel", ""));
      EXPECT_EQ(dlg->ts_Curves->Caption(), ini.ReadString("Graph", "GS_TabbedNot_Str_Sets", ""));
      EXPECT_EQ(dlg->chb_TimeLabels[0]->Caption(), ini.ReadString("Graph", "GS_XAxis_View_Tick", ""));
      // A label ends before the control to its right; a button's and a
      // check box's text fits it.
      const std::pair<ui::TControl*, ui::TControl*> rows[] = {
          {dlg->l_Title, dlg->ed_Title},       {dlg->l_Grid, dlg->se_Grid},
          {dlg->l_AxisName, dlg->ed_AxisName}, {dlg->l_AxisUnit, dlg->ed_AxisUnit},
          {dlg->l_From, dlg->ed_From},         {dlg->l_To, dlg->ed_To},
          {dlg->l_Increment, dlg->ed_Increment}, {dlg->l_CurveName, dlg->ed_CurveName},
          {dlg->l_CurveAxis, dlg->cb_CurveAxis}, {dlg->l_CurveColor, dlg->cb_CurveColor},
          {dlg->l_PenWidth, dlg->se_PenWidth}};
      for (auto [l, c] : rows) EXPECT_LT(l->Left() + l->Width(), c->Left()) << l->Name();
      for (int i = 0; i < 6; ++i) EXPECT_LT(dlg->l_Span[i]->Left() + dlg->l_Span[i]->Width(), dlg->se_Span[i]->Left());
      EXPECT_LT(dlg->l_Grid->Left() + dlg->l_Grid->Width(), dlg->se_Grid->Left());
      EXPECT_GT(dlg->l_Grid->Left(), dlg->gb_TimeLabels->Left() + dlg->gb_TimeLabels->Width());
      for (ui::TControl* b : std::initializer_list<ui::TControl*>{dlg->bt_Default, dlg->bt_OK, dlg->bt_Cancel,
                                                                  dlg->bt_PrinterSetup, dlg->bt_PageSetup,
                                                                  dlg->bt_NewAxis, dlg->bt_DeleteAxis}) {
        const QFontMetrics fm(b->Widget()->font());
        EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(b->Caption())) + 8, b->Width()) << b->Caption();
      }
      for (ui::TCheckBox* b : {dlg->chb_TimeLabels[0], dlg->chb_TimeLabels[1], dlg->chb_TimeLabels[2],
                               dlg->chb_AxisShow, dlg->chb_CurveShow}) {
        auto* q = static_cast<QCheckBox*>(b->Widget());
        EXPECT_LE(q->sizeHint().width(), b->Width()) << b->Caption();
      }
      // One picture per page, with an axis and a curve selected.
      ClickItem(dlg->lb_Axes, 1);
      ClickItem(dlg->lb_Curves, 2);
      for (int p = 0; p < dlg->PageControl->PageCount(); ++p) {
        dlg->PageControl->SetActivePageIndex(p);
        Picture(dlg->Form, "graph_settings_" + lang + "_" + std::to_string(p + 1));
      }
    });
  }
}

// ---------------------------------------------------------------- time range

struct TimeFormFixture : ::testing::Test {
  void SetUp() override {
    EnsureGuiApp();
    owner = new ui::TForm(nullptr);
    t = new TTimeDefForm(owner);
  }
  void TearDown() override {
    ui::SetMessageHook({});
    delete owner;
  }
  bool Run(const std::function<void()>& body) {
    return RunShown(t->Form, [this] { return t->Execute(); }, body);
  }
  ui::TForm* owner = nullptr;
  TTimeDefForm* t = nullptr;
};

TEST_F(TimeFormFixture, FieldsFollowFormViewAndOkReturnsTheirInstant) {
  const double start = base::EncodeDateTime(2026, 12, 12, 14, 36, 27, 450);
  struct Case {
    TFormView view;
    const char* typeInto;  // text typed into the day field, or null
    double expected;
  } cases[] = {
      {fvYear | fvMonth | fvDay | fvHour | fvMinits, nullptr, base::EncodeDateTime(2026, 12, 12, 14, 36, 0)},
      {63, nullptr, base::EncodeDateTime(2026, 12, 12, 14, 36, 27)},
      {63, "3", base::EncodeDateTime(2026, 12, 3, 14, 36, 27)},
      {fvHour | fvMinits, nullptr, base::EncodeDateTime(2000, 1, 1, 14, 36, 0)},
      {fvYear | fvMonth | fvDay, "31", base::EncodeDateTime(2026, 12, 31, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    t->FormView = c.view;
    t->DateTime = start;
    EXPECT_TRUE(Run([&] {
      const int decoded[6] = {2026, 12, 12, 14, 36, 27};
      const int lowest[6] = {2000, 1, 1, 0, 0, 0};
      for (int i = 0; i < 6; ++i) {
        const bool on = (c.view >> i) & 1u;
        EXPECT_EQ(t->Fields[i]->Visible(), on) << i;
        EXPECT_EQ(t->Labels[i]->Visible(), on) << i;
        EXPECT_EQ(t->Fields[i]->Value(), on ? decoded[i] : lowest[i]) << i;
      }
      if (c.typeInto) Type(t->Fields[2], c.typeInto);
      Click(t->bt_Ok);
    }));
    EXPECT_NEAR(t->DateTime, c.expected, 1e-9);
  }
}

TEST_F(TimeFormFixture, ImpossibleDateIsReportedAndCancelKeepsTheValue) {
  const double start = base::EncodeDateTime(2026, 2, 10, 8, 0, 0);
  t->DateTime = start;
  std::vector<std::string> messages;
  ui::SetMessageHook([&](const ui::TMessageRequest& r) {
    messages.push_back(r.Text);
    return ui::mrOk;
  });
  EXPECT_FALSE(Run([&] {
    Type(t->Fields[2], "31");  // 31 February
    Click(t->bt_Ok);
    EXPECT_TRUE(t->Form->Modal());  // still open
    EXPECT_EQ(t->Form->ModalResult(), ui::mrNone);
    Click(t->bt_Cancel);
  }));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("31.2.2026"), std::string::npos) << messages[0];
  EXPECT_EQ(t->DateTime, start);
  EXPECT_FALSE(Run([&] { QTest::keyClick(t->Form->Widget(), Qt::Key_Escape); }));
  EXPECT_EQ(t->DateTime, start);
}

TEST_F(TimeFormFixture, GeometryAndPicture) {
  t->FormView = 63;
  t->DateTime = base::EncodeDateTime(2026, 12, 12, 14, 36, 27);
  Run([&] {
    EXPECT_EQ(t->Form->ClientWidth(), 181);
    EXPECT_EQ(t->Form->ClientHeight(), 234);
    EXPECT_EQ(t->Form->Caption(), "Čas historie od:");
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(t->Fields[i]->Top(), 8 + 32 * i);
      EXPECT_LT(t->Labels[i]->Left() + t->Labels[i]->Width(), t->Fields[i]->Left()) << t->Labels[i]->Caption();
    }
    for (ui::TButton* b : {t->bt_Ok, t->bt_Cancel}) {
      const QFontMetrics fm(b->Widget()->font());
      EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(b->Caption())) + 8, b->Width());
    }
    Picture(t->Form, "time_range_form");
  });
}
