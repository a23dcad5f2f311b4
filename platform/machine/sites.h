// The machine's web server: whether one is installed (the registry says so)
// and its configuration store, kept in the machine folder as
//
//   webserver/metabase.reg        REGEDIT4 text, root word "LM" (StateFile)
//   webserver/aspnet_regiis.log   one line per ASP.NET registration run
//
//   [LM\W3SVC]                    the web service: KeyType "IIsWebService",
//                                 AnonymousUserName and other defaults
//   [LM\W3SVC\<n>]                site number n: KeyType "IIsWebServer",
//                                 ServerComment, ServerBindings, ServerState ...
//   [LM\W3SVC\<n>\Root\a\b]       virtual folder "a/b" of site n (KeyType
//                                 "IIsWebVirtualDir"; "Root" is the site's root)
//   [LM\W3SVC\AppPools\<name>]    an application pool
//   [LM\W3SVC\Extensions]         web service extensions and files allowed
//
// Truths and numbers are dwords, texts strings; a property an object does not
// hold is inherited from the objects above it, else it has its default.
//
// Invariants:
//  1. Nothing here talks to a real web server or opens a port: the store is
//     the whole web server.
//  2. Every change is one transaction of the state file (exclusive lock,
//     re-read, atomic write): a crash leaves the old or the new store, and
//     two engine processes never lose each other's sites.
//  3. Without an installed web server (registry) every operation fails and
//     the store is neither created nor changed.
//  4. A missing store of an installed web server starts as a fresh one: the
//     web service with "Default Web Site" as site 1, started, on port 80.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/registry.h"

namespace machine {

class Machine;

// The installed web server's version (HKLM\SOFTWARE\Microsoft\InetStp,
// MajorVersion and MinorVersion); 0.0 when none is installed.
struct WebServerVersion {
  int major = 0;
  int minor = 0;
  bool Installed() const { return major > 0; }
  // major * 10 + minor, the number the engine compares.
  int Number() const { return major * 10 + minor; }
};
WebServerVersion InstalledWebServer(const Machine& m);

// Makes the registry say what the profile's WebServer key plays: "x.y"
// registers that version, "none" removes the registration, "" leaves the
// registry as it is.  Called whenever a machine folder is opened.
void SyncWebServerRegistration(const Machine& m);

// The anonymous user account a new site would get (what "IIS Anonymous
// User" and system check 59 answer): read from the web service's defaults,
// nothing is created.  Empty without a web server.
std::string WebServerAnonymousUser(const Machine& m);

// Site states (ServerState).
enum class SiteState : std::uint32_t { kStarting = 1, kStarted = 2, kStopping = 3, kStopped = 4, kPausing = 5, kPaused = 6, kContinuing = 7 };

// Object classes (KeyType values).
inline constexpr const char* kClassService = "IIsWebService";
inline constexpr const char* kClassSite = "IIsWebServer";
inline constexpr const char* kClassFolder = "IIsWebVirtualDir";
inline constexpr const char* kClassPools = "IIsApplicationPools";
inline constexpr const char* kClassPool = "IIsApplicationPool";

// What the store knows of a property.
struct PropertyInfo {
  enum Type { kText, kBool, kInt };
  const char* name;
  Type type;
  unsigned classes;  // kOnService | kOnSite | kOnFolder
  const char* def;   // default as text
  bool writable;
};
inline constexpr unsigned kOnService = 1, kOnSite = 2, kOnFolder = 4, kOnPool = 8;
const PropertyInfo* FindProperty(std::string_view name);

// The store of one machine.  Object paths are "/"-separated below the web
// service: "" the service, "3" site 3, "3/Root/app" a folder, "AppPools/x".
class WebServerStore {
 public:
  explicit WebServerStore(const Machine& m);

  bool Installed() const;
  WebServerVersion Version() const;
  std::string StatePath() const;

  // A transaction's view of the objects.
  class Objects {
   public:
    explicit Objects(StateFile::Tree& t) : t_(&t) {}
    // The object's class, empty when there is no object at the path.
    std::string ClassOf(std::string_view path) const;
    bool Exists(std::string_view path) const { return !ClassOf(path).empty(); }
    // Creates an object of the class (parents that are missing become plain
    // keys); false when the name cannot be stored.
    bool Create(std::string_view path, std::string_view cls);
    bool Delete(std::string_view path);
    // The property as text ("True"/"False", decimal, text): the object's
    // own, else inherited, else the default.  Nothing for an unknown
    // property, one the class does not have, or a missing object.
    std::optional<std::string> Get(std::string_view path, std::string_view property) const;
    // Converts and stores the value; false for an unknown or read-only
    // property, one the class does not have, a value that does not convert
    // (truths: TRUE/FALSE/-1/1/0, numbers: decimal integers) or a missing
    // object.  `force` also writes read-only properties (state changes).
    bool Put(std::string_view path, std::string_view property, std::string_view value, bool force = false);
    // Sites in number order: (number, ServerComment).
    std::vector<std::pair<long long, std::string>> Sites() const;
    // The lowest site number whose ServerComment equals the name exactly; 0: none.
    long long FindSite(std::string_view comment) const;
    // The first number from 1 up that names no site.
    long long NextFreeSite() const;
    StateFile::Tree& tree() { return *t_; }

   private:
    StateFile::Tree* t_;
  };

  // fn under the shared lock; false when no web server is installed or the
  // store cannot be read.
  bool Read(const std::function<void(const Objects&)>& fn) const;
  // fn -> true when it changed something, which is then written at once.
  // True when fn did and it was written; false when fn returned false, no
  // web server is installed or the store could not be written.
  bool Write(const std::function<bool(Objects&)>& fn);

  // Records a run of the ASP.NET registration tool (nothing is run).
  void RecordAspNetRegistration(std::string_view commandLine);
  std::vector<std::string> AspNetRegistrations() const;

  // Key path in the state file of an object path ("3/Root/a" -> "W3SVC\3\Root\a").
  static std::string KeyOf(std::string_view objectPath);

 private:
  bool EnsureFresh();
  const Machine& machine_;
  StateFile& file_;
};

}  // namespace machine
