// The media fetch with a real wizard page on show (offscreen): the progress
// page's bar while a media block beside the setup is extracted, the retry
// dialogs placed on the page, and the watchdog after a Cancel on the page
// when the worker does not stop.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/dialogs/dialog_host.h"
#include "engine/media/media_dialogs.h"
#include "engine/media/media_family.h"
#include "engine/media/tests/media_server.h"
#include "engine/script/interpreter.h"
#include "engine/script/script.h"
#include "engine/script/tests/script_builder.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/ui/comctrls.h"

using namespace media_test;
namespace media = engine::media;
using engine::dialogs::DialogHost;
using engine::dialogs::TPoolTemplate;

namespace {

const char* kRevision = "{11111111-2222-3333-4444-555555555555}";

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class MediaPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/media-page-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ / "machine").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    fs::create_directories(root_ / "tmp");
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ / "engine" / "data");
    support_ = root_ / "support";
    fs::create_directories(support_);
    fs::copy_file(fs::path(PAGES_SAMPLE_DIR) / "progress.dfm", support_ / "progress.dfm");
    WriteBytes(support_ / "setup.msi", "db");
    cache_ = root_ / "cache" / kRevision;
    machine::SetMessageBoxHook([this](std::string_view caption, std::string_view, unsigned) {
      boxes_.emplace_back(caption);
      return machine::IDYES;  // "Are you sure you want to cancel?" and the like
    });
    host_ = std::make_unique<DialogHost>();
  }
  void TearDown() override {
    media::SetWatchdogMs(0);
    media::SetDialogObserver({});
    machine::SetMessageBoxHook({});
    interp_.reset();
    host_.reset();
    machine::Machine::ResetCurrent();
    unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Win(const fs::path& host) const { return machine::Machine::Current().ToWindows(host.string()); }

  // The block Blk of `files` files of 100 KiB, stored (7z -mx0) as dir/Blk.7zip.
  void MakeBlock(const fs::path& dir, int files) {
    const fs::path src = root_ / "src";
    for (int i = 0; i < files; ++i)
      WriteBytes(src / "Blk" / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin"),
                 Pattern(100 * 1024, static_cast<unsigned>(i + 1)));
    fs::create_directories(dir);
    ASSERT_EQ(Sh("cd " + src.string() + " && 7z a -t7z -mx0 " + (dir / "Blk.7zip").string() + " Blk"), 0);
    fs::remove_all(src);
  }

  // Builds the interpreter for a readable script in web mode, its pages
  // loaded into the host, the media family installed; does not run it.
  void Prepare(const std::string& body) {
    scripttest::Meta meta;
    meta.mediaMode = 2;
    script_ = engine::ParseScriptText(
        scripttest::Compile("Set Variable: ENGINECACHE | " + Win(cache_) + "\\\n" + body, meta));
    session_ = engine::Session{};
    session_.engineFolder = Win(root_ / "engine") + "\\";
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = machine::Machine::Current().TempPath();
    session_.supportFolder = Win(support_) + "\\";
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.trace = [this](std::string_view l) { trace_.emplace_back(l); };
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    host_->Init(session_.supportFolder);
    for (int i = 0; i < script_.Count(); ++i)
      if (script_.Name(i) == "Display Dialog") {
        std::string why;
        ASSERT_TRUE(host_->Load(std::to_string(i), (support_ / (script_.Param(i, 1) + ".dfm")).string(), &why)) << why;
      }
    host_->Attach(interp_->variables(), session_, script_);
    interp_->SetPageHost(host_.get());
    media::InstallMedia(*interp_, session_);
    interp_->SetFamilyRunner(engine::Family::kActions, [](engine::CommandContext&) {});
  }
  bool TraceHas(const std::string& part) const {
    for (const std::string& l : trace_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path root_, support_, cache_;
  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<DialogHost> host_;
  std::unique_ptr<engine::Interpreter> interp_;
  std::vector<std::string> trace_, boxes_;
};

// A block beside the setup is extracted while the progress page shows: its
// bar, sampled through the page's own timer tick during the extraction,
// only ever moves forward and ends full; the status line names the file.
TEST_F(MediaPageTest, ProgressBarMovesForwardWhileABlockBesideTheSetupIsExtracted) {
  MakeBlock(root_ / "engine", 600);  // 60 MB beside the setup: nothing is downloaded
  Prepare("Display Dialog: progress | R | FALSE\n"
          "Web Media Block: Blk | http://127.0.0.1:9/Blk.7zip | x\n"
          "Install Files: a | b | c [payload=Blk\\]\n");
  std::vector<int> seen;
  std::string midText;
  bool shot = false;
  TPoolTemplate* page = nullptr;
  auto sample = [&] {
    page = host_->Current();
    if (!page) return;
    host_->Tick();
    auto* bar = dynamic_cast<ui::TProgressBar*>(page->FindComponent("pbProgress"));
    auto* status = dynamic_cast<ui::TStaticText*>(page->FindComponent("stStatus"));
    ASSERT_TRUE(bar && status);
    const int p = bar->Position();
    if (seen.empty() || seen.back() != p) seen.push_back(p);
    if (p > 20 && p < 80 && midText.empty()) {
      midText = status->Caption();
      fs::create_directories(UI_TEST_OUTPUT_DIR);
      shot = page->Widget()->window()->grab().save(QString::fromStdString(std::string(UI_TEST_OUTPUT_DIR) + "/media_progress_page.png"));
    }
  };
  QTimer sampler;  // fires while the interpreter waits for the worker
  sampler.setInterval(2);
  QObject::connect(&sampler, &QTimer::timeout, sample);
  sampler.start();
  // "Install Files" runs once its block is in place, the page still shown.
  interp_->SetFamilyRunner(engine::Family::kActions, [&](engine::CommandContext&) { sample(); });
  ASSERT_EQ(interp_->Run(), 0) << interp_->LastRuntimeError();
  sampler.stop();
  ASSERT_EQ(interp_->LastRuntimeError(), "");
  EXPECT_TRUE(fs::exists(cache_ / "Blk" / kRevision));
  EXPECT_EQ(ReadBytes(cache_ / "Blk" / "d7" / "f597.bin"), Pattern(100 * 1024, 598));

  std::string positions;
  for (int p : seen) positions += std::to_string(p) + " ";
  ASSERT_GE(seen.size(), 4u) << "too few distinct positions sampled: " << positions;
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "sample " << i;
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(midText.rfind("Extracting Web Media: Blk", 0), 0u) << midText;
  EXPECT_NE(midText.find("% complete"), std::string::npos) << midText;
  EXPECT_TRUE(shot) << "a look at the page half-way";
}

// Both retry dialogs are centred on the page on show, not on the screen.
TEST_F(MediaPageTest, RetryDialogsAreCentredOnThePage) {
  Prepare("Display Dialog: progress | R | FALSE\n");
  host_->Show("1", "progress", false);
  TPoolTemplate* page = host_->Current();
  ASSERT_NE(page, nullptr);
  QWidget* window = page->Widget()->window();
  const QRect screen = window->screen()->availableGeometry();
  // Off the screen's centre, still wholly on the screen.
  window->move(screen.right() - window->frameGeometry().width() - 10, screen.bottom() - window->frameGeometry().height() - 10);
  QApplication::processEvents();
  const QPoint pageCentre = window->frameGeometry().center();
  ASSERT_GT((pageCentre - screen.center()).manhattanLength(), 80) << "the page must not sit on the screen's centre";

  struct Case {
    const char* title;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"Retry Extraction?", [] { media::DialogAnswer a; media::WindowMediaDialogs().retryExtraction(&a); }},
      {"Retry Download?", [] { media::ProxySettings p; media::WindowMediaDialogs().retryDownload(p); }},
  };
  for (const Case& c : cases) {
    QRect shown;
    std::string title;
    media::SetDialogObserver([&](QDialog* d) {
      QTimer::singleShot(0, d, [&, d] {
        shown = d->frameGeometry();
        title = d->windowTitle().toStdString();
        d->reject();
      });
    });
    c.open();
    EXPECT_EQ(title, c.title);
    EXPECT_LE((shown.center() - pageCentre).manhattanLength(), 2)
        << c.title << ": dialog at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
        << ", page centre " << pageCentre.x() << "," << pageCentre.y();
  }
}

// A download worker that cannot notice the Cancel (stuck in opening its
// archive file, a pipe nobody reads) is given up after the watchdog period:
// the run ends with the download error, the worker is not killed but ends
// on its own once it can, writing nothing more into the run's variables.
TEST_F(MediaPageTest, WatchdogGivesUpOnAWorkerThatDoesNotStopAndKillsNothing) {
  fs::path www = root_ / "www";
  MakeBlock(www, 3);
  MediaServer server;
  ASSERT_TRUE(server.Start(www, root_ / "requests.log"));
  const fs::path archive = root_ / "engine" / "data" / "Blk.7zip";
  ASSERT_EQ(::mkfifo(archive.c_str(), 0644), 0);
  constexpr int kWatchdog = 1500;
  media::SetWatchdogMs(kWatchdog);
  Prepare("Display Dialog: progress | R | FALSE\n"
          "Web Media Block: Blk | " + server.Url("/Blk.7zip") + " | x\n"
          "Install Files: a | b | c [payload=Blk\\]\n"
          "Set Variable: AFTER | yes\n");
  std::chrono::steady_clock::time_point cancelledAt{};
  QTimer::singleShot(400, [&] {
    TPoolTemplate* page = host_->Current();
    ASSERT_NE(page, nullptr);
    auto* cancel = dynamic_cast<ui::TControl*>(page->FindComponent("btnCancel"));
    ASSERT_NE(cancel, nullptr);
    cancelledAt = std::chrono::steady_clock::now();
    QTest::mouseClick(cancel->Widget(), Qt::LeftButton);
  });
  interp_->Run();
  const auto waited = std::chrono::steady_clock::now() - cancelledAt;
  ASSERT_TRUE(host_->CancelRequested());
  EXPECT_EQ(interp_->LastRuntimeError(), "Unable to download installation data from the web");
  EXPECT_EQ(interp_->variables().Get("AFTER"), "");
  EXPECT_GE(waited, std::chrono::milliseconds(kWatchdog));
  EXPECT_LT(waited, std::chrono::milliseconds(kWatchdog + 5000));
  EXPECT_TRUE(TraceHas("Watchdog")) << "the give-up is traced";
  EXPECT_FALSE(fs::exists(cache_ / "Blk" / kRevision));

  // The worker is still there, blocked; once its file opens it sees the
  // cancel, stops its transfer and closes the file: the pipe ends.
  interp_->variables().Put("ZEKO_thProgressText", "after the run");
  const int fd = ::open(archive.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  bool ended = false;
  const auto t0 = std::chrono::steady_clock::now();
  while (!ended && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    ended = ::read(fd, buf, sizeof buf) == 0;
  }
  ::close(fd);
  EXPECT_TRUE(ended) << "the worker never closed its file";
  QTest::qWait(100);
  EXPECT_EQ(interp_->variables().Get("ZEKO_thProgressText"), "after the run");
  server.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
