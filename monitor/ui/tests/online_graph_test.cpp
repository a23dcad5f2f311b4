// The on-line graph of the main window against the simulated logger: four
// hours of stored records plus the live ones, history paging through the
// on-line database, the table, status codes, and the settings file of each
// device across a restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPrinter>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "monitor/storage/frx_database.h"
#include "monitor/ui/main_form.h"
#include "platform/base/datetime.h"
#include "tests/sim_fixture.h"

using namespace kv90;
using namespace kv90::app;
using namespace kv90test;

namespace {

QApplication* EnsureGuiApp() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "kv90graphform";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication*>(QCoreApplication::instance());
}

void Shot(ui::TForm& form, const std::string& name) {
#ifdef KV90_SCREENSHOT_DIR
  fs::create_directories(KV90_SCREENSHOT_DIR);
  form.Widget()->grab().save(QString::fromStdString(std::string(KV90_SCREENSHOT_DIR) + "/" + name));
#else
  (void)form;
  (void)name;
#endif
}

constexpr int kHistory = 240;  // four hours, a record a minute
constexpr double kMinute = 1.0 / 1440;

class OnlineGraph : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuiApp(); }
  void TearDown() override { Close(); sim.reset(); }
  void Open() {
    if (!sim) sim = std::make_unique<kv90sim::SimServer>(FastLogger(), folder.link);
    form = new TMainForm(folder.Paths());
    form->SetClientWidth(1100);
    form->SetClientHeight(720);
    form->DoCreate();
    form->Show();
  }
  void Close() {
    if (!form) return;
    form->Close();
    delete form;
    form = nullptr;
  }
  bool WaitLive() {
    return WaitFor([&] { return form->Acquisition().StoredRecords() >= 1 && !form->ed_Value[0]->GetText().empty(); },
                   15000);
  }
  // Replaces the on-line database by four hours of records ending two
  // minutes ago; channel 0 of record 100 is -22000, channels 1 and 5 of
  // records 200..205 -22003.
  void StoreHistory(int channels) {
    const std::string data = folder.Paths().OnlineDb();
    fs::remove(data);
    fs::remove(TFRXDatabase::IndexPathFor(data));
    TFRXDatabase db;
    ASSERT_EQ(db.Create(data, channels), 0);
    ASSERT_EQ(db.Open(data, channels, true), 0);
    start = base::Now() - (kHistory + 2) * kMinute;
    TFileDataArray recs(kHistory);
    for (int i = 0; i < kHistory; ++i) {
      auto& r = recs[static_cast<std::size_t>(i)];
      r.Time = start + i * kMinute;
      r.Values.resize(static_cast<std::size_t>(channels));
      for (int c = 0; c < channels; ++c)
        r.Values[static_cast<std::size_t>(c)] = std::round((12 + 2 * c + 5 * std::sin(i / 25.0 + c)) * 10) / 10;
      if (i == 100) r.Values[0] = kCodeNotRead;
      if (i >= 200 && i <= 205) r.Values[1] = r.Values[5] = kCodeLongFailure;
    }
    ASSERT_EQ(db.AppendBlock(recs, kHistory, 60, true), 1);
    db.Close();
  }

  MonitorFolder folder;
  std::unique_ptr<kv90sim::SimServer> sim;
  TMainForm* form = nullptr;
  double start = 0;
};

}  // namespace

TEST_F(OnlineGraph, FirstStartKeepsGraphSettingsAndShowsHoursOfLiveData) {
  // A settings file from before: a first start (no data.rdc) is not a
  // reconfiguration and keeps it.
  {
    ui::TForm f(nullptr);
    auto* p = new TGraphPanel(&f);
    TGraphOptions o = p->GetOptions();
    o.CurveCount = 4;
    o.TimeSpan = 5.0 / 24;
    o.TimeDivisions = 6;
    o.Title.Text = "Kv16 — kotelna";
    for (auto& ft : o.Fonts) ft.Size = 8;
    o.ValueFormats.assign(4, TCurveValueFormat{1, 1, 0});  // one decimal, not divided
    p->SetOptions(o);
    for (int i = 0; i < 4; ++i) {
      TCurve c;
      c.Name = "C" + std::to_string(i + 1);
      c.Color = std::array<std::uint32_t, 4>{0x0000C0, 0xC00000, 0x008000, 0x0080FF}[static_cast<std::size_t>(i)];
      c.PenWidth = 2;
      p->SetCurve(nullptr, c, i);
    }
    TYAxisData a = p->GetYAxis(0);
    a.Name = "Teplota";
    a.Units = "°C";
    a.RangeFrom = 0;
    a.RangeTo = 30;
    a.Increment = 5;
    p->SetYAxis(p, a, 0);
    ASSERT_TRUE(p->SaveSettings(folder.Paths().DevSetFile(1)));
  }
  Open();
  ASSERT_TRUE(WaitLive()) << form->sb_Status->PanelText(0);
  EXPECT_TRUE(fs::exists(folder.Paths().DevSetFile(1)));
  const int channels = form->Acquisition().StoredChannels();
  Close();

  StoreHistory(channels);
  Open();
  ASSERT_TRUE(WaitLive()) << form->sb_Status->PanelText(0);
  WaitFor([] { return false; }, 300);
  TGraphPanel* g = form->gp_Graph;
  ASSERT_EQ(g->CurveCount(), 4);
  EXPECT_EQ(g->GetOptions().Title.Text, "Kv16 — kotelna");
  EXPECT_EQ(g->GetCurve(0).Name, "C1");
  EXPECT_EQ(g->GetCurve(3).Name, "C4");
  const TCurve c0 = g->GetCurve(0);
  // Five hours shown: the stored four hours and the live record after them.
  EXPECT_EQ(c0.PointCount, kHistory + 1);
  EXPECT_EQ(c0.BlockCount, 2);  // the live record starts a new segment
  EXPECT_EQ(c0.Blocks.back().back().Id, kHistory);
  EXPECT_NEAR(g->GetOptions().TimeEnd, base::Now(), 2 * kMinute);
  EXPECT_NEAR(g->GetOptions().TimeSpan, 5.0 / 24, 1e-9);
  // The live value is the one in the first field.
  EXPECT_NEAR(c0.Blocks.back().back().Value, std::stod(form->ed_Value[0]->GetText()), 1e-9);
  Shot(*form, "monitor-online-graph.png");
#ifdef KV90_SCREENSHOT_DIR
  {
    // The chart on paper, as a PDF file, rendered to an image to look at.
    const std::string pdf = (folder.root / "graph.pdf").string();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    TGraphPanel::PrinterHook() = [&] { return &printer; };
    g->Print();
    TGraphPanel::PrinterHook() = nullptr;
    EXPECT_TRUE(fs::exists(pdf));
    const std::string cmd = "command -v pdftoppm >/dev/null && pdftoppm -png -r 72 -singlefile '" + pdf + "' '" +
                            std::string(KV90_SCREENSHOT_DIR) + "/monitor-online-print'";
    EXPECT_EQ(std::system(cmd.c_str()) == -1, false);
  }
#endif

  // History: the cursor on record 100 shows its status code in the table.
  g->SetHistory(true);
  EXPECT_EQ(g->GetCursorIndex(), kHistory);
  g->HistoryStep(hbStart);  // the window starting at record 0
  EXPECT_EQ(g->GetCurve(0).Blocks.front().front().Id, 0);
  EXPECT_NEAR(g->GetOptions().TimeStart, start, 1e-6);
  g->SetCursorIndex(100);
  EXPECT_EQ(g->CursorId(), 100);
  Shot(*form, "monitor-online-history.png");
  g->SetTable(true);
  EXPECT_EQ(g->TableCell(2, 1), "-22000");
  EXPECT_EQ(g->TableCell(2, 0), "C1");
  bool code = false;
  for (int page = 0; page < 50 && !code; ++page) {
    for (int r = 1; r < g->TableRows(); ++r) code = code || g->TableCell(3, r) == "-22003";
    if (!code) g->TableStep(tbPageDown);
  }
  EXPECT_TRUE(code) << "rows from " << g->TableTop();
  Shot(*form, "monitor-online-table.png");
  g->SetTable(false);

  // "<" at the window's first record asks for the record before it, then
  // steps further when the database keeps answering the same.
  TGraphOptions o = g->GetOptions();
  o.TimeSpan = 1.0 / 24;
  g->SetOptions(o);
  g->HistoryStep(hbEnd);
  EXPECT_EQ(g->GetCurve(0).Blocks.back().back().Id, kHistory);
  const int firstId = g->GetCurve(0).Blocks.front().front().Id;
  EXPECT_GT(firstId, kHistory - 62);
  EXPECT_LT(firstId, kHistory - 55);
  g->SetCursorIndex(0);
  g->HistoryStep(hbStepBack);
  EXPECT_EQ(g->DataRequest().FromId, firstId - 1);
  EXPECT_EQ(g->GetCurve(0).Blocks.front().front().Id, firstId - 1);
  g->SetHistory(false);
  EXPECT_NEAR(g->GetOptions().TimeEnd, base::Now(), 2 * kMinute);

  // "Graf" of the second device: its three channels; a legend click saves.
  form->btn_Gr[1]->Click();
  EXPECT_EQ(form->GraphDevice(), 1);
  ASSERT_EQ(g->CurveCount(), 3);
  // Its defaults show 60 logging periods: the last hour.
  EXPECT_NEAR(g->GetOptions().TimeSpan, 1.0 / 24, 1e-9);
  EXPECT_NEAR(g->GetCurve(0).PointCount, 60, 2);
  EXPECT_EQ(g->GetCurve(0).Blocks.back().back().Id, kHistory);
  const int first = g->GetCurve(0).Blocks.front().front().Id;
  ASSERT_LT(first, 200);
  EXPECT_EQ(g->GetCurve(1).Blocks.front()[static_cast<std::size_t>(200 - first)].Value, kCodeLongFailure);  // channel 5
  const int fh = g->FontHeight(kFontLegend);
  g->LegendClick(5 + fh / 2, 2 + fh + 5 + fh / 2);  // the first curve's box
  EXPECT_EQ(g->GetCurve(0).Visible, 0);
  EXPECT_TRUE(fs::exists(folder.Paths().DevSetFile(2)));
  Close();

  // After a restart the second device's graph keeps its hidden curve; a
  // damaged file of the first is reported and the defaults are used.
  std::ofstream(folder.Paths().DevSetFile(1), std::ios::binary) << std::string("V\0e\0r\0-\0\x35\0.\0\x30\0\0\0\x7f", 17);
  Open();
  ASSERT_TRUE(WaitLive());
  EXPECT_NE(folder.Text("Settings/Log.txt").find("Dev_1.set were not read"), std::string::npos);
  EXPECT_EQ(form->gp_Graph->CurveCount(), 4);
  EXPECT_EQ(form->gp_Graph->GetCurve(0).Color, 0x0000C0u);  // the default palette
  form->btn_Gr[1]->Click();
  EXPECT_EQ(form->gp_Graph->GetCurve(0).Visible, 0);
  EXPECT_EQ(form->gp_Graph->GetCurve(1).Visible, 1);
}

// "GS" edits the shown device's graph and saves its file; the dialog's
// default button deletes the file and gives the defaults back; "GT" in
// history mode moves the window's start.
TEST_F(OnlineGraph, SettingsAndTimeButtonsOpenTheirDialogs) {
  Open();
  ASSERT_TRUE(WaitLive()) << form->sb_Status->PanelText(0);
  const int channels = form->Acquisition().StoredChannels();
  Close();
  StoreHistory(channels);
  fs::remove(folder.Paths().DevSetFile(1));
  Open();
  ASSERT_TRUE(WaitLive()) << form->sb_Status->PanelText(0);
  TGraphPanel* g = form->gp_Graph;
  TGraphSettingDlg* dlg = form->GraphSettingDlg;
  ASSERT_TRUE(dlg);
  const std::string defaultTitle = g->GetOptions().Title.Text;
  const auto whileShown = [](ui::TForm* f, std::function<void()> body) {
    QTimer::singleShot(0, [f, body] {
      if (!f->Modal()) return;
      body();
      if (f->Modal() && f->ModalResult() == ui::mrNone) f->SetModalResult(ui::mrCancel);
    });
  };
  const auto type = [](ui::TControl* c, const char* text) {
    QTest::keyClick(c->Widget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(c->Widget(), Qt::Key_Backspace);
    QTest::keyClicks(c->Widget(), text);
  };

  // English captions once the language is applied.
  form->ApplyLanguage((fs::path(folder.Paths().LangDir) / "English.lng").string());
  whileShown(dlg->Form, [&] {
    EXPECT_EQ(dlg->Form->Caption(), "Graph settings");
    EXPECT_EQ(dlg->bt_Cancel->Caption(), "Cancel");
    EXPECT_EQ(dlg->ed_Title->GetText(), defaultTitle);
    EXPECT_EQ(dlg->lb_Curves->Items().Count(), g->CurveCount());
    type(dlg->ed_Title, "Boiler room");
    auto* lw = static_cast<QListWidget*>(dlg->lb_Curves->Widget());
    QTest::mouseClick(lw->viewport(), Qt::LeftButton, {}, lw->visualItemRect(lw->item(0)).center());
    type(dlg->se_PenWidth, "5");
    type(dlg->se_Span[3], "2");  // two hours
    Shot(*dlg->Form, "monitor-online-graph-settings.png");
#ifdef KV90_SCREENSHOT_DIR
    // Under a real X server, the whole screen with the dialog over the window.
    if (const char* grab = std::getenv("KV90_SCREEN_GRAB")) {
      QTest::qWait(300);
      const std::string cmd = std::string(grab) + " '" + KV90_SCREENSHOT_DIR + "/monitor-online-graph-settings_screen.png'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
#endif
    QTest::mouseClick(dlg->bt_OK->Widget(), Qt::LeftButton);
  });
  QTest::mouseClick(g->GraphSettingBtn->Widget(), Qt::LeftButton);
  EXPECT_FALSE(g->GraphSettingBtn->Down());
  EXPECT_EQ(g->GetOptions().Title.Text, "Boiler room");
  EXPECT_EQ(g->GetCurve(0).PenWidth, 5);
  EXPECT_NEAR(g->GetOptions().TimeSpan, 2.0 / 24, 1e-9);
  // The window ends at the last stored record and holds its data.
  EXPECT_NEAR(g->GetOptions().TimeEnd, base::Now(), 2 * kMinute);
  EXPECT_NEAR(g->GetCurve(0).PointCount, 121, 2);
  {
    ui::TForm f(nullptr);
    auto* p = new TGraphPanel(&f);
    ASSERT_TRUE(p->LoadSettings(folder.Paths().DevSetFile(1)));
    EXPECT_EQ(p->GetOptions().Title.Text, "Boiler room");
    EXPECT_EQ(p->GetCurve(0).PenWidth, 5);
  }

  // Defaults: the file goes, the device's defaults come back.
  whileShown(dlg->Form, [&] { QTest::mouseClick(dlg->bt_Default->Widget(), Qt::LeftButton); });
  QTest::mouseClick(g->GraphSettingBtn->Widget(), Qt::LeftButton);
  EXPECT_FALSE(dlg->Form->Modal());
  EXPECT_FALSE(fs::exists(folder.Paths().DevSetFile(1)));
  EXPECT_EQ(g->GetOptions().Title.Text, defaultTitle);
  EXPECT_EQ(g->GetCurve(0).PenWidth, 1);
  EXPECT_GT(g->GetCurve(0).PointCount, 0);

  // "GT": the window starts where the form says.
  g->SetHistory(true);
  const double from = start + 30 * kMinute;
  const base::DateParts d = base::DecodeDate(from);
  const base::TimeParts t = base::DecodeTime(from);
  whileShown(form->TimeDefForm->Form, [&] {
    const int v[5] = {d.year, d.month, d.day, t.hour, t.minute};
    for (int i = 0; i < 5; ++i) type(form->TimeDefForm->Fields[static_cast<std::size_t>(i)], std::to_string(v[i]).c_str());
    QTest::mouseClick(form->TimeDefForm->bt_Ok->Widget(), Qt::LeftButton);
  });
  QTest::mouseClick(g->HistoryTimeBtn->Widget(), Qt::LeftButton);
  const double want = base::EncodeDateTime(d.year, d.month, d.day, t.hour, t.minute, 0);
  EXPECT_NEAR(g->GetOptions().TimeStart, want, 1e-6);
  ASSERT_GT(g->GetCurve(0).PointCount, 0);
  const double firstTime = g->GetCurve(0).Blocks.front().front().Time;
  // The data starts at the record nearest the new start (a minute apart).
  EXPECT_NEAR(firstTime, want, kMinute);
  EXPECT_NEAR(g->GetCurve(0).Blocks.front().front().Id, 30, 1);
  EXPECT_EQ(g->GetCursorIndex(), 0);
  // "Zruš" changes nothing.
  whileShown(form->TimeDefForm->Form, [&] { QTest::mouseClick(form->TimeDefForm->bt_Cancel->Widget(), Qt::LeftButton); });
  QTest::mouseClick(g->HistoryTimeBtn->Widget(), Qt::LeftButton);
  EXPECT_NEAR(g->GetOptions().TimeStart, want, 1e-6);
  g->SetHistory(false);
}
