/*
 * Keeps the machine's network shares and the access lists of its files, shares, registry keys,
 * services and printers in two REGEDIT4 state files in the machine's security folder. Each file is
 * opened once per process and path as a shared StateFile. A share is a key under Shares with Path,
 * Remark, MaxUses and Type values. An access list is one string value per object, under a key
 * named for its kind, holding entries in the (A;flags;mask;;;account) form that AccessEntry::Text
 * writes and ParseEntries reads. Object names go through ResolveObject first, and the resolved
 * name is the value name used by Entries, SetEntries and Reset.
 */
#include "platform/machine/shares.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

namespace machine {

namespace {

constexpr const char* kSharesKey = "Shares";

// One StateFile per path for the whole process, so every Shares and AccessLists object shares its
// cache and mutex. Entries are never removed, so a returned reference stays valid for the life of
// the process.
StateFile& Shared(const std::string& path, const std::string& root) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<StateFile>> files;
  std::lock_guard<std::mutex> lock(m);
  auto& f = files[path];
  if (!f) f = std::make_unique<StateFile>(path, root);
  return *f;
}

StateFile& SharesFile(const Machine& m) { return Shared(m.Root() + "/security/shares.reg", "LanmanServer"); }
StateFile& AclFile(const Machine& m) { return Shared(m.Root() + "/security/acl.reg", "Security"); }

// Windows refuses these in share names.
bool ValidShareName(std::string_view n) {
  if (n.empty() || n.size() > 80 || base::Trim(n).empty()) return false;
  for (char c : n) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("\\/[]:|<>+;,?*=\"").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Names the key under which the access lists of one kind are stored; "Other" only covers enum
// values outside the listed cases.
const char* KindKey(SecurityKind k) {
  switch (k) {
    case SecurityKind::kFile: return "File";
    case SecurityKind::kService: return "Service";
    case SecurityKind::kPrinter: return "Printer";
    case SecurityKind::kRegistryKey: return "RegistryKey";
    case SecurityKind::kShare: return "Share";
  }
  return "Other";
}

// Windows form without a trailing backslash (except a drive root).
std::string WithoutTrailingSlash(std::string p) {
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

std::vector<AccessEntry> ParseEntries(std::string_view text) {
  std::vector<AccessEntry> out;
  std::size_t pos = 0;
  while ((pos = text.find('(', pos)) != std::string_view::npos) {
    // (A;flags;mask;;;account): the account runs to the ")" that ends the
    // entry (followed by the next "(" or the end).
    // (text edited by hand without such a ")" ends the entry at its first one).
    const std::size_t first = text.find(')', pos + 1);
    // An account may contain ")": in "(A;;0x1;;;Me (x))(A;..." the first ")" is followed by
    // another ")", so end moves on to the one that is followed by "(".
    std::size_t end = first;
    while (end != std::string_view::npos && end + 1 < text.size() && text[end + 1] != '(') end = text.find(')', end + 1);
    if (end == std::string_view::npos) end = first;
    if (end == std::string_view::npos) break;
    std::string_view body = text.substr(pos + 1, end - pos - 1);
    std::vector<std::string> f;
    std::size_t start = 0;
    // Exactly five ";"-separated fields come before the account; an entry with fewer fields, or of
    // a type other than "A", is skipped.
    for (int i = 0; i < 5; ++i) {
      std::size_t semi = body.find(';', start);
      if (semi == std::string_view::npos) break;
      f.emplace_back(body.substr(start, semi - start));
      start = semi + 1;
    }
    if (f.size() == 5 && f[0] == "A") {
      AccessEntry e;
      e.flags = f[1];
      // strtoul with base 16 accepts the "0x" prefix that AccessEntry::Text writes, and gives 0
      // for text that is not hex.
      e.mask = static_cast<std::uint32_t>(std::strtoul(f[2].c_str(), nullptr, 16));
      e.account = std::string(body.substr(start));
      out.push_back(std::move(e));
    }
    // Scanning goes on after the end chosen above, so a ")" inside an account is never taken for
    // the end of the entry.
    pos = end + 1;
  }
  return out;
}

bool IsDirectoryOrFile(const std::string& host) {
  struct stat st;
  return !host.empty() && stat(host.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// --- shares -------------------------------------------------------------------------

Shares::Shares(const Machine& m) : machine_(m) {}

std::string Shares::StatePath() const { return SharesFile(machine_).Path(); }

bool Shares::IsLocalServer(std::string_view server) const {
  // Leading slashes or backslashes are stripped, so "\\NAME", "//NAME" and "NAME" are the same
  // server.
  std::string s = base::Trim(server);
  while (!s.empty() && (s[0] == '\\' || s[0] == '/')) s.erase(0, 1);
  return s.empty() || s == "." || base::SameText(s, "localhost") || s == "127.0.0.1" ||
         base::SameText(s, machine_.profile().computerName);
}

ShareResult Shares::Create(std::string_view name, std::string_view folder, std::string_view remark,
                           std::string_view server) {
  // The checks run in this order, so a share for another server is reported as kOtherServer even
  // when its name is also invalid.
  if (!IsLocalServer(server)) return ShareResult::kOtherServer;
  if (!ValidShareName(name)) return ShareResult::kInvalidName;
  const std::string f = base::Trim(folder);
  // A share is of a local folder given with its drive.
  if (f.size() < 3 || f[1] != ':' || !IsDirectory(machine_.ToHost(f))) return ShareResult::kMissingFolder;
  const std::string path = WithoutTrailingSlash(machine_.ToWindows(f));
  ShareResult result = ShareResult::kOk;
  const std::string key = std::string(kSharesKey) + "\\" + std::string(name);
  const RegResult r = SharesFile(machine_).Write([&](StateFile::Tree& t) {
    // Keys compare without regard to case, so "Data" and "DATA" are duplicates. Returning false
    // leaves the file unwritten.
    if (t.KeyExists(key)) {
      result = ShareResult::kDuplicate;
      return false;
    }
    // Set refuses text with line breaks or NULs, so a remark with a line break is reported as an
    // invalid name and nothing is written.
    if (!t.Set(key, "Path", RegValue::String(path)) || !t.Set(key, "Remark", RegValue::String(std::string(remark)))) {
      result = ShareResult::kInvalidName;
      return false;
    }
    t.Set(key, "MaxUses", RegValue::DWord(0xFFFFFFFFu));
    t.Set(key, "Type", RegValue::DWord(0));
    return true;
  });
  // A read or write failure of the file overrides whatever result the transaction set.
  if (r != kRegOk) return ShareResult::kIoFailed;
  return result;
}

ShareResult Shares::Delete(std::string_view name, std::string_view server) {
  if (!IsLocalServer(server)) return ShareResult::kOtherServer;
  // An invalid name cannot be stored, so it is reported as not found.
  if (!ValidShareName(name)) return ShareResult::kNotFound;
  bool found = false;
  const RegResult r = SharesFile(machine_).Write([&](StateFile::Tree& t) {
    found = t.DeleteKey(std::string(kSharesKey) + "\\" + std::string(name));
    // The file is written only when the key existed and was deleted.
    return found;
  });
  if (r != kRegOk) return ShareResult::kIoFailed;
  if (!found) return ShareResult::kNotFound;
  // The share's access list goes with it.
  AccessLists acl(machine_);
  // The result of the reset is not checked, so a failed access-list update still gives kOk once
  // the share is gone.
  acl.Reset(SecurityKind::kShare, name, false);
  return ShareResult::kOk;
}

std::optional<ShareInfo> Shares::Find(std::string_view name) const {
  if (!ValidShareName(name)) return std::nullopt;
  std::optional<ShareInfo> out;
  SharesFile(machine_).Read([&](const StateFile::Tree& t) {
    const std::string key = std::string(kSharesKey) + "\\" + std::string(name);
    if (!t.KeyExists(key)) return;
    ShareInfo s;
    // The lookup ignores case, so the subkeys are scanned to return the name as it was stored.
    for (const std::string& sub : t.SubKeys(kSharesKey))
      if (base::SameText(sub, name)) s.name = sub;
    if (const RegValue* v = t.Get(key, "Path")) s.path = v->AsText();
    if (const RegValue* v = t.Get(key, "Remark")) s.remark = v->AsText();
    // out is set only inside the callback, so an unreadable file also gives nullopt.
    out = s;
  });
  return out;
}

std::vector<ShareInfo> Shares::List() const {
  std::vector<ShareInfo> out;
  SharesFile(machine_).Read([&](const StateFile::Tree& t) {
    // Shares come in the order of their upper-case names, the order SubKeys keeps.
    for (const std::string& sub : t.SubKeys(kSharesKey)) {
      const std::string key = std::string(kSharesKey) + "\\" + sub;
      ShareInfo s;
      s.name = sub;
      if (const RegValue* v = t.Get(key, "Path")) s.path = v->AsText();
      if (const RegValue* v = t.Get(key, "Remark")) s.remark = v->AsText();
      out.push_back(std::move(s));
    }
  });
  return out;
}

// --- access lists --------------------------------------------------------------------

std::string AccessEntry::Text() const {
  char mask[16];
  // The mask is lower-case hex, so 0x1F01FF with account Everyone gives
  // "(A;;0x1f01ff;;;Everyone)", which ParseEntries reads back.
  std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(this->mask));
  return "(A;" + flags + ";" + mask + ";;;" + account + ")";
}

std::string NormalizeSecurityKeyName(std::string_view name) {
  std::string n(name);
  // "HKEY_LOCAL_MACHINE\Software\X" becomes "LOCAL_MACHINE\Software\X" here and then
  // "MACHINE\Software\X" below. The rest keeps its leading backslash and its case.
  if (base::StartsText("HKEY_", n)) n.erase(0, 5);
  const std::size_t sep = n.find('\\');
  const std::string root = n.substr(0, sep);
  const std::string rest = sep == std::string::npos ? std::string() : n.substr(sep);
  struct Alias { const char* word; const char* to; };
  static constexpr Alias kAliases[] = {
      {"HKLM", "MACHINE"}, {"LOCAL_MACHINE", "MACHINE"}, {"MACHINE", "MACHINE"},
      {"HKU", "USERS"}, {"USERS", "USERS"},
      {"HKCU", "CURRENT_USER"}, {"USER", "CURRENT_USER"}, {"CURRENT_USER", "CURRENT_USER"},
      {"HKCC", "CONFIG"}, {"CURRENT_CONFIG", "CONFIG"}, {"CONFIG", "CONFIG"},
      {"HKCR", "CLASSES_ROOT"}, {"CLASSES", "CLASSES_ROOT"}, {"CLASSES_ROOT", "CLASSES_ROOT"},
  };
  for (const Alias& a : kAliases)
    if (base::SameText(root, a.word)) return a.to + rest;
  // A root word that is not in the table is only upper-cased, and ResolveObject finds no registry
  // root for it.
  return base::UpperCase(root) + rest;
}

AccessLists::AccessLists(const Machine& m) : machine_(m) {}

std::string AccessLists::StatePath() const { return AclFile(machine_).Path(); }

// Without NT both Everyone and AuthenticatedUsers are "*", so the two resolve to the same account
// there.
std::string AccessLists::Everyone() const { return machine_.IsNT() ? "Everyone" : "*"; }
std::string AccessLists::AuthenticatedUsers() const {
  return machine_.IsNT() ? "NT AUTHORITY\\Authenticated Users" : "*";
}
std::string AccessLists::CurrentUser() const {
  const Profile& p = machine_.profile();
  if (!machine_.IsNT()) return p.userName;
  // On NT the user is qualified by the domain, or by the computer name when the profile has no
  // domain.
  return (p.domain.empty() ? p.computerName : p.domain) + "\\" + p.userName;
}

std::string AccessLists::LookupAccount(std::string_view name) const {
  const Profile& p = machine_.profile();
  const std::string n = base::Trim(name);
  if (n.empty()) return {};
  const std::string computer = p.computerName;
  struct Known { std::vector<std::string> names; std::string canonical; };
  const std::vector<Known> known = {
      {{"Everyone"}, Everyone()},
      {{"Authenticated Users", "NT AUTHORITY\\Authenticated Users"}, AuthenticatedUsers()},
      {{"SYSTEM", "NT AUTHORITY\\SYSTEM", "LocalSystem"}, "NT AUTHORITY\\SYSTEM"},
      {{"LOCAL SERVICE", "NT AUTHORITY\\LOCAL SERVICE"}, "NT AUTHORITY\\LOCAL SERVICE"},
      {{"NETWORK SERVICE", "NT AUTHORITY\\NETWORK SERVICE"}, "NT AUTHORITY\\NETWORK SERVICE"},
      {{"INTERACTIVE", "NT AUTHORITY\\INTERACTIVE"}, "NT AUTHORITY\\INTERACTIVE"},
      {{"NETWORK", "NT AUTHORITY\\NETWORK"}, "NT AUTHORITY\\NETWORK"},
      {{"CREATOR OWNER"}, "CREATOR OWNER"},
      {{"Administrators", "BUILTIN\\Administrators"}, "BUILTIN\\Administrators"},
      {{"Users", "BUILTIN\\Users"}, "BUILTIN\\Users"},
      {{"Guests", "BUILTIN\\Guests"}, "BUILTIN\\Guests"},
      {{"Power Users", "BUILTIN\\Power Users"}, "BUILTIN\\Power Users"},
      {{"IIS_IUSRS", "BUILTIN\\IIS_IUSRS"}, "BUILTIN\\IIS_IUSRS"},
      {{"IUSR", "NT AUTHORITY\\IUSR"}, "NT AUTHORITY\\IUSR"},
      {{"Administrator", computer + "\\Administrator"}, computer + "\\Administrator"},
      {{"Guest", computer + "\\Guest"}, computer + "\\Guest"},
      {{"IUSR_" + computer, computer + "\\IUSR_" + computer}, computer + "\\IUSR_" + computer},
      {{"IWAM_" + computer, computer + "\\IWAM_" + computer}, computer + "\\IWAM_" + computer},
      {{p.userName, computer + "\\" + p.userName, p.domain + "\\" + p.userName}, CurrentUser()},
  };
  // The first alias that matches wins, in table order and without regard to case. Empty aliases,
  // such as an empty user name, are skipped so that they never match.
  for (const Known& k : known)
    for (const std::string& alias : k.names)
      if (!alias.empty() && base::SameText(alias, n)) return k.canonical;
  return {};
}

std::string AccessLists::ResolveObject(SecurityKind kind, std::string_view name) const {
  const std::string n = base::Trim(name);
  // An object name is empty (not found) when it is blank or has a line break, since it becomes a
  // value name on one line of the state file.
  if (n.empty() || n.find_first_of("\r\n") != std::string::npos) return {};
  switch (kind) {
    case SecurityKind::kFile: {
      if (n.size() < 3 || n[1] != ':' || !IsDirectoryOrFile(machine_.ToHost(n))) return {};
      // The file or folder must exist on the host, and it is named in its Windows form without a
      // trailing slash.
      return WithoutTrailingSlash(machine_.ToWindows(n));
    }
    case SecurityKind::kShare: {
      auto s = Shares(machine_).Find(n);
      // The share's stored spelling is returned, so access lists are keyed the same way whatever
      // case the caller used.
      return s ? s->name : std::string();
    }
    case SecurityKind::kRegistryKey: {
      const std::string key = NormalizeSecurityKeyName(n);
      const std::size_t sep = key.find('\\');
      const std::string root = key.substr(0, sep), rest = sep == std::string::npos ? "" : key.substr(sep + 1);
      static const std::pair<const char*, RegRoot> kRoots[] = {
          {"MACHINE", RegRoot::LocalMachine}, {"USERS", RegRoot::Users}, {"CURRENT_USER", RegRoot::CurrentUser},
          {"CONFIG", RegRoot::CurrentConfig}, {"CLASSES_ROOT", RegRoot::ClassesRoot}};
      for (const auto& [word, r] : kRoots) {
        if (root != word) continue;
        // The default view is tried first and then the 64-bit view, so a key that exists only on
        // the 64-bit side of SOFTWARE is still found.
        for (unsigned view : {0u, kWow64_64Key})
          if (machine_.registry().KeyExists(r, rest, view)) return key;
      }
      return {};
    }
    case SecurityKind::kService:
    case SecurityKind::kPrinter: {
      if (n.find('\\') != std::string::npos && kind == SecurityKind::kService) return {};
      const std::string base = kind == SecurityKind::kService ? "SYSTEM\\CurrentControlSet\\Services\\"
                                                             : "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
      // A printer of this computer may be named with its server: \\HOST\name.
      std::string local = n;
      // For "\\HOST\Laser" the server "HOST" must be this computer, and the printer is then looked
      // up as "Laser".
      if (kind == SecurityKind::kPrinter && local.rfind("\\\\", 0) == 0) {
        const std::size_t sep = local.find('\\', 2);
        if (sep == std::string::npos || !Shares(machine_).IsLocalServer(local.substr(2, sep - 2))) return {};
        local = local.substr(sep + 1);
      }
      if (local.empty() || local.find('\\') != std::string::npos) return {};
      // Services and printers are looked up in the 64-bit view of HKLM, and the bare local name is
      // returned.
      return machine_.registry().KeyExists(RegRoot::LocalMachine, base + local, kWow64_64Key) ? local : std::string();
    }
  }
  return {};
}

std::vector<AccessEntry> AccessLists::Entries(SecurityKind kind, std::string_view resolvedName) const {
  std::vector<AccessEntry> out;
  AclFile(machine_).Read([&](const StateFile::Tree& t) {
    // The list is the value named by the resolved name under the kind's key; a missing value or an
    // unreadable file gives an empty list.
    if (const RegValue* v = t.Get(KindKey(kind), resolvedName)) out = ParseEntries(v->AsText());
  });
  return out;
}

bool AccessLists::SetEntries(SecurityKind kind, std::string_view resolvedName, const std::vector<AccessEntry>& entries) {
  std::string text;
  for (const AccessEntry& e : entries) text += e.Text();
  bool stored = true;
  const RegResult r = AclFile(machine_).Write([&](StateFile::Tree& t) {
    const RegValue* old = t.Get(KindKey(kind), resolvedName);
    // An empty list deletes the value and writes the file only when the value existed; it still
    // returns true when there was nothing to delete.
    if (entries.empty()) return t.DeleteValue(KindKey(kind), resolvedName);
    // Unchanged text means no write at all.
    if (old && old->AsText() == text) return false;
    // stored goes false when Set refuses the name, which makes SetEntries fail even though the
    // transaction succeeded.
    stored = t.Set(KindKey(kind), resolvedName, RegValue::String(text));
    return stored;
  });
  return r == kRegOk && stored;
}

bool AccessLists::Reset(SecurityKind kind, std::string_view resolvedName, bool withChildren) {
  // For "C:\Data" the prefix is "C:\DATA\", so with children "C:\Data\a.txt" is removed but
  // "C:\Database" is not.
  const std::string prefix = base::UpperCase(resolvedName) + "\\";
  return AclFile(machine_).Write([&](StateFile::Tree& t) {
    bool changed = t.DeleteValue(KindKey(kind), resolvedName);
    if (withChildren)
      for (const auto& [name, v] : t.Values(KindKey(kind))) {
        (void)v;
        if (base::UpperCase(name).rfind(prefix, 0) == 0) changed = t.DeleteValue(KindKey(kind), name) || changed;
      }
    // The result is true whenever the transaction succeeds, even when there was nothing to remove.
    return changed;
  }) == kRegOk;
}

}  // namespace machine
