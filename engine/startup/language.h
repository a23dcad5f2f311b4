// Languages of a run: the engine's 35 language names, the user's language,
// the translation tables of the support folder, the choice of the run
// language before the first command and the switch to another language
// before any command that follows a change of LANGUAGE.
//
// Invariants:
//  1. Translation tables are line-aligned: a key first found at line k of
//     the key list (any case) has the text of position p at line k + p - 1
//     of the source-text and translated tables.  A line past the end of a
//     short table means "no translation", never an error.
//  2. A lookup is one hash probe (key, upper-cased, to its first line); no
//     call scans a table.
//  3. The tables of one language are loaded once per change of LANGUAGE;
//     a missing file is an empty table.
//  4. The engine messages follow the run language only through
//     "shared.translations." + language; without it they stay as they are.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/text.h"

namespace engine {

struct RunContext;
class Interpreter;
class Variables;

struct LanguageName {
  int id;
  std::string_view name;
};
const std::array<LanguageName, 35>& LanguageNames();
// The English name of an identifier of the table; empty for others.
std::string LanguageNameOf(int id);
// The identifier of a name (compared upper-cased) in decimal; "1033" for a
// name the table does not hold.
std::string LanguageIdOf(std::string_view name);
// The user's language name for a language identifier: the table's name;
// for an identifier the table lacks, the locale's English language name
// mapped back through the table, when that is not English; else "English".
std::string UserLanguageNameFor(int languageId);
// The same for the machine profile's LanguageId.
std::string UserLanguageName();

// The translation tables of one language.
class TranslationTables {
 public:
  // Loads from the support folder (host path, trailing slash optional):
  // title + ".mtx", "translations.Original", "translations." + language,
  // "translations.Map".  Missing files give empty tables.
  void Load(const std::string& supportHost, const std::string& title, const std::string& language);
  void Set(std::vector<std::string> keys, std::vector<std::string> original, std::vector<std::string> translated,
           std::vector<std::string> map = {});
  void Clear() { Set({}, {}, {}, {}); }
  // The lines of one table file's bytes (CR LF, a UTF-8 byte order mark
  // dropped).  A table that is valid UTF-8 is taken as such (Windows-1252
  // cannot hold Czech, Polish, Greek ... texts); any other is ANSI
  // (Windows-1252).
  static std::vector<std::string> Lines(std::string_view bytes);

  // Translate (text, key, position) with #LOCMODE# ("VARSONLY", "NEWONLY"
  // or anything else); the raw translated line, compiler variables not yet
  // replaced; nullopt when no translation applies.
  enum class LocMode { kAll, kVarsOnly, kNewOnly };
  static LocMode ParseLocMode(std::string_view locMode);
  std::optional<std::string_view> Lookup(std::string_view text, std::string_view key, int position,
                                         LocMode mode) const;
  std::optional<std::string_view> Lookup(std::string_view text, std::string_view key, int position,
                                         std::string_view locMode) const {
    return Lookup(text, key, position, ParseLocMode(locMode));
  }
  // The page translation of a control: the translated line at the first
  // line of "translations.Map" equal to hint + "." + name (any case).
  std::optional<std::string> PageText(std::string_view hintDotName) const;

  std::size_t KeyCount() const { return keys_.size(); }

 private:
  // Keys are stored upper-cased (base::UpperCase, so any case matches as
  // SameText would); a probe is folded on the stack when it is ASCII.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>;
  static Index FirstLines(const std::vector<std::string>& lines);
  static std::optional<std::size_t> Find(const Index& index, std::string_view key);
  std::vector<std::string> keys_, original_, translated_, map_;
  Index keyIndex_, mapIndex_;
};

// The language side of one run: choice at start, switches, translation.
class RunLanguage {
 public:
  // Asks the user for the language: the names in the list and the entry
  // selected at first; returns the chosen index, nullopt for Cancel.
  using Chooser = std::function<std::optional<int>(const std::vector<std::string>& names, int selected)>;

  RunLanguage() = default;
  ~RunLanguage();
  RunLanguage(const RunLanguage&) = delete;
  RunLanguage& operator=(const RunLanguage&) = delete;
  void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }
  // Overrides the user's language name (tests); default: UserLanguageName().
  void SetUserLanguage(std::string name) { userLanguage_ = std::move(name); }

  // Before the first command: defines LANGUAGE.  False when the user
  // cancelled the language dialog (the run then executes nothing).
  bool ChooseAtStart(RunContext& c);
  // Before every command: follows a change of LANGUAGE.
  void Follow(RunContext& c);
  // Translation of a script text of the run's current tables; compiler
  // variables replaced.
  std::optional<std::string> Translate(RunContext& c, std::string_view text, std::string_view key, int position) const;
  std::optional<std::string> PageText(std::string_view hintDotName) const { return tables_.PageText(hintDotName); }

  const std::string& RunLanguageName() const { return runLanguage_; }
  const std::string& LoadedLanguage() const { return loaded_; }
  // The language names the support folder offers (after the rule's removals).
  static std::vector<std::string> OfferedLanguages(const std::string& supportHost);

 private:
  std::string UserLanguage() const;
  Chooser chooser_;
  std::string userLanguage_;
  std::string runLanguage_;
  std::string loaded_ = std::string(1, '\0');  // matches no name
  TranslationTables tables_;
  TranslationTables::LocMode locMode_ = TranslationTables::LocMode::kAll;  // #LOCMODE#, read at each load
};

// Installs the run language on an interpreter: the choice at start, the
// switch before every command and the translator of script texts.  `lang`
// must outlive the run; it is then the one PageTranslation answers from.
void InstallLanguage(Interpreter& interpreter, RunLanguage& lang);
// The page translation (hint + "." + control name) of the installed run
// language, for the caption templates of wizard pages.
std::optional<std::string> PageTranslation(std::string_view hintDotName);

}  // namespace engine
