// Languages of a run: see language.h.
#include "engine/startup/language.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <filesystem>

#include "engine/script/interpreter.h"
#include "engine/startup/cache_files.h"
#include "engine/startup/messages.h"
#include "platform/base/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/winpath.h"

namespace fs = std::filesystem;

namespace engine {
namespace {

constexpr std::array<LanguageName, 35> kLanguages = {{
    {1025, "Arabic"},   {1027, "Catalan"},  {1028, "Chinese (Taiwan)"}, {2052, "Chinese (PRC)"},
    {1029, "Czech"},    {1030, "Danish"},   {1031, "German"},           {1032, "Greek"},
    {1033, "English"},  {3082, "Spanish"},  {1061, "Estonian"},         {1035, "Finnish"},
    {1036, "French"},   {1037, "Hebrew"},   {1038, "Hungarian"},        {1040, "Italian"},
    {1041, "Japanese"}, {1042, "Korean"},   {1063, "Lithuanian"},       {1062, "Latvian"},
    {1043, "Dutch"},    {1044, "Norwegian"}, {1045, "Polish"},          {1046, "Portugese (Brazil)"},
    {2070, "Portugese (Portugal)"}, {1048, "Romanian"}, {1049, "Russian"}, {1050, "Croatian"},
    {1051, "Slovak"},   {1053, "Swedish"},  {1054, "Thai"},             {1055, "Turkish"},
    {1060, "Slovenian"}, {1066, "Vietnamese"}, {1069, "Basque"},
}};

std::string HostFolder(const std::string& windowsFolder) {
  if (windowsFolder.empty()) return {};
  std::string host = machine::Machine::Current().ToHost(windowsFolder);
  if (!host.empty() && host.back() != '/') host += '/';
  return host;
}

RunLanguage* g_active = nullptr;  // the installed run language (main thread)

}  // namespace

const std::array<LanguageName, 35>& LanguageNames() { return kLanguages; }

std::string LanguageNameOf(int id) {
  for (const LanguageName& l : kLanguages)
    if (l.id == id) return std::string(l.name);
  return {};
}

std::string LanguageIdOf(std::string_view name) {
  const std::string upper = base::UpperCase(name);
  for (const LanguageName& l : kLanguages)
    if (base::UpperCase(l.name) == upper) return base::IntToStr(l.id);
  return "1033";
}

std::string UserLanguageNameFor(int languageId) {
  std::string name = LanguageNameOf(languageId);
  if (!name.empty()) return name;
  // The locale's English language name, mapped back through the table.
  UErrorCode status = U_ZERO_ERROR;
  char locale[ULOC_FULLNAME_CAPACITY] = {};
  uloc_getLocaleForLCID(static_cast<uint32_t>(languageId), locale, sizeof locale, &status);
  if (U_FAILURE(status) || !*locale) return "English";
  UChar display[128] = {};
  status = U_ZERO_ERROR;
  const int32_t n = uloc_getDisplayLanguage(locale, "en", display, 127, &status);
  if (U_FAILURE(status) || n <= 0) return "English";
  std::string english;
  for (int32_t i = 0; i < n && i < 127; ++i) base::AppendUtf8(english, display[i]);
  const std::string mapped = LanguageNameOf(static_cast<int>(base::StrToIntDef(LanguageIdOf(english), 1033)));
  return mapped.empty() ? "English" : mapped;
}

std::string UserLanguageName() { return UserLanguageNameFor(machine::Machine::Current().profile().languageId); }

// --- the run's language --------------------------------------------------------

std::string RunLanguage::UserLanguage() const { return userLanguage_.empty() ? UserLanguageName() : userLanguage_; }

std::vector<std::string> RunLanguage::OfferedLanguages(const std::string& supportHost) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(supportHost, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const std::string file = it->path().filename().string();
    if (!base::StartsText("translations.", file)) continue;
    if (base::SameText(file, "translations.Map") || base::SameText(file, "translations.Original")) continue;
    if (file.find("shared") != std::string::npos) continue;
    const std::string name = file.substr(std::string_view("translations.").size());
    if (!name.empty()) names.push_back(name);
  }
  // Directory order is the file system's; the list shows the names sorted.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return base::UpperCase(a) < base::UpperCase(b);
  });
  return names;
}

bool RunLanguage::ChooseAtStart(RunContext& c) {
  Variables& vars = c.vars;
  vars.Define("LANGUAGE", "", "Initialization");
  loaded_ = std::string(1, '\0');
  runLanguage_.clear();
  tables_.Clear();
  const std::string support = HostFolder(c.session.supportFolder);
  if (support.empty() || !base::FileExists(support + c.script.title + ".mtx")) return true;

  const std::vector<std::string> names = OfferedLanguages(support);
  const std::string& def = c.script.defaultLanguage;
  int defIndex = -1;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (defIndex < 0 && !def.empty() && base::SameText(names[i], def)) defIndex = static_cast<int>(i);
  if (defIndex >= 0) runLanguage_ = def;

  if (!names.empty()) {
    const bool maintenance = base::IsTrueText(vars.Get("MAINTENANCE"));
    const std::string db = machine::Machine::Current().ToHost(machine::ChangeFileExt(c.session.installerDatabase, ".msp"));
    const bool patch = !c.session.installerDatabase.empty() && !db.empty() && base::FileExists(db);
    if (c.script.languageDialog && !maintenance && !patch) {
      int selected = defIndex;
      const std::string user = UserLanguage();
      for (std::size_t i = 0; i < names.size(); ++i)
        if (base::SameText(names[i], user)) {
          selected = static_cast<int>(i);
          break;
        }
      if (selected < 0) selected = 0;
      if (!c.session.silent && chooser_) {
        std::optional<int> chosen = chooser_(names, selected);
        if (!chosen) return false;
        selected = *chosen;
      }
      if (selected >= 0 && selected < static_cast<int>(names.size())) runLanguage_ = names[static_cast<std::size_t>(selected)];
    } else if (maintenance || patch) {
      const std::string cache = vars.Get("ENGINECACHE");
      if (!cache.empty()) {
        const std::string lan = HostFolder(cache) + c.session.baseName + ".lan";
        if (base::FileExists(lan)) runLanguage_ = ReadLanguageFile(lan);
      }
    }
    vars.Define("LANGUAGE", runLanguage_, "Initialization");
  }
  return true;
}

void RunLanguage::Follow(RunContext& c) {
  const std::string language = c.vars.Get("LANGUAGE");
  if (language.empty() || language == loaded_) return;
  loaded_ = language;
  runLanguage_ = language;
  const std::string support = HostFolder(c.session.supportFolder);
  tables_.Load(support, c.script.title, language);
  locMode_ = TranslationTables::ParseLocMode(c.script.CompilerVariable("LOCMODE"));
  const std::string shared = support + "shared.translations." + language;
  if (!support.empty() && base::FileExists(shared)) LoadMessages(shared, UserLanguage());
  c.vars.Define("LANGUAGE", runLanguage_, "Initialization");
}

std::optional<std::string> RunLanguage::Translate(RunContext& c, std::string_view text, std::string_view key,
                                                  int position) const {
  auto t = tables_.Lookup(text, key, position, locMode_);
  if (!t) return std::nullopt;
  return ExpandCompilerVariables(*t, c.script.compilerVariables.Items());
}

RunLanguage::~RunLanguage() {
  if (g_active == this) g_active = nullptr;
}

void InstallLanguage(Interpreter& interpreter, RunLanguage& lang) {
  g_active = &lang;
  interpreter.SetMessages([](int slot) { return Message(static_cast<Msg>(slot)); });
  interpreter.SetLanguage([&lang](RunContext& c) { return lang.ChooseAtStart(c); },
                          [&lang](RunContext& c) { lang.Follow(c); });
  interpreter.SetTranslator([&interpreter, &lang](std::string_view text, std::string_view key, int position) {
    RunContext c = interpreter.Context();
    return lang.Translate(c, text, key, position);
  });
}

std::optional<std::string> PageTranslation(std::string_view hintDotName) {
  if (!g_active || g_active->LoadedLanguage().empty() || g_active->LoadedLanguage()[0] == '\0') return std::nullopt;
  return g_active->PageText(hintDotName);
}

}  // namespace engine
