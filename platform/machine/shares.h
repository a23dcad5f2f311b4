// Network shares and access lists of the machine, kept in the machine
// folder as state files (StateFile: REGEDIT4 text, one transaction per
// change, written atomically under the file's lock):
//
//   security/shares.reg   [LanmanServer\Shares\<name>]  "Path", "Remark",
//                         "MaxUses" (dword, ffffffff: no limit), "Type"
//   security/acl.reg      [Security\<kind>]  one value per object: its
//                         name = the object's name, its text = the entries
//                         in order, each "(A;<flags>;<mask>;;;<account>)"
//                         (flags: OICI inherited by files and folders,
//                         OIIO inherit-only for objects, empty: none)
//
// Kinds: File, Service, Printer, RegistryKey, Share.
//
// Invariants:
//  1. Nothing on the host is shared, opened up or changed in its
//     permissions; no other computer is contacted (a share on another
//     server fails at once).
//  2. Only objects that exist on the machine get access lists (a file or
//     folder through the drive mapping, a share of this machine, a registry
//     key, a service or printer registered under HKLM\SYSTEM); only
//     accounts the machine knows are entered.
//  3. Names that could not stand in the state file (line breaks) or that
//     Windows forbids (share names) are refused, so the files always parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class Machine;

enum class ShareResult { kOk, kInvalidName, kDuplicate, kMissingFolder, kNotFound, kOtherServer, kIoFailed };

struct ShareInfo {
  std::string name;
  std::string path;    // Windows form
  std::string remark;
};

class Shares {
 public:
  explicit Shares(const Machine& m);
  // server: empty, ".", "localhost" or this computer's name (with or without
  // a leading "\\"); any other server fails with kOtherServer.
  ShareResult Create(std::string_view name, std::string_view folder, std::string_view remark,
                     std::string_view server = {});
  ShareResult Delete(std::string_view name, std::string_view server = {});
  std::optional<ShareInfo> Find(std::string_view name) const;
  std::vector<ShareInfo> List() const;  // in the order of their upper-case names
  std::string StatePath() const;
  // True when the server names this computer.
  bool IsLocalServer(std::string_view server) const;

 private:
  const Machine& machine_;
};

// Object kinds, numbered as the security component numbers them.
enum class SecurityKind { kFile = 1, kService = 2, kPrinter = 3, kRegistryKey = 4, kShare = 5 };

struct AccessEntry {
  std::string account;    // canonical name
  std::uint32_t mask = 0;
  std::string flags;      // "OICI", "OIIO" or ""
  bool operator==(const AccessEntry& o) const = default;
  std::string Text() const;  // "(A;OICI;0x1f01ff;;;Everyone)"
};

// A registry key name in the form the security functions expect: a leading
// "HKEY_" removed, the root word made MACHINE, USERS, CURRENT_USER, CONFIG or
// CLASSES_ROOT from its usual spellings, any other root word upper-cased.
std::string NormalizeSecurityKeyName(std::string_view name);

class AccessLists {
 public:
  explicit AccessLists(const Machine& m);

  // Accounts: the canonical name of an account the machine knows, empty when
  // it knows none of that name.  Everyone and Authenticated Users are "*" on
  // a Windows 9x profile.
  std::string LookupAccount(std::string_view name) const;
  std::string Everyone() const;
  std::string AuthenticatedUsers() const;
  std::string CurrentUser() const;

  // The object's name as its list is stored under, empty when the machine
  // has no such object.
  std::string ResolveObject(SecurityKind kind, std::string_view name) const;
  std::vector<AccessEntry> Entries(SecurityKind kind, std::string_view resolvedName) const;
  // Replaces the object's list (one application); false when not written.
  bool SetEntries(SecurityKind kind, std::string_view resolvedName, const std::vector<AccessEntry>& entries);
  // Removes the object's list; `withChildren` also those of the objects
  // below it (files in a folder, subkeys of a key).
  bool Reset(SecurityKind kind, std::string_view resolvedName, bool withChildren);
  std::string StatePath() const;

 private:
  const Machine& machine_;
};

}  // namespace machine
