// The setup component list: the named parts of the product the user may
// choose, kept in the run's ComponentTables (names, states, deleted, hidden,
// locked) and the script's size table (name, size pairs).
//
// Invariants:
//  1. Names compare without regard to case.  A component exists while its
//     name is in the names list; deleting only lists it as deleted.
//  2. Each name has one state, "TRUE" or "FALSE"; descriptions may be fewer
//     than names (missing ones read empty).
//  3. The required space is computed in one pass over the names with hashed
//     look-ups of sizes and deletions: linear in the number of components.
//  4. Loading feature selections never defines a variable whose name is not
//     a plain identifier, nor one of the engine's progress variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/script/component_tables.h"
#include "platform/base/string_list.h"

namespace engine {
struct RunContext;
struct CommandContext;
}  // namespace engine

namespace engine::dialogs {

inline constexpr const char* kReservedComponent = "ZEKO-PREDEF-COMPONENT";

class ComponentList {
 public:
  ComponentList(ComponentTables& tables, base::TStringList& sizes, std::vector<std::string>& descriptions)
      : t_(tables), sizes_(sizes), descriptions_(descriptions) {}

  int IndexOf(std::string_view name) const { return t_.names.IndexOf(name); }
  bool Exists(std::string_view name) const { return IndexOf(name) >= 0; }
  bool Deleted(std::string_view name) const { return t_.deleted.IndexOf(name) >= 0; }
  bool Selected(std::string_view name) const;
  void Define(std::string_view name, bool selected, std::string_view description);
  void Delete(std::string_view name);
  // "TRUE" when it exists, is not deleted and is selected.
  bool State(std::string_view name) const;
  void SetState(std::string_view name, bool selected);
  std::int64_t Size(std::string_view name) const;
  // False when the text is no 64-bit integer or the component is unknown.
  bool SetSize(std::string_view name, std::string_view size);
  void SetChoice(std::string_view name, bool userMayChange);
  void SetVisibility(std::string_view name, bool visible);
  std::string Description(std::string_view name) const;
  // Selected, not deleted: the sum of their sizes minus `installed`.
  std::int64_t RequiredSpace(std::int64_t installed = 0) const;
  // The component or one of its ancestors (name without its last "\" level).
  bool LockedOrAncestor(std::string_view name) const;
  bool HiddenOrAncestor(std::string_view name) const;

  ComponentTables& Tables() { return t_; }

 private:
  ComponentTables& t_;
  base::TStringList& sizes_;
  std::vector<std::string>& descriptions_;
};

// Sizes as the pages show them: bytes below 1 MiB, KB below 1 GiB, then MB,
// digits grouped by ",", a "-" before negatives, then a blank and the unit.
std::string FormatSize(std::int64_t bytes, std::string_view unitBytes = "bytes", std::string_view unitKB = "KB",
                       std::string_view unitMB = "MB");

// "Save Feature Selections" / "Load Feature Selections" on a host path.
bool SaveFeatureSelections(RunContext& c, const std::string& hostPath);
bool LoadFeatureSelections(RunContext& c, const std::string& hostPath);

// Runs one command of the component family (the ten commands); `installed`
// is the installed space of a maintenance run (0 otherwise).
void RunComponentCommand(CommandContext& c, RunContext& run, std::vector<std::string>& descriptions,
                         std::int64_t installed = 0);

}  // namespace engine::dialogs
