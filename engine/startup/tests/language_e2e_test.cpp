// Languages and plug-ins in the real setupengine: translation tables in the
// support archive, a switch of LANGUAGE mid-script with the engine messages
// of the new language, the message data appended to qel.lib read for the
// user's language, the sample plug-in and a crashing one.
#include "engine/startup/tests/setup_fixture.h"

using namespace setup_test;

namespace {

class LanguageE2e : public SetupFixture {};

const char* kIdBox1 = "{00000000-0000-0000-0000-000000000001}";
const char* kIdBox2 = "{00000000-0000-0000-0000-000000000002}";

std::string Block(const std::string& tag) {
  std::string b;
  for (int slot = 1; slot <= 115; ++slot) b += tag + std::to_string(slot) + "\r\n";
  return b;
}

TEST_F(LanguageE2e, TranslatedBoxesSwitchPluginsAndEngineMessages) {
  const fs::path res = root_ / "res";
  WriteAll(res / "Probe.mtx", std::string(kIdBox1) + "\r\n\r\n" + kIdBox2 + "\r\n\r\n");
  WriteAll(res / "translations.Original", "Hello\r\nWorld $WHO_UPPER$\r\nAgain\r\nBye\r\n");
  WriteAll(res / "translations.Czech", "Ahoj\r\nSvete $WHO_UPPER$\r\nZnovu\r\nNashle\r\n");
  WriteAll(res / "translations.German", "Hallo\r\nWelt $WHO_UPPER$\r\nNochmal\r\nTschuess\r\n");
  WriteAll(res / "shared.translations.German", "x\r\nRessource fehlt\r\n");
  fs::copy_file(bin_ + "/plugins/sample_plugin.so", res / "sample.so");
  fs::copy_file(fs::path(bin_).parent_path() / "tests/plugins/crash1.so", res / "crash.so");
  Build(std::string("[setup]\nTitle = Probe\nDefaultLanguage = Czech\n[plugins]\nRun Plug\n[script]\n"
                    "Set Variable\n    > WHO\n    > eva\n"
                    "Run Plug\n    > WHO\n    > plugins\\sample.so\n"
                    "MessageBox\n    > Hello\n    > World $WHO_UPPER$\n    > 0\n    > 1\n    >\n    id: ") +
            kIdBox1 +
            "\n"
            "Set Variable\n    > LANGUAGE\n    > German\n"
            "Run Plug\n    > x\n    > plugins\\crash.so\n"
            "MessageBox\n    > Again\n    > Bye\n    > 0\n    > 1\n    >\n    id: " +
            kIdBox2 +
            "\n"
            "Terminate with Exit Code\n    > 7\n",
        "--resources " + Quote(res.string()));
  // The helper named by the environment, then none: the setup (no helper
  // beside it) is its own helper.
  for (const std::string& helper : {bin_ + "/setupengine-plugin-host", std::string()}) {
    SCOPED_TRACE(helper);
    fs::remove(root_ / "boxes.log");
    const RunResult r = RunSetup({}, {{"SETUPENGINE_PLUGIN_HOST", helper}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 7) << r.stderrText;
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Ahoj|Svete EVA|64", "Nochmal|Tschuess|64"}));
  }

  // With the dialog flag: the dialog (answered like a box here) preselects
  // the user's language; OK runs in it, Cancel runs nothing.
  std::string source = ReadAll(root_ / "script.setup");
  const std::string withDialog =
      std::string("[setup]\nTitle = Probe\nLanguageDialog = TRUE\n") + source.substr(source.find("DefaultLanguage"));
  fs::remove_all(out_);
  Build(withDialog, "--resources " + Quote(res.string()));
  WriteAll(machine_ / "profile.ini", "[Windows]\r\nLanguageId=1031\r\n");
  for (const char* answer : {"1", "2"}) {
    SCOPED_TRACE(answer);
    fs::remove(root_ / "boxes.log");
    const RunResult r = RunSetup({}, {{"SETUPENGINE_PLUGIN_HOST", bin_ + "/setupengine-plugin-host"},
                                      {"SETUPENGINE_MSGBOX_ANSWERS", answer}});
    const std::string dialog =
        "Select Setup Language|Please select the language to use during the installation:\\nCzech, [German]|33";
    if (std::string(answer) == "1") {
      EXPECT_EQ(r.status, 7) << r.stderrText;
      EXPECT_EQ(Boxes(), (std::vector<std::string>{dialog, "Hallo|Welt EVA|64", "Nochmal|Tschuess|64"}));
    } else {
      EXPECT_EQ(r.status, 0) << r.stderrText;
      EXPECT_EQ(Boxes(), (std::vector<std::string>{dialog}));
    }
  }

  // The engine's own messages: the German shared file was loaded mid-run;
  // at start-up the data behind qel.lib speaks the user's language.
  WriteAll(machine_ / "profile.ini", "[Windows]\r\nLanguageId=3079\r\n");  // German (Austria)
  std::string qel = ReadAll(out_ / "qel.lib");
  WriteAll(out_ / "qel.lib", qel + Block("en") + "German\r\n" + Block("de") + "French\r\n" + Block("fr"));
  fs::remove(out_ / "setup.res");
  fs::remove(root_ / "boxes.log");
  const RunResult missing = RunSetup({});
  EXPECT_EQ(missing.status, 14) << missing.stderrText;
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Corvane Wizard|de2|16"}));
}

}  // namespace
