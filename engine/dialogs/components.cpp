/*
 * Keeps the component list in session tables: parallel name and state lists, deleted, hidden and
 * locked name lists, a flat list of name/size pairs, and descriptions indexed like the names.
 * ComponentList methods keep these aligned. RunComponentCommand maps each script command onto one
 * of them. The feature-selection functions copy the tables and persistent variables to and from a
 * choices file, and FormatSize renders byte counts with a unit.
 */
#include "engine/dialogs/components.h"

#include <unordered_map>
#include <unordered_set>

#include "engine/script/commands.h"
#include "engine/script/errors.h"
#include "engine/script/interpreter.h"
#include "engine/startup/choices_file.h"
#include "engine/startup/engine_cache.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"

namespace engine::dialogs {

namespace {

// A non-integer gives no value; callers read that as size 0 or reject the write.
std::optional<std::int64_t> ParseSize(std::string_view s) {
  auto v = base::ParseInt(s);
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

void AddOnce(base::TStringList& list, std::string_view name) {
  if (list.IndexOf(name) < 0) list.Add(std::string(name));
}

void RemoveFirst(base::TStringList& list, std::string_view name) {
  int i = list.IndexOf(name);
  if (i >= 0) list.Delete(i);
}

// "A\B\C" gives "A\B" and "A" gives "", which ends the ancestor walks below.
std::string Parent(std::string_view name) {
  auto k = name.find_last_of('\\');
  return k == std::string_view::npos ? std::string() : std::string(name.substr(0, k));
}

// A name the choices file may define: letters, digits and "_", not a
// progress variable of the engine.
bool SafeVariableName(std::string_view n) {
  // Up to 256 characters; e.g. "ZEKO_thMax" is refused, so a choices file cannot overwrite
  // progress variables.
  if (n.empty() || n.size() > 256) return false;
  for (char ch : n)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
  return !base::StartsText("ZEKO_th", n);
}

}  // namespace

// A name whose index has no state entry counts as unselected.
bool ComponentList::Selected(std::string_view name) const {
  int i = IndexOf(name);
  return i >= 0 && i < t_.states.Count() && base::IsTrueText(t_.states[i]);
}

// Redefining an existing name undeletes it, replaces its description and keeps any state already
// set. A new name is appended, with its state landing at the same index.
void ComponentList::Define(std::string_view name, bool selected, std::string_view description) {
  int i = IndexOf(name);
  auto fillDescriptions = [&](int upTo) {
    if (static_cast<int>(descriptions_.size()) <= upTo) descriptions_.resize(static_cast<std::size_t>(upTo) + 1);
  };
  if (i >= 0) {
    RemoveFirst(t_.deleted, name);
    fillDescriptions(i);
    descriptions_[static_cast<std::size_t>(i)] = std::string(description);
    bool listed = false;
    // This condition comes down to k < Count, so every even position (each name) is checked.
    for (int k = 0; k + 1 < sizes_.Count() || k < sizes_.Count(); k += 2)
      if (base::SameText(sizes_[k], name)) { listed = true; break; }
    // A "0" pair is added so Size and SetSize find an entry for every defined component.
    if (!listed) { sizes_.Add(std::string(name)); sizes_.Add("0"); }
    while (t_.states.Count() <= i) t_.states.Add("");
    // An empty state is only padding, so a state loaded or set earlier survives the redefinition.
    if (t_.states[i].empty()) t_.states.Set(i, base::BoolText(selected));
    return;
  }
  t_.names.Add(std::string(name));
  const int at = t_.names.Count() - 1;
  fillDescriptions(at);
  descriptions_[static_cast<std::size_t>(at)] = std::string(description);
  bool listed = false;
  for (int k = 0; k < sizes_.Count(); k += 2)
    if (base::SameText(sizes_[k], name)) { listed = true; break; }
  if (!listed) { sizes_.Add(std::string(name)); sizes_.Add("0"); }
  while (t_.states.Count() < at) t_.states.Add("FALSE");
  t_.states.Add(base::BoolText(selected));
}

// Only marks the name; its entries stay, so a later Define removes the mark again.
void ComponentList::Delete(std::string_view name) {
  if (Exists(name)) AddOnce(t_.deleted, name);
}

bool ComponentList::State(std::string_view name) const { return Exists(name) && !Deleted(name) && Selected(name); }

void ComponentList::SetState(std::string_view name, bool selected) {
  int i = IndexOf(name);
  if (i < 0) return;
  while (t_.states.Count() <= i) t_.states.Add("FALSE");
  t_.states.Set(i, base::BoolText(selected));
}

// The first matching pair wins; a missing or unparsable size answers 0.
std::int64_t ComponentList::Size(std::string_view name) const {
  for (int k = 0; k + 1 < sizes_.Count(); k += 2)
    if (base::SameText(sizes_[k], name)) return ParseSize(sizes_[k + 1]).value_or(0);
  return 0;
}

// Accepts only a trimmed integer for a defined name, so "1,000" is refused. The size is updated in
// place, or a new pair is appended.
bool ComponentList::SetSize(std::string_view name, std::string_view size) {
  auto v = ParseSize(base::Trim(size));
  if (!v || !Exists(name)) return false;
  for (int k = 0; k + 1 < sizes_.Count(); k += 2) {
    if (base::UpperCase(sizes_[k]) == base::UpperCase(name)) {
      sizes_.Set(k + 1, std::to_string(*v));
      return true;
    }
  }
  sizes_.Add(std::string(name));
  sizes_.Add(std::to_string(*v));
  return true;
}

// Unlocking removes the name even when it is not defined; locking requires a defined name.
void ComponentList::SetChoice(std::string_view name, bool userMayChange) {
  if (userMayChange) RemoveFirst(t_.locked, name);
  else if (Exists(name)) AddOnce(t_.locked, name);
}

void ComponentList::SetVisibility(std::string_view name, bool visible) {
  if (visible) RemoveFirst(t_.hidden, name);
  else if (Exists(name)) AddOnce(t_.hidden, name);
}

std::string ComponentList::Description(std::string_view name) const {
  int i = IndexOf(name);
  return i >= 0 && i < static_cast<int>(descriptions_.size()) ? descriptions_[static_cast<std::size_t>(i)] : "";
}

// The result can be negative when more is already installed than the selection needs.
std::int64_t ComponentList::RequiredSpace(std::int64_t installed) const {
  return EngineCache::SelectedSpace(t_, sizes_) - installed;
}

// Walks "A\B\C", then "A\B", then "A": a lock on any ancestor counts.
bool ComponentList::LockedOrAncestor(std::string_view name) const {
  for (std::string n(name); !n.empty(); n = Parent(n))
    if (t_.locked.IndexOf(n) >= 0) return true;
  return false;
}

bool ComponentList::HiddenOrAncestor(std::string_view name) const {
  for (std::string n(name); !n.empty(); n = Parent(n))
    if (t_.hidden.IndexOf(n) >= 0) return true;
  return false;
}

// At least 1 GiB is shown in MB and at least 1 MiB in KB, otherwise in bytes; e.g. 5,368,709,120
// becomes "5,120 MB" and 2,097,152 becomes "2,048 KB".
std::string FormatSize(std::int64_t bytes, std::string_view unitBytes, std::string_view unitKB,
                       std::string_view unitMB) {
  const bool neg = bytes < 0;
  // The magnitude as unsigned, so the most negative value has one too.
  std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  std::string_view unit = unitBytes;
  if (mag >= 1073741824ULL) {
    mag /= 1048576ULL;
    unit = unitMB;
  } else if (mag >= 1048576ULL) {
    mag /= 1024ULL;
    unit = unitKB;
  }
  std::string digits = std::to_string(mag), grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Puts a comma before each digit with a multiple of three digits after it; for "5120" that is
    // before index 1.
    if (i && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return (neg ? "-" : "") + grouped + " " + std::string(unit);
}

// Writes the tables, sizes, three directory variables and every persistent variable. Platform mode
// and override cache are written once, last, with the platform mode taken from the run context.
// The result is the file write's.
bool SaveFeatureSelections(RunContext& c, const std::string& hostPath) {
  ChoicesData d;
  d.hasLists = true;
  const ComponentTables& t = c.session.components;
  d.names = t.names;
  d.states = t.states;
  d.deleted = t.deleted;
  d.hidden = t.hidden;
  d.locked = t.locked;
  d.sizes = c.script.componentSizes;
  d.targetDir = c.vars.Get("TARGETDIR");
  d.allUsers = c.vars.Get("ALLUSERS");
  d.startMenu = c.vars.Get("STARTMENU");
  d.dataFolder = std::string();
  for (const std::string& name : c.persistent) {
    if (base::SameText(name, kPlatformModeName) || base::SameText(name, kOverrideCacheName)) continue;
    d.pairs.emplace_back(name, c.vars.Get(name));
  }
  d.pairs.emplace_back(kPlatformModeName, c.platformMode);
  d.pairs.emplace_back(kOverrideCacheName, c.vars.Get(kOverrideCacheName));
  return WriteChoicesFile(hostPath, d);
}

// Fails on an unreadable, oversized or unparsable file. Otherwise it applies the stored states to
// names already defined, replaces the mark lists and defines the stored variables.
bool LoadFeatureSelections(RunContext& c, const std::string& hostPath) {
  // A choices file is small; anything huge is not one.
  const std::int64_t size = base::FileSize(hostPath);
  if (size < 0 || size > 64 * 1024 * 1024) return false;
  std::optional<ChoicesData> d = ReadChoicesFile(hostPath);
  if (!d) return false;
  ComponentTables& t = c.session.components;
  if (d->hasLists) {
    for (int i = 0; i < d->names.Count(); ++i) {
      // A stored name with no state stops the copy. Each session name matching it takes the state,
      // and stored names the session lacks are ignored.
      if (i >= d->states.Count()) break;
      for (int k = 0; k < t.names.Count(); ++k) {
        if (!base::SameText(t.names[k], d->names[i])) continue;
        while (t.states.Count() <= k) t.states.Add("FALSE");
        t.states.Set(k, d->states[i]);
      }
    }
    // The marks are replaced wholesale, not merged with the session's.
    t.deleted = d->deleted;
    t.hidden = d->hidden;
    t.locked = d->locked;
  }
  static const char* kSource = "LoadComponents";
  if (d->targetDir) c.vars.Define("TARGETDIR", *d->targetDir, kSource);
  if (d->allUsers) c.vars.Define("ALLUSERS", *d->allUsers, kSource);
  if (d->startMenu) c.vars.Define("STARTMENU", *d->startMenu, kSource);
  for (const auto& [name, value] : d->pairs) {
    if (base::SameText(name, kPlatformModeName)) {
      // Only these three modes are taken; the mode never becomes a script variable.
      if (value == "Win32" || value == "ia64" || value == "x64") c.platformMode = value;
      continue;
    }
    if (!SafeVariableName(name)) continue;
    c.vars.Define(name, value, kSource);
    // The override cache is defined but not made persistent, since saving appends it separately.
    if (base::SameText(name, kOverrideCacheName)) continue;
    std::string upper = base::UpperCase(name);
    bool have = false;
    // Persistent names are kept upper-case, so the exact comparison against the upper-cased name
    // avoids duplicates.
    for (const std::string& p : c.persistent) have = have || p == upper;
    if (!have) c.persistent.push_back(upper);
  }
  return true;
}

void RunComponentCommand(CommandContext& c, RunContext& run, std::vector<std::string>& descriptions,
                         std::int64_t installed) {
  // The list is a temporary view: all changes land in the session tables, the script's sizes and
  // the caller's descriptions.
  ComponentList list(c.session.components, c.script.componentSizes, descriptions);
  const std::string& n = c.name;
  auto name = [&] { return c.Translated(1, 1); };
  auto truth = [&](int p) { return base::IsTrueText(c.Expanded(p)); };
  if (n == "Define Component") {
    const std::string untranslated = c.Expanded(1);
    const std::string translated = name();
    // When translation changes the name, a nonzero size registered under the untranslated name is
    // copied to the translated one so Size finds it.
    if (translated != untranslated) {
      const std::int64_t s = list.Size(untranslated);
      if (s != 0) {
        c.script.componentSizes.Add(translated);
        c.script.componentSizes.Add(std::to_string(s));
      }
    }
    list.Define(translated, truth(2), c.Translated(3, 3));
  } else if (n == "Delete Component") {
    list.Delete(name());
  } else if (n == "Get Component State") {
    c.SetResult(c.Param(2), base::BoolText(list.State(name())));
  } else if (n == "Set Component State") {
    list.SetState(name(), truth(2));
  } else if (n == "Get Component Space") {
    const std::string comp = name();
    // An empty name asks for the total: the selected space minus what is installed.
    std::int64_t v = comp.empty() ? list.RequiredSpace(installed) : list.Size(comp);
    c.SetResult(c.Param(2), std::to_string(v));
  } else if (n == "Set Component Space") {
    list.SetSize(name(), c.Expanded(2));
  } else if (n == "Set Component Choice") {
    list.SetChoice(name(), truth(2));
  } else if (n == "Set Component Visibility") {
    list.SetVisibility(name(), truth(2));
  } else if (n == "Save Feature Selections") {
    // A path with no host equivalent does nothing, and a failed write is ignored.
    const std::string host = machine::Machine::Current().ToHost(c.ExpandedPath(1));
    if (!host.empty()) SaveFeatureSelections(run, host);
  } else if (n == "Load Feature Selections") {
    const std::string host = machine::Machine::Current().ToHost(c.ExpandedPath(1));
    if (!host.empty() && base::FileExists(host)) LoadFeatureSelections(run, host);
  } else {
    // Any other command name of this family ends the script with kNotBuilt.
    throw ScriptError(ErrorId::kNotBuilt, n);
  }
}

}  // namespace engine::dialogs
