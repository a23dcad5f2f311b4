// Languages: user language names, translation cases, the choice of the run
// language, switches mid-script and the language dialog driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "engine/script/interpreter.h"
#include "engine/script/tests/script_builder.h"
#include "engine/startup/language.h"
#include "engine/startup/messages.h"
#include "engine/startup/set_language.h"
#include "platform/machine/machine.h"
#include "platform/machine/message_box.h"

namespace fs = std::filesystem;
using scripttest::Compile;
using scripttest::Meta;

namespace {

QApplication& App() {
  // QApplication keeps references to argc and argv, so they must outlive it, hence static storage.
  static int argc = 1;
  static char name[] = "language_test";
  static char* argv[] = {name, nullptr};
  // Falls back to the offscreen platform unless one is already set. This must happen before the
  // QApplication is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Created once and never destroyed, so later tests in the same process reuse it.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  // Every line ends in CR LF, the last one included.
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

TEST(Language, NamesAndUserLanguage) {
  // Names compare without regard to case. An unknown name gives 1033, the same id English has.
  EXPECT_EQ(engine::LanguageNames().size(), 35u);
  EXPECT_EQ(engine::LanguageIdOf("czech"), "1029");
  EXPECT_EQ(engine::LanguageIdOf("PORTUGESE (BRAZIL)"), "1046");
  EXPECT_EQ(engine::LanguageIdOf("Klingon"), "1033");
  struct Case { int id; const char* name; };
  const Case cases[] = {
      {1031, "German"}, {1029, "Czech"}, {2052, "Chinese (PRC)"}, {3082, "Spanish"},
      {3079, "German"},   // German (Austria): through the locale's English name
      {2060, "French"},   // French (Belgium)
      {1034, "Spanish"},  // Spanish, traditional sort
      {2057, "English"},  // English (United Kingdom)
      {0x2C0A, "Spanish"},  // Spanish (Argentina)
      {4242, "English"},  // no locale at all
  };
  for (const Case& c : cases) EXPECT_EQ(engine::UserLanguageNameFor(c.id), c.name) << c.id;
}

// Translation cases: #LOCMODE#, positions, short tables, compiler variables.
TEST(Language, TranslationCases) {
  engine::TranslationTables t;
  // Five keys, five source lines, four translations. The duplicate "k1" is never reached, because
  // the first key equal in any case wins.
  t.Set({"K1", "Forgecraft$GREETING$Forgecraft", "K3", "k1", "K4"},
        {"Hello", "Hi $USER$", "World", "Title", "shadowed"},
        {"Ahoj", "Nazdar $USER$", "Svete", "Titulek #PRODUCT#"});
  struct Case { const char* what; const char* text; const char* key; int pos; const char* mode; const char* want; };
  // Lookup takes the first key equal in any case, then translated line key index + position − 1.
  // For K1 at position 2 that is 0 + 2 − 1 = 1, giving "Nazdar $USER$". Position 0 and any line
  // past the translated table give nothing.
  const Case cases[] = {
      {"position 1", "Hello", "K1", 1, "", "Ahoj"},
      {"key in another case", "Hello", "k1", 1, "", "Ahoj"},
      {"position 2 runs into the next key's lines", "x", "K1", 2, "", "Nazdar $USER$"},
      {"wrapped variable key", "Hi", "Forgecraft$GREETING$Forgecraft", 1, "", "Nazdar $USER$"},
      {"unknown key", "Hello", "K9", 1, "", nullptr},
      {"position 0", "Hello", "K1", 0, "", nullptr},
      {"line past a short translated table", "x", "K4", 1, "", nullptr},
      {"far past the end", "x", "K3", 1000000, "", nullptr},
      {"VARSONLY: command key untranslated", "Hello", "K1", 1, "VARSONLY", nullptr},
      {"VARSONLY: variable key translated", "Hi", "Forgecraft$GREETING$Forgecraft", 1, "varsonly", "Nazdar $USER$"},
      {"NEWONLY: text as translated", "Hello", "K1", 1, "NEWONLY", "Ahoj"},
      {"NEWONLY: text edited since", "Hello!", "K1", 1, "NEWONLY", nullptr},
      {"NEWONLY: case matters", "hello", "K1", 1, "NEWONLY", nullptr},
      {"NEWONLY: no source line", "shadowed", "K4", 1, "NEWONLY", nullptr},
      {"other mode translates", "Hello!", "K1", 1, "ALL", "Ahoj"},
      {"raw line keeps compiler variables", "Title", "K3", 2, "", "Titulek #PRODUCT#"},
  };
  for (const Case& c : cases) {
    auto r = t.Lookup(c.text, c.key, c.pos, c.mode);
    if (c.want) {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(*r, c.want) << c.what;
    } else {
      EXPECT_FALSE(r) << c.what << " gave " << r.value_or("");
    }
  }
}

struct Box { std::string caption, text; };

class LanguageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/language-run-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("SETUPENGINE_MACHINE", (root_ + "/machine").c_str(), 1);
    machine::Machine::ResetCurrent();
    fs::create_directories(root_ + "/engine/data");
    fs::create_directories(support());
    Write(support() + "setup.msi", "db");
    // Records every box's caption and text in order and answers OK.
    machine::SetMessageBoxHook([this](std::string_view c, std::string_view t, unsigned) {
      boxes_.push_back(Box{std::string(c), std::string(t)});
      return machine::IDOK;
    });
    // Messages are global, so every test starts from the default table.
    engine::ResetMessages();
  }
  void TearDown() override {
    machine::SetMessageBoxHook({});
    machine::Machine::ResetCurrent();
    engine::ResetMessages();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string support() const { return root_ + "/support/"; }
  std::string Win(const std::string& host) const { return machine::Machine::Current().ToWindows(host); }

  // Tables for a script whose commands 0.. are MessageBox / Localization
  // Variable; Czech and German translations of every key.
  void WriteTables(const std::vector<std::string>& keys, const std::vector<std::string>& original,
                   const std::vector<std::string>& czech, const std::vector<std::string>& german) {
    // The key list, source and translated tables share line indexes; each list given here is one
    // file.
    Write(support() + "Demo.mtx", Lines(keys));
    Write(support() + "translations.Original", Lines(original));
    Write(support() + "translations.Czech", Lines(czech));
    Write(support() + "translations.German", Lines(german));
    // The map and shared files sit beside the language tables. ChoiceAtStart checks that neither
    // is offered as a language.
    Write(support() + "translations.Map", "welcome.dfm.Label1\r\n");
    Write(support() + "shared.translations.German", "x\r\nChybi zdroj\r\n");
  }

  int Run(const std::string& readable, Meta meta, std::function<void(engine::Interpreter&)> setup = {}) {
    script_ = engine::ParseScriptText(Compile(readable, meta));
    interp_.reset();
    session_ = engine::Session{};
    session_.engineFolder = Win(root_ + "/engine/");
    session_.exePath = session_.engineFolder + "setup.exe";
    session_.baseName = "setup";
    session_.tempFolder = machine::Machine::Current().TempPath();
    session_.supportFolder = Win(support());
    session_.dataFolder = session_.engineFolder + "data\\";
    session_.installerDatabase = session_.supportFolder + "setup.msi";
    session_.silent = silent_;
    interp_ = std::make_unique<engine::Interpreter>(script_, session_);
    language_ = std::make_unique<engine::RunLanguage>();
    language_->SetUserLanguage(user_);
    // Stands in for the dialog: records the offered names and the entry selected at first, then
    // returns choice_. nullopt acts as Cancel.
    language_->SetChooser([this](const std::vector<std::string>& names, int selected) -> std::optional<int> {
      offered_ = names;
      selectedAtFirst_ = selected;
      return choice_;
    });
    // Installed after construction and before Run, so the language is chosen before the first
    // command. setup runs after that and can add a bootstrap.
    engine::InstallLanguage(*interp_, *language_);
    if (setup) setup(*interp_);
    return interp_->Run();
  }
  std::string Var(const std::string& name) { return interp_->variables().Get(name); }

  std::string root_;
  std::vector<Box> boxes_;
  engine::Script script_;
  engine::Session session_;
  std::unique_ptr<engine::Interpreter> interp_;
  std::unique_ptr<engine::RunLanguage> language_;
  std::string user_ = "German";
  bool silent_ = false;
  std::optional<int> choice_;
  std::vector<std::string> offered_;
  // -2 marks "no dialog was shown", since the chooser sets any real index.
  int selectedAtFirst_ = -2;
};

// The choice of the run language before the first command.
TEST_F(LanguageRun, ChoiceAtStart) {
  struct Case {
    const char* what;
    bool tables;          // key list present
    const char* dialog;   // line 20
    const char* def;      // line 21
    std::string user;
    std::optional<int> choice;  // the dialog's answer (nullopt: Cancel)
    bool silent;
    const char* language;       // LANGUAGE after the run ("-" : nothing ran)
    int selected;               // the entry selected at first (-2: no dialog)
  };
  const Case cases[] = {
      {"no key list: no translation", false, "TRUE", "Czech", "German", 0, false, "", -2},
      {"default language, no dialog", true, "FALSE", "Czech", "German", 0, false, "Czech", -2},
      {"default not offered, no dialog", true, "FALSE", "French", "German", 0, false, "", -2},
      {"dialog: user language selected, OK", true, "TRUE", "Czech", "german", 1, false, "German", 1},
      {"dialog: user picks the other", true, "TRUE", "Czech", "German", 0, false, "Czech", 1},
      {"dialog: user language not offered", true, "TRUE", "Czech", "Japanese", 0, false, "Czech", 0},
      {"dialog flag in lower case is off", true, "true", "Czech", "German", 1, false, "Czech", -2},
      {"dialog cancelled: nothing runs", true, "TRUE", "Czech", "German", std::nullopt, false, "-", 1},
      {"silent: no dialog, user language", true, "TRUE", "Czech", "German", std::nullopt, true, "German", -2},
  };
  for (const Case& c : cases) {
    // The support folder is rebuilt for each case, so no table from an earlier case is left
    // behind.
    fs::remove_all(support());
    fs::create_directories(support());
    Write(support() + "setup.msi", "db");
    if (c.tables) WriteTables({"K"}, {"Hello"}, {"Ahoj"}, {"Hallo"});
    else {
      Write(support() + "translations.Czech", "Ahoj\r\n");
      Write(support() + "translations.German", "Hallo\r\n");
    }
    user_ = c.user;
    choice_ = c.choice;
    silent_ = c.silent;
    selectedAtFirst_ = -2;
    offered_.clear();
    Meta meta;
    meta.languageDialog = c.dialog;
    meta.defaultLanguage = c.def;
    Run("Set Variable: RAN | yes\n", meta);
    // "-" means Cancel stopped the script before its first command, so RAN stays unset.
    if (std::string(c.language) == "-") {
      EXPECT_EQ(Var("RAN"), "") << c.what;
    } else {
      EXPECT_EQ(Var("RAN"), "yes") << c.what;
      EXPECT_EQ(Var("LANGUAGE"), c.language) << c.what;
    }
    EXPECT_EQ(selectedAtFirst_, c.selected) << c.what;
    if (c.selected != -2) {
      // Map, Original and shared files are not languages.
      EXPECT_EQ(offered_, (std::vector<std::string>{"Czech", "German"})) << c.what;
    }
  }
}

// Maintenance, or a patch (".msp" beside the database), takes the language
// of the cached ".lan" and shows no dialog.
TEST_F(LanguageRun, MaintenanceAndPatchTakeTheCachedLanguage) {
  WriteTables({"K"}, {"Hello"}, {"Ahoj"}, {"Hallo"});
  fs::create_directories(root_ + "/cache");
  struct Case { const char* what; bool maintenance, msp, lan; const char* language; };
  const Case cases[] = {
      {"maintenance", true, false, true, "German"},
      {"patch", false, true, true, "German"},
      {"maintenance without .lan: the default", true, false, false, "Czech"},
  };
  for (const Case& c : cases) {
    // Files from the previous case are removed, so each case sees only its own .lan and .msp.
    fs::remove(root_ + "/cache/setup.lan");
    fs::remove(support() + "setup.msp");
    if (c.lan) Write(root_ + "/cache/setup.lan", "German\r\n");
    if (c.msp) Write(support() + "setup.msp", "patch");
    Meta meta;
    meta.languageDialog = "TRUE";
    meta.defaultLanguage = "Czech";
    choice_ = 0;
    selectedAtFirst_ = -2;
    Run("Set Variable: RAN | yes\n", meta, [this, &c](engine::Interpreter& in) {
      // The bootstrap defines MAINTENANCE and ENGINECACHE before the language is chosen, so the
      // cached setup.lan in that folder can decide.
      in.SetBootstrap([this, &c](engine::RunContext& ctx) {
        ctx.vars.Define("MAINTENANCE", c.maintenance ? "TRUE" : "FALSE", "Bootstrap");
        ctx.vars.Define("ENGINECACHE", Win(root_ + "/cache/"), "Bootstrap");
      });
    });
    EXPECT_EQ(selectedAtFirst_, -2) << c.what;  // no dialog
    EXPECT_EQ(Var("LANGUAGE"), c.language) << c.what;
  }
}

// Message boxes in the chosen language; a switch mid-script changes every
// following text and loads the engine messages of the new language; the
// table runs the same script under each #LOCMODE#.
TEST_F(LanguageRun, SwitchMidScriptUnderEachLocMode) {
  struct Case {
    const char* what;
    const char* locMode;
    const char* second;    // LANGUAGE set by command 2
    const char* edited;    // text of box 3 in the script
    std::vector<std::string> boxes;  // caption|text of the three boxes
    const char* greeting;
    const char* slot2;     // engine message after the run
  };
  const Case cases[] = {
      {"all texts", "", "German", "Hello again",
       {"Titulek|Ahoj Eva", "Titel|Hallo wieder", "Wattline sagt|tschuess"}, "Servus", "Setup-Ressource fehlt"},
      {"VARSONLY", "VARSONLY", "German", "Hello again",
       {"Cap|Hello Eva", "Cap|Hello again", "Wattline says|bye"}, "Servus", "Setup-Ressource fehlt"},
      {"NEWONLY with an edited text", "NEWONLY", "German", "Hello again, edited",
       {"Titulek|Ahoj Eva", "Titel|Hello again, edited", "Wattline sagt|tschuess"}, "Servus", "Setup-Ressource fehlt"},
      {"a language without files", "", "French", "Hello again",
       {"Titulek|Ahoj Eva", "Cap|Hello again", "Wattline says|bye"}, "Hi", "Setup resource not found"},
  };
  using scripttest::Id;
  // Each command's key is followed by "" because a box takes two lines. The caption is at position
  // 1 and the text at position 2. For command 1 in Czech this gives "Titulek" and "Ahoj $WHO$",
  // shown as "Ahoj Eva".
  WriteTables({Id(1), "", Id(3), "", "Forgecraft$GREETING$Forgecraft", "", Id(5), ""},
              {"Cap", "Hello $WHO$", "Cap", "Hello again", "", "Hi", "#PRODUCT# says", "bye"},
              {"Titulek", "Ahoj $WHO$", "Titulek", "Ahoj znovu", "", "Cau", "#PRODUCT# rika", "nashle"},
              {"Titel", "Hallo $WHO$", "Titel", "Hallo wieder", "", "Servus", "#PRODUCT# sagt", "tschuess"});
  // Line n of the shared file is engine message slot n, so the second line sets the
  // ResourceNotFound text after the switch.
  Write(support() + "shared.translations.German", "x\r\nSetup-Ressource fehlt\r\n");
  for (const Case& c : cases) {
    // The messages are reset for each case, so German texts loaded in one case cannot remain for
    // the French case, which has no files.
    engine::ResetMessages();
    boxes_.clear();
    Meta meta;
    meta.defaultLanguage = "Czech";
    // PRODUCT expands in the third box's caption, and LOCMODE selects the mode under test.
    meta.compilerVariables = {"PRODUCT", "Wattline", "LOCMODE", c.locMode};
    Run(std::string("Set Variable: WHO | Eva\n"                      // 0
                    "MessageBox: Cap | Hello $WHO$ | 0 | 1 |\n"      // 1
                    "Set Variable: LANGUAGE | ") + c.second + "\n"   // 2
            "MessageBox: Cap | " + c.edited + " | 0 | 1 |\n"         // 3
            "Localization Variable: GREETING | Hi\n"                  // 4
            "MessageBox: #PRODUCT# says | bye | 0 | 1 |\n",           // 5
        meta);
    std::vector<std::string> got;
    for (const Box& b : boxes_) got.push_back(b.caption + "|" + b.text);
    EXPECT_EQ(got, c.boxes) << c.what;
    EXPECT_EQ(Var("GREETING"), c.greeting) << c.what;
    EXPECT_EQ(Var("LANGUAGE"), c.second) << c.what;
    EXPECT_EQ(engine::Message(engine::Msg::ResourceNotFound), c.slot2) << c.what;
  }
}

// The interpreter's own messages follow the engine message table.
TEST_F(LanguageRun, RuntimeErrorsInTheRunLanguage) {
  WriteTables({"K"}, {"Hello"}, {"Ahoj"}, {"Hallo"});
  std::string block;
  for (int slot = 1; slot <= engine::kMessageSlots; ++slot)
    block += slot == 18 ? "Quellen fehlen\r\n" : slot == 20 ? "Laufzeitfehler:\r\n" : "m" + std::to_string(slot) + "\r\n";
  Write(support() + "shared.translations.German", block);
  Meta meta;
  meta.defaultLanguage = "Czech";
  meta.plugins = {"Custom Plugin"};
  Run("Set Variable: LANGUAGE | German\nCustom Plugin: p | lib\\x.so [payload=Payload\\]\n", meta);
  EXPECT_EQ(interp_->LastRuntimeError(), "Quellen fehlen");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Laufzeitfehler:\r\rLine 2: Quellen fehlen");
}

// Tables in UTF-8 (with or without a byte-order mark) keep letters that
// Windows-1252 lacks; ANSI tables are read as Windows-1252.
TEST_F(LanguageRun, TableEncodings) {
  using scripttest::Id;
  struct Case { const char* what; std::string czech; const char* shown; };
  const Case cases[] = {
      {"UTF-8", "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBEluou\xC4\x8Dk\xC3\xBD\r\n", "Příliš žluoučký"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF\xC5\x99\xC3\xAD\r\n", "ří"},
      {"ANSI", "Gr\xFC\xDF" "e\r\n", "Grüße"},
  };
  for (const Case& c : cases) {
    boxes_.clear();
    // Every table is rewritten for each case, then the Czech file is replaced with the encoding
    // under test. The box's caption is looked up at position 1 of command 0's key.
    WriteTables({Id(0)}, {"Hello"}, {"x"}, {"y"});
    Write(support() + "translations.Czech", c.czech);
    Meta meta;
    meta.defaultLanguage = "Czech";
    Run("MessageBox: Hello | text | 0 | 1 |\n", meta);
    ASSERT_EQ(boxes_.size(), 1u) << c.what;
    EXPECT_EQ(boxes_[0].caption, c.shown) << c.what;
  }
}

// Page texts come from the page translation table of the loaded language.
TEST_F(LanguageRun, PageTranslation) {
  WriteTables({"welcome.dfm.Label1"}, {"Welcome"}, {"Vitejte"}, {"Willkommen"});
  Meta meta;
  meta.defaultLanguage = "German";
  Run("Set Variable: RAN | yes\n", meta);
  auto t = engine::PageTranslation("WELCOME.DFM.label1");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "Willkommen");
  EXPECT_FALSE(engine::PageTranslation("welcome.dfm.Label2"));
}

// The dialog, shown for real on the offscreen platform.
TEST(LanguageDialog, FixedFormDrivenOffscreen) {
  App();
  engine::ResetMessages();
  engine::TSetLanguage form(true);
  EXPECT_EQ(form.ClientWidth(), 241);
  EXPECT_EQ(form.ClientHeight(), 127);
  EXPECT_EQ(form.LangCombo->Width(), 169);
  EXPECT_EQ(form.Label1->Width(), 169);
  EXPECT_TRUE(form.Image1->Visible());
  EXPECT_FALSE(form.Image2->Visible());
  EXPECT_TRUE(form.BitBtn1->Default());
  EXPECT_TRUE(form.BitBtn2->Cancel());

  // OK after choosing the second entry with the keyboard.
  std::string caption;
  std::optional<int> chosen;
  {
    // The timer fires inside ChooseLanguage's modal loop. Down moves from entry 0 to 1, and Return
    // presses the default OK button.
    QTimer::singleShot(50, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        auto* combo = w->findChild<QComboBox*>();
        if (!combo) continue;
        caption = w->windowTitle().toStdString();
        QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Return);
      }
    });
    chosen = engine::ChooseLanguage({"Czech", "German", "Polish"}, 0, true);
  }
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, 1);
  EXPECT_EQ(caption, "Select Setup Language");

  // Escape is Cancel.
  QTimer::singleShot(50, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_FALSE(engine::ChooseLanguage({"Czech", "German"}, 1, false));
}

// The dialog's texts follow the message table.
TEST(LanguageDialog, TextsFromTheMessageTable) {
  App();
  std::string block;
  for (int slot = 1; slot <= engine::kMessageSlots; ++slot) block += "m" + std::to_string(slot) + "\r\n";
  // Loads placeholder messages, so each text on the form names the slot it came from.
  engine::LoadMessagesFromData(block, "");
  engine::TSetLanguage form(false);
  form.Show();
  EXPECT_EQ(form.Caption(), "m89");
  EXPECT_EQ(form.Label1->Caption(), "m90");
  EXPECT_EQ(form.BitBtn1->Caption(), "m38");
  EXPECT_EQ(form.BitBtn2->Caption(), "m39");
  EXPECT_TRUE(form.Image2->Visible());
  const char* out = std::getenv("LANGUAGE_DIALOG_SHOT");
  // Messages are reset first, so the optional screenshot shows the default texts.
  engine::ResetMessages();
  form.Hide();
  if (out) {
    engine::TSetLanguage shown(true);
    shown.LangCombo->Items().Assign(std::vector<std::string>{"Czech", "German"});
    shown.LangCombo->SetItemIndex(1);
    shown.Show();
    // Processes pending events so the form is laid out before it is grabbed.
    QApplication::processEvents();
    shown.Widget()->grab().save(out);
  }
}

}  // namespace
