// Static validation (see validation.h).  The steps run in a fixed order and
// the first finding ends the pass:
//   1. declare the predefined variables;
//   2. block balance over enabled commands (and no Label inside a block);
//   3. label names unique over all commands;
//   4. persistent "Set Variable" names declared up front;
//   5. one pass in index order over enabled commands: declare what each
//      command writes, check what it needs;
//   6. wizard loops hold only "Display Dialog" and "Comment".
// Parameters are read raw, never expanded.
#include "engine/script/validation.h"

#include <unordered_set>

#include "engine/script/expression.h"
#include "platform/base/text.h"

namespace engine {
namespace {

// Every variable declared during validation is recorded with this text as its source.
constexpr std::string_view kCompilation = "Compilation";
// In a "Set Variable" name, this marker separates the variable name from a trailing flag; step 4
// reads the text after it.
constexpr std::string_view kPersistMarker = "$ZEKO$ZEKO$";

// Items 3 to 5 of the predefined variables, with NEWINSTANCE and LANGUAGE.
constexpr const char* kPredefined[] = {
    "TARGETDIR", "STARTMENU", "ALLUSERS",
    "PRODUCTCODE", "REVISIONCODE", "UNINSTALLLINK", "ENGINECACHE", "DATADIR", "NEEDSUPGRADE", "MAINTENANCE",
    "NEWINSTANCE", "LANGUAGE",
    "ZEKO_COMPRESS_INSTALLER_CACHE", "ZEKO_DISABLE_ROLLBACK", "ZEKO_DISABLE_VISTA_RESTART_MANAGER", "IISHOST",
    "OVERRIDECACHE", "ZEKOLOGO", "SELECTED", "WINDOWHANDLE", "EXEFILE", "EXEDIR", "PROGRESSTEXT",
    "PROGRESSMODE", "ABORT", "PROGRESS", "LASTERROR", "LICENSE", "USERNAME", "USERCOMPANY", "COPYWEBLOCK",
    "REBOOTCOMPUTER", "RUNAPP", "WIZARD", "VERSION", "SILENT", "LOGGED", "CMDLINE", "REBOOTNOW", "SFXPATH",
    "SFXFILE", "GPOPATH", "COMPLETE", "NEWLINE", "MINIMUM", "PERSONALIZED", "MODIFY", "REPAIR", "REMOVE",
    "ROOTDIR", "TITLE", "COMPANY", "ADVERTISE", "DATE", "TIME", "TEMPDIR", "SUPPORTDIR", "MSIFILE"};

// Holds up to two one-based parameter numbers that name written variables; 0 marks an unused slot.
struct Declares { const char* command; int params[2]; };
// Commands that write variables named by their parameters: the result
// parameters ("Run Program" writes parameter 5, "Get IIS Property" 6).
constexpr Declares kDeclares[] = {
    {"Get Folder Location", {1, 0}}, {"Get INI File Settings", {1, 0}}, {"Check File Version", {1, 0}},
    {"Get System Settings", {1, 0}}, {"Get OS or SP Level", {1, 0}}, {"Read Registry", {1, 0}},
    {"Check Registry", {1, 0}}, {"Does File/Folder Exist", {1, 0}}, {"Localization Variable", {1, 0}},
    {"Get Temporary File", {1, 0}}, {"Get IIS Property", {6, 0}}, {"Get IIS Site List", {1, 0}},
    {"IIS Anonymous User", {1, 0}}, {"Apply Patch", {1, 0}}, {"Check Disk Space", {1, 0}},
    {"Is MSI Setup Installed", {2, 0}}, {"Run Light Mode Setup", {2, 0}}, {"Get File Version", {2, 0}},
    {"Get Environment", {2, 0}}, {"Get IIS Site Index", {2, 0}}, {"Check Process", {2, 0}},
    {"Apply Changes", {2, 0}}, {"Get Component State", {2, 0}}, {"Get Component Space", {2, 0}},
    {"Extract 7Zip Archive", {3, 0}}, {"Check Service", {3, 0}}, {"Register Library", {3, 0}},
    {"Mathematics", {4, 0}}, {"Run Program", {5, 0}}, {"Find All Files", {4, 0}}, {"MessageBox", {5, 0}},
    {"Run Program As", {8, 0}}, {"Read from Text File", {2, 3}}, {"Parse String", {3, 4}},
    {"Evaluate Expression", {2, 0}}, {"Display Dialog", {2, 0}}};

// Empty names are ignored. A name that already exists is left untouched, so its first spelling and
// its value survive; only new names are added, in upper case.
void Declare(Variables& vars, std::string_view name) {
  if (name.empty()) return;
  if (!vars.Exists(name)) vars.Define(base::UpperCase(name), "", kCompilation);
}

// Cuts the name at the marker, so "KEEP$ZEKO$ZEKO$FALSE" becomes "KEEP"; a name without the marker
// is returned whole.
std::string WithoutPersistSuffix(std::string_view name) {
  std::size_t m = name.find(kPersistMarker);
  return std::string(m == std::string_view::npos ? name : name.substr(0, m));
}

// Rejects an empty name, control bytes below 32, the listed reserved characters, and the names "."
// and "..". For example, "a/b" fails at the '/'.
bool IsLegalFileName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 32) return false;
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return s != "." && s != "..";
}

// An index beyond the name list yields a shared static empty string, which matches no command name
// and stays valid for the caller to hold by reference.
const std::string& NameOf(const Script& s, int i) {
  static const std::string kNone;
  return i < s.commandNames.Count() ? s.commandNames[i] : kNone;
}

// Accepts a bare name or a "$NAME$" reference, as the tests with "$LATER$" and "LATER" show.
bool ExistsBareOrRef(const Variables& vars, std::string_view p) {
  return vars.Exists(Variables::StripReference(p));
}

ValidationResult Fail(int index, std::string message) { return ValidationResult{index, std::move(message)}; }

}  // namespace

void DeclarePredefined(Variables& vars) {
  for (const char* n : kPredefined) vars.Define(n, "", kCompilation);
}

// Clears the store first so declarations left from an earlier run cannot satisfy this script. An
// all-default result is returned when there is no finding; the tests read it as the success index
// and message.
ValidationResult ValidateScript(const Script& s, Variables& vars) {
  vars.Clear();
  DeclarePredefined(vars);
  const int n = s.Count();

  // 2. Block balance.
  long long openers = 0, ends = 0;
  // Disabled commands are skipped, so "~End" closes nothing. A Label is rejected whenever more
  // openers than Ends have been seen up to that point.
  for (int i = 0; i < n; ++i) {
    if (!s.Enabled(i)) continue;
    const std::string& name = NameOf(s, i);
    if (name == "If" || name == "Wizard Loop") ++openers;
    else if (name == "End") ++ends;
    else if (name == "Label" && openers != ends)
      return Fail(i, "LABEL statements cannot be nested inside loops/conditionals");
  }
  // Only the two totals are compared, after the full scan.
  if (openers > ends) return Fail(kUnbalancedEndIndex, "Insufficient END statements");
  if (openers < ends) return Fail(kUnbalancedEndIndex, "Too many END statements");

  // 3. Labels.
  std::unordered_set<std::string> labels;
  // Unlike steps 2 and 5, this loop also visits disabled commands. Names are folded to upper case
  // before insertion, so "Here" and "HERE" collide, and the message shows the second spelling as
  // written.
  for (int i = 0; i < n; ++i) {
    if (NameOf(s, i) != "Label") continue;
    std::string p1 = s.Param(i, 1);
    if (!labels.insert(base::UpperCase(p1)).second) return Fail(i, "LABEL re-defined: " + p1);
  }

  // 4. Persistent variables.
  for (int i = 0; i < n; ++i) {
    // Persistent names are declared before the ordered pass, so an "If" placed above its "Set
    // Variable" still finds the name.
    if (NameOf(s, i) != "Set Variable") continue;
    std::string p1 = s.Param(i, 1);
    std::size_t m = p1.find(kPersistMarker);
    if (m == std::string::npos) continue;
    // The flag must be exactly "TRUE"; a name carrying any other flag is declared only when step 5
    // reaches its command.
    if (p1.substr(m + kPersistMarker.size()) == "TRUE") Declare(vars, p1.substr(0, m));
  }

  // 5. Per-command pass.
  for (int i = 0; i < n; ++i) {
    // Disabled commands declare nothing, so a variable written only by a disabled command stays
    // undefined for later checks.
    if (!s.Enabled(i)) continue;
    const std::string& name = NameOf(s, i);
    if (name == "Set Variable") {
      Declare(vars, WithoutPersistSuffix(s.Param(i, 1)));  // dollar signs kept, as written
      continue;
    }
    // Declaration happens before the checks below, so a command's own result names already count.
    // For example, "Display Dialog" declares parameter 2 before its parameter 4 is looked up.
    for (const Declares& d : kDeclares) {
      if (name != d.command) continue;
      for (int k : d.params)
        if (k > 0) Declare(vars, s.Param(i, k));
    }
    // These three commands need their result parameter, and an empty one would declare nothing.
    if (name == "Check Disk Space" && s.Param(i, 1).empty()) return Fail(i, "Variable required");
    if (name == "Is MSI Setup Installed" && s.Param(i, 2).empty()) return Fail(i, "Variable required");
    if (name == "Find All Files" && s.Param(i, 4).empty()) return Fail(i, "Variable required");
    // The expression is checked as raw text, with no expansion of references.
    if (name == "Evaluate Expression" && !CheckExpressionSyntax(s.Param(i, 1)))
      return Fail(i,
                  "Syntax error in expression. Please review the help topic \"Evaluate Expression\" for the "
                  "correct syntax.");
    // Parameter 4 is optional, but when it is given it must already name a variable.
    if (name == "Display Dialog") {
      if (s.Param(i, 1).empty()) return Fail(i, "Dialog name not specified");
      std::string p4 = s.Param(i, 4);
      if (!p4.empty() && !ExistsBareOrRef(vars, p4)) return Fail(i, "Variable not defined: " + p4);
    }
    // Parameter 3 is looked up only when it is written as a reference; literals such as "NEXT" or
    // "0" pass unchecked.
    if (name == "If" || name == "Else If") {
      std::string p1 = s.Param(i, 1), p3 = s.Param(i, 3);
      if (p1.empty()) return Fail(i, "Variable required");
      // Parameter 3 is reported when both fail.
      if (Variables::IsReference(p3) && !ExistsBareOrRef(vars, p3)) return Fail(i, "Variable not defined: " + p3);
      if (!ExistsBareOrRef(vars, p1)) return Fail(i, "Variable not defined: " + p1);
    }
    // These commands rewrite an existing variable in place, so it must be declared before they
    // run.
    if (name == "Convert Path" || name == "Convert Case" || name == "Extract Path" || name == "Replace String") {
      std::string p1 = s.Param(i, 1);
      if (!ExistsBareOrRef(vars, p1)) return Fail(i, "Variable not defined: " + p1);
    }
    // This lookup uses the label set from step 3, which includes disabled labels, and matches
    // without regard to case.
    if (name == "GoTo Label") {
      std::string p1 = s.Param(i, 1);
      if (!labels.count(base::UpperCase(p1))) return Fail(i, "LABEL undefined: " + p1);
    }
    if (name == "Web Media Block") {
      std::string p1 = s.Param(i, 1);
      if (!IsLegalFileName(p1)) return Fail(i, "Web Media Block name must be a legal file name");
      if (!p1.empty() && s.Param(i, 2).empty()) return Fail(i, "Web Media Block must have at least one download URL");
    }
    // At least one of parameters 3 and 4 must read as true; "TRUE" in any case and "-1" count,
    // while "1" does not.
    if (name == "Delete Files" && !base::IsTrueText(s.Param(i, 3)) && !base::IsTrueText(s.Param(i, 4)))
      return Fail(i, "At least one delete mode must be selected");
    if (name == "Install Files" && s.Param(i, 3).empty())
      return Fail(i,
                  "A target folder must be specified for files that are being installed.\r"
                  "The value $TARGETDIR$ represents the destination folder chosen by the user.");
  }

  // 6. Wizard loops.
  bool inLoop = false;
  // Disabled commands inside a loop are skipped, and the first End closes the loop. Any other
  // command inside, an "If" included, fails before its own End is reached.
  for (int i = 0; i < n; ++i) {
    const std::string& name = NameOf(s, i);
    if (!inLoop) {
      if (name == "Wizard Loop") inLoop = true;  // as the scan of the compiler: any Wizard Loop opens
      continue;
    }
    if (name == "End") {
      inLoop = false;
      continue;
    }
    if (name == "Display Dialog" || name == "Comment" || name == "Ignore" || !s.Enabled(i)) continue;
    return Fail(i, "Statements other than DISPLAY DIALOG not allowed inside WIZARD LOOP");
  }
  return ValidationResult{};
}

}  // namespace engine
