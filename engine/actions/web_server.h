// Web-server sites: the commands that create, configure, control and delete
// sites and virtual folders of the machine's web server (platform/machine/
// sites.h keeps them; nothing on the host is served).
//
// Two administration paths do the same work, chosen per operation by the
// installed version (registry, InetStp): before version 7 the metabase
// path, an object model of paths, classes, Put and SetInfo; from version 7
// on the library path, one call per operation with the argument order of the
// administration library's exports.  Both leave the same state behind.
//
// Invariants:
//  1. Every operation catches its own failures: creations, deletions,
//     control and property writes fail silently, "Get IIS Property" answers
//     "!ERROR!", the list, index and anonymous user answer empty or 0.  Only
//     a number that is not an integer (site number, port, time-out, action)
//     ends the script, with the conversion error.
//  2. Results are returned whole, whatever their length.
//  3. Reading a default (the anonymous user) creates nothing.
//  4. A host in IISHOST other than this computer is never contacted: every
//     operation on it fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/script/commands.h"

namespace machine {
class Machine;
}

namespace engine {

// The family runner for "Get IIS Site List", "Get IIS Site Index",
// "Get IIS Property", "Set IIS Property", "Create IIS Site",
// "Create Virtual Folder", "Delete IIS Site", "Delete Virtual Folder",
// "Control IIS Site" and "IIS Anonymous User".
void RunWebServerCommand(CommandContext& c);

// What the administration paths are given (numbers already converted).
struct SiteSpec {
  std::string name;
  long long number = 0;  // 0: the next free number
  std::string ip, hostHeader;
  long long port = 80;
  std::optional<long long> sslPort;  // none: no secure binding
  long long timeout = 120;
  bool keepAlive = true, logging = true, enableAsp = false, enableExe = false, unlimited = true;
  bool libraryFlag = false;  // parameter 13: the library starts the new site at once
  long long maxConnections = 0;
  long long serverSize = 1;
};

struct FolderSpec {
  long long site = 0;
  std::string path;      // "a/b", empty: the site's root
  std::string physical;
  bool source = false, read = true, write = false, browsing = false, logVisits = true, indexed = false;
  int protection = 0;    // 0 none, 1 in process, 2 pooled, 3 isolated
  std::string pool;
  int execute = 0;       // 0 none, 1 scripts, 2 scripts and executables
  std::string aspNet;    // "0", "1", "2"
  bool defaultDocOn = true;
  std::string defaultDocs, footer;
  bool anonymous = true, integrated = true, basic = false;
  std::string mimeTypes;  // ".ext=type,.ext2=type2"
};

// One administration path.
class SiteAdmin {
 public:
  virtual ~SiteAdmin() = default;
  virtual std::string SiteList() = 0;
  virtual long long SiteIndex(const std::string& name) = 0;
  virtual long long NextFreeSite() = 0;
  virtual std::optional<std::string> GetProperty(bool siteLevel, long long site, const std::string& folder,
                                                 const std::string& property) = 0;
  virtual bool SetProperty(bool siteLevel, long long site, const std::string& folder, const std::string& property,
                           const std::string& value) = 0;
  virtual bool CreateSite(const SiteSpec& s) = 0;
  virtual bool CreateFolder(const FolderSpec& f) = 0;
  virtual bool DeleteSite(long long site) = 0;
  virtual bool DeleteFolder(long long site, const std::string& folder) = 0;
  virtual bool ControlSite(long long site, long long action) = 0;
  virtual std::string AnonymousUser() = 0;
  virtual const char* Name() const = 0;  // "metabase" or "library"
};

// The metabase path and the library path on a machine.
std::unique_ptr<SiteAdmin> MetabaseAdmin(const machine::Machine& m);
std::unique_ptr<SiteAdmin> LibraryAdmin(const machine::Machine& m);

// The ASP.NET registration tool's command line for a folder, or empty for
// version "0" (or anything else); for version "2":
//   "<Windows>\Microsoft.NET\Framework\v2.0.50727\aspnet_regiis.exe" -s "w3svc/<site>/Root/<path>"
std::string AspNetRegistration(const machine::Machine& m, const std::string& version, long long site,
                               const std::string& folder);

// "a\b/", "/a//b" -> "a/b".
std::string NormalizeFolderPath(const std::string& path);

}  // namespace engine
