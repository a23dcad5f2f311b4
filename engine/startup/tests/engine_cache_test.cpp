// The engine cache's files and its bootstrap in-process: the choices file
// (round trip, update, damaged input), the instance record, property log and
// language file, and what a stored choices file gives back to a run
// (component tables, sizes, platform mode, property log) on a fresh machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "engine/startup/cache_files.h"
#include "engine/startup/choices_file.h"
#include "engine/startup/engine_cache.h"
#include "engine/startup/folder_attributes.h"
#include "platform/base/text.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"
#include "platform/machine/registry.h"
#include "platform/base/files.h"

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file reads as the empty string, so a later content check fails on the
// comparison rather than on the read.
std::string ReadAll(const fs::path& p) { return base::ReadFileBytes(p.string()).value_or(""); }
// Creates any missing parent folders first, so callers can write into nested paths under the temp
// root that do not exist yet.
void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array; root_ keeps
    // its own copy of the created path.
    char tmpl[] = "/tmp/engine-cache-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing if the folder is already gone.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// One value of each awkward kind the choices file must carry: a non-ASCII target folder, a list
// item that is a lone "$", size name/value pairs, values with CR LF and with bare LF or CR, a
// reserved platform pair, and a pair with an empty value.
engine::ChoicesData Sample() {
  engine::ChoicesData d;
  d.hasLists = true;
  d.names = base::TStringList({"ZEKO-PREDEF-COMPONENT", "Program\\Help", "$"});
  d.states = base::TStringList({"TRUE", "FALSE", "TRUE"});
  d.deleted = base::TStringList({"Old"});
  d.hidden = base::TStringList({"Program\\Help"});
  d.locked = base::TStringList();
  // Sizes alternate name and value; 5000000000 is above 4294967295, so the exact round trip shows
  // sizes survive as text without narrowing to 32 bits.
  d.sizes = base::TStringList({"ZEKO-PREDEF-COMPONENT", "11713939", "Program\\Help", "5000000000"});
  d.targetDir = "C:\\Program Files\\Démo\\";
  d.allUsers = "TRUE";
  d.startMenu = "Démo";
  d.dataFolder = "Z:\\media\\data\\";
  d.pairs = {{"NOTE", "line one\r\nline two"}, {"BARE", "a\nb\rc"}, {"ZEKO64WOW", "x64"}, {"OVERRIDECACHE", ""}};
  return d;
}

using ChoicesFile = TempFolder;

TEST_F(ChoicesFile, RoundTripKeepsEveryValue) {
  const fs::path file = root_ / "setup.dat";
  ASSERT_TRUE(engine::WriteChoicesFile(file.string(), Sample()));
  const std::string bytes = ReadAll(file);
  // "é" is stored as the single byte 0xE9, not as two UTF-8 bytes.
  EXPECT_NE(bytes.find("C:\\Program Files\\D\xE9mo\\\r\n"), std::string::npos);  // ANSI on disk
  // A lone "$" line ends a list, so the item "$" is written as $DOLLAR$ and the real terminator
  // follows it.
  EXPECT_NE(bytes.find("\r\n$DOLLAR$\r\n$\r\n"), std::string::npos);            // "$" cannot end its list
  // CR LF inside a value is written as $NEWLINE$, so every value stays on exactly one line of the
  // file.
  EXPECT_NE(bytes.find("line one$NEWLINE$line two\r\n"), std::string::npos);
  auto d = engine::ReadChoicesFile(file.string());
  ASSERT_TRUE(d);
  const engine::ChoicesData want = Sample();
  EXPECT_TRUE(d->hasLists);
  EXPECT_EQ(d->names.Items(), want.names.Items());
  EXPECT_EQ(d->states.Items(), want.states.Items());
  EXPECT_EQ(d->deleted.Items(), want.deleted.Items());
  EXPECT_EQ(d->hidden.Items(), want.hidden.Items());
  EXPECT_TRUE(d->locked.Empty());
  EXPECT_EQ(d->sizes.Items(), want.sizes.Items());
  EXPECT_EQ(d->targetDir, want.targetDir);
  EXPECT_EQ(d->startMenu, want.startMenu);
  EXPECT_EQ(d->dataFolder, want.dataFolder);
  ASSERT_EQ(d->pairs.size(), 4u);
  EXPECT_EQ(d->pairs[0].second, "line one\r\nline two");
  // Each bare LF and each bare CR comes back as CR LF. Neither is written as a real line break, so
  // the lines after this value stay in place.
  EXPECT_EQ(d->pairs[1].second, "a\r\nb\r\nc");  // bare breaks come back as CR LF, lines never shift
  EXPECT_EQ(d->pairs[2], (std::pair<std::string, std::string>{"ZEKO64WOW", "x64"}));
  EXPECT_EQ(d->pairs[3], (std::pair<std::string, std::string>{"OVERRIDECACHE", ""}));
}

TEST_F(ChoicesFile, DamagedInputKeepsWhatCannotBeRead) {
  struct Case {
    const char* what;
    std::string bytes;
    bool lists;
    std::optional<std::string> target;
    std::size_t pairs;
  };
  // Six complete lists, each closed by "$". The cases below cut or extend this prefix to see which
  // later fields are still read.
  const std::string lists = "A\r\nTRUE\r\n$\r\n$\r\n$\r\n$\r\n$\r\nA\r\n7\r\n$\r\n";
  // 4000 bytes of fixed pseudo-random noise, the same on every run, so a failure can be
  // reproduced.
  std::string binary(4000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 2654435761u) >> 9);
  const Case cases[] = {
      {"empty", "", false, std::nullopt, 0},
      {"truncated in the lists", "A\r\nTRUE\r\n$\r\n$\r\n", false, std::nullopt, 0},
      {"a terminator missing", "A\r\nTRUE\r\n$\r\n$\r\n$\r\n$\r\nA\r\n7\r\nC:\\T\\\r\nTRUE\r\n", false, std::nullopt, 0},
      {"lists only", lists, true, std::nullopt, 0},
      {"cut after the target", lists + "C:\\T\\\r\n", true, "C:\\T\\", 0},
      {"pair without value", lists + "C:\\T\\\r\nTRUE\r\nM\r\n\r\nA\r\n1\r\nB\r\n", true, "C:\\T\\", 1},
      {"junk names", lists + "C:\\T\\\r\nTRUE\r\nM\r\n\r\n\r\nv\r\n$X$\r\nv\r\nA\x01\r\nv\r\nOK\r\n1\r\n", true, "C:\\T\\",
       1},
      {"LF only", "A\nTRUE\n$\n$\n$\n$\n$\n$\nC:\\T\\\n", true, "C:\\T\\", 0},
      {"binary", binary, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::ChoicesData d = engine::ParseChoices(c.bytes);
    EXPECT_EQ(d.hasLists, c.lists);
    EXPECT_EQ(d.targetDir, c.target);
    EXPECT_EQ(d.pairs.size(), c.pairs);
    // These two checks hold for every case, however damaged: states always match names one for
    // one, and sizes hold only whole name/value pairs.
    EXPECT_EQ(d.states.Count(), d.names.Count());
    EXPECT_EQ(d.sizes.Count() % 2, 0);
  }
}

TEST_F(ChoicesFile, UpdateKeepsTheStoredListsAndReplacesTheRest) {
  const fs::path file = root_ / "setup.dat";
  // The stored file has lists different from Sample(): one component "Stored", hidden, with size
  // 42, followed by its own target, start menu and one pair.
  WriteAll(file, "Stored\r\n$\r\nFALSE\r\n$\r\n$\r\nStored\r\n$\r\n$\r\nStored\r\n42\r\n$\r\nC:\\Old\\\r\nFALSE\r\nOld\r\n\r\n"
                 "OLDVAR\r\nx\r\n");
  engine::ChoicesData now = Sample();
  ASSERT_TRUE(engine::UpdateChoicesFile(file.string(), now));
  auto d = engine::ReadChoicesFile(file.string());
  ASSERT_TRUE(d);
  // The lists come from the stored file, not from the data passed in. The target and pairs come
  // from `now`.
  EXPECT_EQ(d->names.Items(), std::vector<std::string>{"Stored"});
  EXPECT_EQ(d->hidden.Items(), std::vector<std::string>{"Stored"});
  EXPECT_EQ(d->sizes.Items(), (std::vector<std::string>{"Stored", "42"}));
  EXPECT_EQ(d->targetDir, now.targetDir);
  ASSERT_EQ(d->pairs.size(), now.pairs.size());
  EXPECT_EQ(d->pairs[0].first, "NOTE");

  // A stored file whose lists cannot be read is written whole.
  WriteAll(file, "Stored\r\nFALSE\r\n");
  // The stored content stops inside the lists, so there is nothing to keep and all of `now` is
  // written.
  ASSERT_TRUE(engine::UpdateChoicesFile(file.string(), now));
  d = engine::ReadChoicesFile(file.string());
  ASSERT_TRUE(d && d->hasLists);
  EXPECT_EQ(d->names.Items(), now.names.Items());
}

TEST(ChoicesDataFolder, ConversionTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Z:\\media\\data", "Z:\\media\\data\\"},
      {"Z:\\media\\data\\\\", "Z:\\media\\data\\"},
      {"C:/setup/data/", "C:\\setup\\data\\"},
      {"\\\\server\\share\\data\\", "\\\\server\\share\\data\\"},
  };
  // Empty stays empty. Any other path gets backslashes and exactly one trailing backslash. For
  // example, "data\\\\" becomes "data\\", and a leading UNC "\\\\" is kept.
  for (const auto& [in, out] : cases) EXPECT_EQ(engine::DataFolderLine(in), out) << in;
}

using CacheFiles = TempFolder;

TEST_F(CacheFiles, InstanceRecordPropertyLogAndLanguage) {
  const fs::path inst = root_ / "instance.dat";
  struct Case { const char* what; std::string bytes; engine::InstanceRecord want; };
  // The record passed in holds these defaults. Lines missing from the file leave the matching
  // field unchanged.
  const engine::InstanceRecord defaults{"{P}", "{R}", "Title"};
  const Case cases[] = {
      {"three lines", "{A}\r\n{B}\r\nOther\r\n", {"{A}", "{B}", "Other"}},
      {"one line", "{A}", {"{A}", "{R}", "Title"}},
      {"blank lines", "  {A}  \r\n\r\n\r\n", {"{A}", "{R}", "Title"}},
      {"empty", "", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(inst, c.bytes);
    engine::InstanceRecord r = defaults;
    EXPECT_TRUE(engine::ReadInstanceRecord(inst.string(), r));
    EXPECT_EQ(r.productCode + r.revisionCode + r.title, c.want.productCode + c.want.revisionCode + c.want.title);
  }
  engine::InstanceRecord r = defaults;
  EXPECT_FALSE(engine::ReadInstanceRecord((root_ / "missing.dat").string(), r));
  ASSERT_TRUE(engine::WriteInstanceRecord(inst.string(), {"{A}", "{B}", "Ünïcode"}));
  // The title is written in ANSI, with "Ü" and "ï" each as one byte, and every line ends in CR LF.
  EXPECT_EQ(ReadAll(inst), "{A}\r\n{B}\r\n\xDCn\xEF" "code\r\n");

  const fs::path par = root_ / "setup.par";
  // The pair with an empty name is not written, and the CR LF in the value becomes $NEWLINE$.
  ASSERT_TRUE(engine::WritePropertyLog(par.string(), {{"AE7518F01", "TRUE"}, {"NOTE", "a\r\nb"}, {"", "dropped"}}));
  EXPECT_EQ(ReadAll(par), "AE7518F01\r\nTRUE\r\nNOTE\r\na$NEWLINE$b\r\n");
  // Appends an empty line, then "lost" and "TRAILING". Neither an empty-named pair nor a name
  // without a value line is read back.
  WriteAll(par, ReadAll(par) + "\r\nlost\r\nTRAILING\r\n");
  // ReadPropertyLog appends to what the vector already holds, so FIRST stays at the front.
  std::vector<std::pair<std::string, std::string>> log{{"FIRST", "1"}};
  EXPECT_TRUE(engine::ReadPropertyLog(par.string(), log));
  EXPECT_EQ(log, (std::vector<std::pair<std::string, std::string>>{{"FIRST", "1"}, {"AE7518F01", "TRUE"},
                                                                   {"NOTE", "a\r\nb"}}));

  const fs::path lan = root_ / "setup.lan";
  ASSERT_TRUE(engine::WriteLanguageFile(lan.string(), "Deutsch"));
  EXPECT_EQ(engine::ReadLanguageFile(lan.string()), "Deutsch");
  // Writing an empty language deletes the file, and a missing file reads back as "".
  ASSERT_TRUE(engine::WriteLanguageFile(lan.string(), ""));
  EXPECT_FALSE(fs::exists(lan));
  EXPECT_EQ(engine::ReadLanguageFile(lan.string()), "");
}

// --- the bootstrap in-process -------------------------------------------------------

constexpr const char* kProduct = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
constexpr const char* kRevision = "{11111111-2222-3333-4444-555555555555}";

class BootstrapTest : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    // Points the simulated machine at a folder under the temp root. ResetCurrent makes the next
    // Current() open that folder instead of any earlier one.
    setenv("SETUPENGINE_MACHINE", (root_ / "machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ / "engine");
    // The installer database that Run names in session_.installerDatabase.
    WriteAll(root_ / "support" / "setup.msi", "db");
    // Every message box is answered OK at once, so no run waits for a user.
    machine::SetMessageBoxHook([](std::string_view, std::string_view, unsigned) { return machine::IDOK; });
  }
  void TearDown() override {
    machine::SetMessageBoxHook({});
    // The machine is reset before its folder is deleted, so the next test starts on a fresh one.
    machine::Machine::ResetCurrent();
    TempFolder::TearDown();
  }
  machine::Machine& M() { return machine::Machine::Current(); }
  fs::path CacheHost() { return M().ToHost(std::string("C:\\ProgramData\\") + kRevision + "\\"); }

  // Runs a script with the engine cache attached; the cache writes after it.
  void Run(const std::string& readable, scripttest::Meta meta = {}) {
    meta.productCode = kProduct;
    meta.revisionCode = kRevision;
    // Two components with sizes 100 and 200 unless the caller brings its own. The upgrade test
    // expects these numbers back.
    if (meta.componentSizes.empty()) meta.componentSizes = {"ZEKO-PREDEF-COMPONENT", "100", "Docs", "200"};
    script_ = engine::ParseScriptText(scripttest::Compile(readable, meta));
    // The previous interpreter is released before script_ and session_, which it was built from,
    // are replaced.
    interp_.reset();
    session_ = engine::Session{};
    session_.engineFolder = M().ToWindows((root_ / "engine").string() + "/");
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = M().TempPath();
    session_.supportFolder = M().ToWindows((root_ / "support").string() + "/");
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    cache_ = std::make_unique<engine::EngineCache>(M());
    // The cache is attached before Run so its bootstrap acts before the first command.
    // WriteAfterRun then stores the final state.
    cache_->Attach(*interp_);
    interp_->Run();
    engine::RunContext c = interp_->Context();
    cache_->WriteAfterRun(c);
  }
  void Install() {
    machine::ProductRecord p;
    p.productCode = kProduct;
    p.packageCode = kRevision;
    // Registers the product with kRevision as its package code, so the next run finds the product
    // installed and enters maintenance.
    ASSERT_TRUE(machine::InstallerService(M()).RegisterProduct(p));
  }
  std::string Var(const std::string& n) { return interp_->variables().Get(n); }

  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<engine::Interpreter> interp_;
  std::unique_ptr<engine::EngineCache> cache_;
};

TEST_F(BootstrapTest, NewInstallationStartsWithTheReservedComponent) {
  Run("Set Variable: KEEP$ZEKO$ZEKO$TRUE | 1");
  const engine::ComponentTables& t = session_.components;
  EXPECT_EQ(t.names.Items(), std::vector<std::string>{"ZEKO-PREDEF-COMPONENT"});
  EXPECT_EQ(t.states.Items(), std::vector<std::string>{"TRUE"});
  // The cache folder is made, recorded hidden and compressed (the default).
  EXPECT_TRUE(fs::exists(CacheHost() / "setup.dat"));
  // Both attributes are true without any setting. The second run sets the compression variable to
  // FALSE, and the recorded folder is then not compressed.
  EXPECT_EQ(engine::FolderHidden(M(), Var("ENGINECACHE")), true);
  EXPECT_EQ(engine::FolderCompressed(M(), Var("ENGINECACHE")), true);
  Run("Set Variable: ZEKO_COMPRESS_INSTALLER_CACHE | FALSE\nSet Variable: KEEP$ZEKO$ZEKO$TRUE | 1");
  EXPECT_EQ(engine::FolderCompressed(M(), Var("ENGINECACHE")), false);
}

TEST_F(BootstrapTest, WithoutPersistentVariablesNothingIsWritten) {
  Run("Set Variable: PLAIN | 1");
  EXPECT_FALSE(fs::exists(CacheHost()));
}

TEST_F(BootstrapTest, MaintenanceRestoresTablesSizesModeAndPropertyLog) {
  engine::ChoicesData d = Sample();
  d.pairs.push_back({"OVERRIDECACHE", ""});
  fs::create_directories(CacheHost());
  ASSERT_TRUE(engine::WriteChoicesFile((CacheHost() / "setup.dat").string(), d));
  ASSERT_TRUE(engine::WritePropertyLog((CacheHost() / "setup.par").string(), {{"STORED", "yes"}}));
  Install();
  Run("Set Variable: X | 1", [] {
    scripttest::Meta m;
    m.componentSizes = {"ZEKO-PREDEF-COMPONENT", "1"};
    return m;
  }());
  EXPECT_EQ(Var("MAINTENANCE"), "TRUE");
  EXPECT_EQ(session_.components.names.Items(), d.names.Items());
  EXPECT_EQ(session_.components.hidden.Items(), d.hidden.Items());
  EXPECT_EQ(script_.componentSizes.Items(), d.sizes.Items());
  EXPECT_EQ(interp_->PlatformMode(), "x64");
  EXPECT_EQ(Var("TARGETDIR"), *d.targetDir);
  EXPECT_EQ(Var("NOTE"), "line one\r\nline two");
  EXPECT_FALSE(interp_->variables().Exists("ZEKO64WOW"));
  // The stored names are persistent again, the reserved pairs are not.
  EXPECT_EQ(interp_->PersistentVariables(), (std::vector<std::string>{"NOTE", "BARE"}));
  ASSERT_FALSE(interp_->PropertyLog().empty());
  EXPECT_EQ(interp_->PropertyLog().front(), (std::pair<std::string, std::string>{"STORED", "yes"}));
  // Written back after the run: the stored lists stay, the pairs follow the run.
  auto back = engine::ReadChoicesFile((CacheHost() / "setup.dat").string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->names.Items(), d.names.Items());
  ASSERT_EQ(back->pairs.size(), 4u);
  EXPECT_EQ(back->pairs[2], (std::pair<std::string, std::string>{"ZEKO64WOW", "x64"}));
}

// The old cache is found through the registry value under kCacheRegistryKey plus the product code.
// The installed product's package code is the old revision, so the run is an upgrade and not
// maintenance.
TEST_F(BootstrapTest, UpgradeCarriesChoicesOverButKeepsTheNewSizes) {
  const std::string oldRev = "{22222222-2222-3333-4444-555555555555}";
  const fs::path oldCache = M().ToHost("C:\\ProgramData\\" + oldRev + "\\");
  engine::ChoicesData d = Sample();
  fs::create_directories(oldCache);
  ASSERT_TRUE(engine::WriteChoicesFile((oldCache / "setup.dat").string(), d));
  // A second .dat file beside setup.dat. Only the complete choices file is taken.
  WriteAll(oldCache / "other.dat", "not the choices");  // two candidates: the complete one wins
  for (const char* ext : {".exe", ".res", ".msi", ".par"}) WriteAll(oldCache / (std::string("setup") + ext), "x");
  WriteAll(oldCache / "instance.dat", "{P}\r\n{R}\r\nT\r\n");
  machine::Registry(M(), true)
      .SetValue(machine::RegRoot::LocalMachine, std::string(engine::kCacheRegistryKey) + kProduct, "",
                machine::RegValue::String("C:\\ProgramData\\" + oldRev + "\\"));
  machine::ProductRecord p;
  p.productCode = kProduct;
  p.packageCode = oldRev;
  ASSERT_TRUE(machine::InstallerService(M()).RegisterProduct(p));
  scripttest::Meta m;
  m.compilerVariables = {"LOADOLDDATA", "TRUE"};
  Run("Set Variable: X | 1", m);
  EXPECT_EQ(Var("NEEDSUPGRADE"), "TRUE");
  EXPECT_EQ(Var("MAINTENANCE"), "FALSE");
  EXPECT_EQ(Var("NOTE"), "line one\r\nline two");
  EXPECT_EQ(session_.components.names.Items(), d.names.Items());
  EXPECT_EQ(script_.componentSizes.Items(), (std::vector<std::string>{"ZEKO-PREDEF-COMPONENT", "100", "Docs", "200"}));
  EXPECT_EQ(interp_->PlatformMode(), "x64");
}

TEST_F(BootstrapTest, InstallationFillsTheCacheWhichTheNextRunMaintains) {
  WriteAll(root_ / "engine" / "setup.exe", "engine");
  WriteAll(root_ / "engine" / "setup.res", "support files");
  Run("Set Variable: KEEP$ZEKO$ZEKO$TRUE | kept\nSet Variable: LANGUAGE | Deutsch");
  engine::RunContext c = interp_->Context();
  // The true argument makes the copy advertised, which is why the __ad folder appears. The engine,
  // support file, database, language, instance record and property log are all copied into the
  // cache.
  ASSERT_TRUE(cache_->UpdateSetupCache(c, true));
  const fs::path cache = CacheHost();
  EXPECT_EQ(ReadAll(cache / "setup.exe"), "engine");
  EXPECT_EQ(ReadAll(cache / "setup.res"), "support files");
  EXPECT_EQ(ReadAll(cache / "setup.msi"), "db");
  EXPECT_EQ(ReadAll(cache / "setup.lan"), "Deutsch\r\n");
  // Three CR LF lines: product code, revision code, then the title.
  EXPECT_EQ(ReadAll(cache / "instance.dat"), std::string(kProduct) + "\r\n" + kRevision + "\r\nDemo\r\n");
  EXPECT_TRUE(fs::exists(cache / "setup.par"));
  EXPECT_TRUE(fs::is_directory(cache / "__ad"));
  const std::string key = std::string(engine::kCacheRegistryKey) + kProduct;
  // The registry value under the product's key names the cache folder.
  EXPECT_EQ(M().registry().ReadString(machine::RegRoot::LocalMachine, key, ""), Var("ENGINECACHE"));

  // Again from the cache itself, not advertised: nothing is copied onto
  // itself, the marker goes.
  session_.exePath = Var("ENGINECACHE") + "setup.exe";
  session_.engineFolder = Var("ENGINECACHE");
  // The source is the cache itself, so setup.exe keeps its content. With false, the __ad marker is
  // removed.
  ASSERT_TRUE(cache_->UpdateSetupCache(c, false));
  EXPECT_EQ(ReadAll(cache / "setup.exe"), "engine");
  EXPECT_FALSE(fs::exists(cache / "__ad"));

  // The installed product: the next run is maintenance with the kept choices.
  Install();
  Run("Set Variable: X | 1");
  EXPECT_EQ(Var("MAINTENANCE"), "TRUE");
  EXPECT_EQ(Var("KEEP"), "kept");

  engine::RunContext after = interp_->Context();
  cache_->RemoveCacheRecords(after);
  EXPECT_EQ(M().registry().ReadString(machine::RegRoot::LocalMachine, key, ""), "");
  EXPECT_FALSE(M().registry().KeyExists(machine::RegRoot::LocalMachine, "SOFTWARE\\Tolbrook"))
      << "the engine's emptied keys go too";

  // The folder goes only when it is recognisably an engine cache: named by
  // a code in braces and holding its instance record.
  const fs::path elsewhere = root_ / "machine" / "drive_c" / "Data";
  WriteAll(elsewhere / "instance.dat", "x");
  const fs::path braced = root_ / "machine" / "drive_c" / "{NOT-A-CACHE}";
  WriteAll(braced / "keep.txt", "x");
  for (const char* folder : {"C:\\Data\\", "C:\\{NOT-A-CACHE}", "C:\\", ""}) cache_->RemoveCacheFolder(folder);
  EXPECT_TRUE(fs::exists(elsewhere / "instance.dat"));
  EXPECT_TRUE(fs::exists(braced / "keep.txt"));
  EXPECT_TRUE(fs::exists(cache / "setup.exe"));
  cache_->RemoveCacheFolder(Var("ENGINECACHE"));
  EXPECT_FALSE(fs::exists(cache));
  // Once the folder is gone, its hidden attribute reads as no value rather than false.
  EXPECT_FALSE(engine::FolderHidden(M(), Var("ENGINECACHE")).has_value());
}

TEST_F(BootstrapTest, PatchBuildUsesTheInstalledProductsCacheFolder) {
  const std::string installed = "C:\\ProgramData\\{33333333-2222-3333-4444-555555555555}\\";
  machine::ProductRecord p;
  p.productCode = kProduct;
  p.packageCode = "{33333333-2222-3333-4444-555555555555}";
  p.uninstallKey = "Demo";  // the product title's uninstall key
  // The cache folder is taken from the quoted path in the uninstall string. SEEN shows the folder,
  // and UNINSTALLLINK shows the path to setup.exe in it.
  p.uninstallValues = {{"UninstallString", "\"" + installed + "setup.exe\" /x"}};
  ASSERT_TRUE(machine::InstallerService(M()).RegisterProduct(p));
  scripttest::Meta m;
  m.mediaMode = 3;
  Run("Set Variable: SEEN | $ENGINECACHE$|$UNINSTALLLINK$", m);
  EXPECT_EQ(Var("SEEN"), installed + "|" + installed + "setup.exe");
  // A build that is not a patch names its cache by its own revision code.
  m.mediaMode = 1;
  Run("Set Variable: SEEN | $ENGINECACHE$", m);
  EXPECT_EQ(Var("SEEN"), std::string("C:\\ProgramData\\") + kRevision + "\\");
}

TEST_F(BootstrapTest, ResumeEntryGoesFromBothViewsOfBothRoots) {
  machine::Registry reg(M(), true);
  const char* run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  // The Run value is named by the first group of kProduct and written to all four places: both
  // roots, each in its 32-bit and 64-bit view.
  for (machine::RegRoot root : {machine::RegRoot::LocalMachine, machine::RegRoot::CurrentUser})
    for (unsigned view : {machine::kWow64_32Key, machine::kWow64_64Key})
      ASSERT_EQ(reg.SetValue(root, run, "6B29FC40", machine::RegValue::String("left over"), view), machine::kRegOk);
  Run("Set Variable: X | 1");
  // After one run, each of the four copies reads as empty.
  for (machine::RegRoot root : {machine::RegRoot::LocalMachine, machine::RegRoot::CurrentUser})
    for (unsigned view : {machine::kWow64_32Key, machine::kWow64_64Key})
      EXPECT_EQ(reg.ReadString(root, run, "6B29FC40", view), "") << static_cast<unsigned>(root) << " " << view;
}

}  // namespace
