#include "engine/actions/shares.h"

#include <vector>

#include "engine/script/errors.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/shares.h"

namespace engine {

namespace {

using machine::AccessEntry;
using machine::SecurityKind;

// Expanded (and translated) text with doubled backslashes made single.
std::string Text(CommandContext& c, int n, bool translated = false) {
  std::string t = translated ? c.Translated(n, n) : c.Expanded(n);
  const bool unc = t.size() >= 2 && t[0] == '\\' && t[1] == '\\';
  std::string out = base::ReplaceAll(t, "\\\\", "\\");
  if (unc) out.insert(out.begin(), '\\');
  return out;
}

bool Truth(CommandContext& c, int n) { return base::IsTrueText(base::Trim(c.Expanded(n))); }

std::pair<std::string, std::string> SplitAtBar(const std::string& s) {
  const std::size_t bar = s.find('|');
  if (bar == std::string::npos) return {s, ""};
  return {s.substr(0, bar), s.substr(bar + 1)};
}

// Access masks: NT masks, or those of Windows 9x.
struct Masks {
  std::uint32_t read, full, printerRead, printerFull, printerJobs;
};

void CreateShare(CommandContext& c) {
  const auto [folder, server] = SplitAtBar(Text(c, 1));
  machine::Shares(machine::Machine::Current())
      .Create(Text(c, 2, true), base::Trim(folder), Text(c, 3, true), base::Trim(server));
}

void DeleteShare(CommandContext& c) {
  const auto [name, server] = SplitAtBar(Text(c, 1, true));
  machine::Shares(machine::Machine::Current()).Delete(name, base::Trim(server));
}

void SetAccessControl(CommandContext& c) {
  const machine::Machine& m = machine::Machine::Current();
  // Redirection of System32 follows the script's files, as for the file commands.
  machine::AccessLists acl(m);
  const std::string objectName = Text(c, 1, true);

  // The last true kind of parameters 12 to 16 names the object.
  static constexpr std::pair<int, SecurityKind> kKinds[] = {{12, SecurityKind::kFile},
                                                            {13, SecurityKind::kShare},
                                                            {14, SecurityKind::kRegistryKey},
                                                            {15, SecurityKind::kService},
                                                            {16, SecurityKind::kPrinter}};
  std::optional<SecurityKind> kind;
  for (const auto& [param, k] : kKinds)
    if (Truth(c, param)) kind = k;
  if (!kind) return;
  const std::string object = acl.ResolveObject(*kind, objectName);
  if (object.empty()) return;  // no such object: the security layer fails, nothing is reported

  const bool nt = m.IsNT();
  const Masks masks = nt ? Masks{0x1200A9, 0x1F01FF, 0x20008, 0xF000C, 0xF0010} : Masks{0x81, 0xB7, 0x81, 0xB7, 0xB7};
  std::vector<AccessEntry> list = acl.Entries(*kind, object);
  auto add = [&](const AccessEntry& e) {
    for (const AccessEntry& have : list)
      if (have == e) return;
    list.push_back(e);
  };
  auto apply = [&] { acl.SetEntries(*kind, object, list); };

  if (Truth(c, 9)) {
    std::vector<std::string> accounts;
    if (Truth(c, 2)) accounts.push_back(acl.Everyone());
    if (Truth(c, 3)) accounts.push_back(acl.CurrentUser());
    if (Truth(c, 4)) accounts.push_back(acl.AuthenticatedUsers());
    if (Truth(c, 5)) accounts.push_back(acl.LookupAccount(Text(c, 6, true)));  // empty: unknown
    const bool read = Truth(c, 7), full = Truth(c, 8);
    const bool printer = *kind == SecurityKind::kPrinter;
    for (const std::string& account : accounts) {
      if (account.empty()) continue;  // an account the machine does not know: no entry
      if (read) {
        if (printer) add({account, masks.printerRead, ""});
        else add({account, masks.read, "OICI"});
      }
      apply();
      if (full) {
        if (printer) {
          add({account, masks.printerFull, ""});
          add({account, masks.printerJobs, "OIIO"});
        } else {
          add({account, masks.full, "OICI"});
        }
      }
      apply();
    }
    apply();
    return;
  }
  // Resetting the list: the first form also resets what lies below the
  // object, the second only the object's own list.
  if (Truth(c, 10)) acl.Reset(*kind, object, true);
  else if (Truth(c, 11)) acl.Reset(*kind, object, false);
}

}  // namespace

void RunSharesCommand(CommandContext& c) {
  if (c.name == "Create Share") return CreateShare(c);
  if (c.name == "Delete Share") return DeleteShare(c);
  if (c.name == "Set Access Control") return SetAccessControl(c);
  throw ScriptError(ErrorId::kNotBuilt, c.name);
}

}  // namespace engine
