// The sample page set as a built setup: start-up unpacks the pages from the
// support archive and preloads them, the interpreter runs the wizard, and
// a person's clicks (played by a timer) reach the script.  Also the real
// setupengine process: silent, and with a damaged page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

#include "engine/dialogs/dialog_host.h"
#include "engine/startup/startup.h"
#include "engine/startup/tests/setup_fixture.h"
#include "platform/machine/machine.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/stdctrls.h"

using namespace setup_test;
using engine::dialogs::DialogHost;
using engine::dialogs::TPoolTemplate;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "pages_e2e_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string Sample() { return ReadAll(fs::path(PAGES_SAMPLE_DIR) / "pages.setup"); }

class PagesE2ETest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    App();
    setenv("TMPDIR", tmp_.c_str(), 1);
    setenv("SETUPENGINE_MACHINE", machine_.c_str(), 1);
    setenv("SETUPENGINE_MSGBOX_LOG", (root_ / "boxes.log").c_str(), 1);
    machine::Machine::ResetCurrent();
  }
  void TearDown() override {
    unsetenv("SETUPENGINE_MSGBOX_ANSWERS");
    SetupFixture::TearDown();
  }
  template <class T>
  static T* Ctl(TPoolTemplate& p, const char* name) {
    auto* c = dynamic_cast<T*>(p.FindComponent(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  static void ClickNext(TPoolTemplate& p) { QTest::mouseClick(Ctl<ui::TControl>(p, "btnNext")->Widget(), Qt::LeftButton); }

  // Runs the built setup in-process; each modal page takes the next action.
  int RunWizard(std::vector<std::function<void(TPoolTemplate&)>> actions, std::vector<std::string>* visited) {
    engine::StartupHooks hooks;
    hooks.enginePath = (out_ / "setup").string();
    std::size_t next = 0;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      DialogHost* host = DialogHost::Instance();
      TPoolTemplate* page = host ? host->Current() : nullptr;
      if (!page || page->pendingResult != -1 || !page->Widget()->isVisible() || next >= actions.size()) return;
      visited->push_back(page->Hint());
      actions[next++](*page);
    });
    driver.start();
    const int code = engine::RunEngine({hooks.enginePath}, hooks);
    driver.stop();
    EXPECT_EQ(next, actions.size());
    return code;
  }
};

TEST_F(PagesE2ETest, AUserClicksThroughTheSampleWizard) {
  Build(Sample(), "--engine " + Quote(fs::read_symlink("/proc/self/exe").string()) + " --no-qel --resources " +
                      Quote(PAGES_SAMPLE_DIR));
  std::vector<std::string> visited;
  const int code = RunWizard(
      {ClickNext,
       [](TPoolTemplate& p) {
         // Next stays off until the licence was read to its end and accepted.
         EXPECT_FALSE(Ctl<ui::TControl>(p, "btnNext")->Enabled());
         auto* sb = static_cast<QPlainTextEdit*>(Ctl<ui::TMemo>(p, "memLicense")->Widget())->verticalScrollBar();
         sb->setValue(sb->maximum());
         QTest::mouseClick(Ctl<ui::TControl>(p, "rbAccept")->Widget(), Qt::LeftButton);
         ClickNext(p);
       },
       [](TPoolTemplate& p) {
         auto* e = Ctl<ui::TEdit>(p, "edtTarget");
         e->SetText("");
         QTest::keyClicks(e->Widget(), "C:\\Ferrix\\Wattline");
         ClickNext(p);
       },
       [](TPoolTemplate& p) {
         // Samples: "Will be installed on local hard drive".
         DialogHost::Instance()->SetComponentMenuHook([](const std::vector<std::string>&) { return 0; });
         auto* view = static_cast<QTreeWidget*>(Ctl<ui::TTreeView>(p, "tvComponents")->Widget());
         QTreeWidgetItem* samples = view->topLevelItem(0)->child(1);
         ASSERT_EQ(samples->text(0), "Samples");
         QRect r = view->visualItemRect(samples);
         QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
         EXPECT_EQ(Ctl<ui::TStaticText>(p, "stTotal")->Caption(), "53,504 KB");
         ClickNext(p);
       },
       ClickNext},
      &visited);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(visited, (std::vector<std::string>{"welcome.dfm", "license.dfm", "folder.dfm", "components.dfm",
                                               "finish.dfm"}));
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("into C:\\Ferrix\\Wattline (54788096 bytes; samples: TRUE)"), std::string::npos) << boxes[0];
}

TEST_F(PagesE2ETest, CancelConfirmedEndsTheSetup) {
  Build(Sample(), "--engine " + Quote(fs::read_symlink("/proc/self/exe").string()) + " --no-qel --resources " +
                      Quote(PAGES_SAMPLE_DIR));
  setenv("SETUPENGINE_MSGBOX_ANSWERS", "7,6", 1);  // No, then Yes
  std::vector<std::string> visited;
  auto cancel = [](TPoolTemplate& p) { QTest::mouseClick(Ctl<ui::TControl>(p, "btnCancel")->Widget(), Qt::LeftButton); };
  const int code = RunWizard({ClickNext, cancel, cancel}, &visited);
  EXPECT_EQ(code, 1602);
  EXPECT_EQ(visited, (std::vector<std::string>{"welcome.dfm", "license.dfm", "license.dfm"}));
  EXPECT_EQ(Boxes().size(), 2u);
}

// Pages in the run language: the language dialog picks the user's language
// (German), the pages show the "translations.Map" texts of it with their
// variables expanded; a change of LANGUAGE before a later command shows the
// next page, also one shown before, in the new language, and a control the
// new tables do not translate falls back to the form's own text.
TEST_F(PagesE2ETest, PagesSpeakTheChosenLanguageAndFollowAChange) {
  const fs::path res = root_ / "res";
  fs::create_directories(res);
  for (const auto& e : fs::directory_iterator(PAGES_SAMPLE_DIR)) fs::copy(e.path(), res / e.path().filename());
  WriteAll(res / "Polyglot.mtx", "{00000000-0000-0000-0000-0000000000AA}\r\n\r\n\r\n\r\n");
  WriteAll(res / "translations.Original",
           "Welcome to the $TITLE$ Setup Wizard\r\n&Next >\r\nCompleting the $TITLE$ Setup Wizard\r\n$TITLE$ Setup\r\n");
  WriteAll(res / "translations.German",
           "Willkommen beim Assistenten von $TITLE$\r\n&Weiter >\r\n$TITLE$ ist fertig eingerichtet\r\n"
           "Einrichtung von $TITLE$\r\n");
  // Czech: shorter than the map, so the last key has no translation.
  WriteAll(res / "translations.Czech",
           "V\xc3\xadtejte v pr\xc5\xafvodci $TITLE$\r\n&Dal\xc5\xa1\xc3\xad >\r\nInstalace $TITLE$ je hotova\r\n");
  WriteAll(res / "translations.Map",
           "welcome.dfm.lblWelcome\r\nWELCOME.DFM.btnNext\r\nfinish.dfm.lblDone\r\nwelcome.dfm.Welcome\r\n");
  Build("[setup]\nTitle = Polyglot\nLanguageDialog = TRUE\nDefaultLanguage = Czech\n[script]\n"
        "Wizard Loop\nDisplay Dialog\n    > welcome\n    > WIZARD\n    > TRUE\nEnd\n"
        "Set Variable\n    > LANGUAGE\n    > Czech\n"
        "Wizard Loop\nDisplay Dialog\n    > welcome\n    > WIZARD\n    > TRUE\n"
        "Display Dialog\n    > finish\n    > FINISHED\n    > TRUE\nEnd\n",
        "--engine " + Quote(fs::read_symlink("/proc/self/exe").string()) + " --no-qel --resources " +
            Quote(res.string()));
  WriteAll(machine_ / "profile.ini", "[Windows]\r\nLanguageId=1031\r\n");
  setenv("SETUPENGINE_MSGBOX_ANSWERS", "1", 1);  // OK on the language dialog
  machine::Machine::ResetCurrent();

  struct Seen {
    std::string hint, heading, next, title;
  };
  std::vector<Seen> seen;
  auto look = [&](const char* heading) {
    return [&seen, heading](TPoolTemplate& p) {
      seen.push_back({p.Hint(), Ctl<ui::TLabel>(p, heading)->Caption(), Ctl<ui::TButton>(p, "btnNext")->Caption(),
                      p.Widget()->windowTitle().toStdString()});
      QDir().mkpath(UI_TEST_OUTPUT_DIR);
      p.Widget()->grab().save(QString(UI_TEST_OUTPUT_DIR "/page_language_%1.png").arg(seen.size()));
      ClickNext(p);
    };
  };
  std::vector<std::string> visited;
  const int code = RunWizard({look("lblWelcome"), look("lblWelcome"), look("lblDone")}, &visited);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Select Setup Language|Please select the language to use during the "
                                               "installation:\\nCzech, [German]|33"}));
  // German, chosen in the dialog.
  EXPECT_EQ(seen[0].heading, "Willkommen beim Assistenten von Polyglot");
  EXPECT_EQ(seen[0].next, "&Weiter >");
  EXPECT_EQ(seen[0].title, "Einrichtung von Polyglot");
  // Czech after the change: the same page again, then a page shown first now.
  EXPECT_EQ(seen[1].heading, "V\xc3\xadtejte v pr\xc5\xafvodci Polyglot");
  EXPECT_EQ(seen[1].next, "&Dal\xc5\xa1\xc3\xad >");
  EXPECT_EQ(seen[1].title, "Polyglot Setup");  // no Czech line: the form's text, not the German one
  EXPECT_EQ(seen[2].hint, "finish.dfm");
  EXPECT_EQ(seen[2].heading, "Instalace Polyglot je hotova");
}

// A tight loop of commands after a page was shown: window messages are
// still handled (a timer keeps firing), so the page never freezes.
TEST_F(PagesE2ETest, ATightLoopOfCommandsKeepsThePageResponsive) {
  Build("[setup]\nTitle = Loop\n[script]\n"
        "Display Dialog\n    > progress\n    > R\n    > FALSE\n"
        "Set Variable\n    > N\n    > 0\n"
        "Label\n    > top\n"
        "Mathematics\n    > $N$\n    > 1\n    > 0\n    > N\n"
        "If\n    > N\n    > 2\n    > 15000\n    > TRUE\n"
        "GoTo Label\n    > top\n"
        "End\n"
        "Hide Dialog\n",
        "--engine " + Quote(fs::read_symlink("/proc/self/exe").string()) + " --no-qel --resources " +
            Quote(PAGES_SAMPLE_DIR));
  engine::StartupHooks hooks;
  hooks.enginePath = (out_ / "setup").string();
  int ticks = 0;
  QElapsedTimer shown;
  QTimer ticker;
  ticker.setInterval(100);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    DialogHost* host = DialogHost::Instance();
    if (host && host->PageCount() > 0 && !shown.isValid()) shown.start();
    if (shown.isValid()) ++ticks;
  });
  ticker.start();
  EXPECT_EQ(engine::RunEngine({hooks.enginePath}, hooks), 0);
  ticker.stop();
  ASSERT_TRUE(shown.isValid());
  const qint64 ms = shown.elapsed();
  if (ms >= 500) {
    EXPECT_GE(ticks, static_cast<int>(ms / 100 / 3)) << ms << " ms";
  }
  std::printf("loop of 45000 commands: %lld ms, %d timer ticks\n", static_cast<long long>(ms), ticks);
}

// The real program: silently, every page answers Next and nothing shows.
TEST_F(PagesE2ETest, RealEngineSilentRun) {
  Build(Sample(), "--resources " + Quote(PAGES_SAMPLE_DIR));
  RunResult r = RunSetup({"/s"});
  EXPECT_EQ(r.status, 0) << r.stderrText;
  EXPECT_TRUE(Boxes().empty());
}

// A page the setup names but cannot build stops the run with a clear box,
// never a crash.
TEST_F(PagesE2ETest, RealEngineWithADamagedPage) {
  const fs::path res = root_ / "res";
  fs::create_directories(res);
  for (const auto& e : fs::directory_iterator(PAGES_SAMPLE_DIR)) fs::copy(e.path(), res / e.path().filename());
  WriteAll(res / "folder.dfm", "object Folder: TFolder\n  Caption = 'broken\n");
  Build(Sample(), "--resources " + Quote(res.string()));
  RunResult r = RunSetup({});
  EXPECT_EQ(r.status, 11) << r.stderrText;
  EXPECT_EQ(r.signal, 0);
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Unable to load the wizard page folder"), std::string::npos) << boxes[0];
}

}  // namespace
