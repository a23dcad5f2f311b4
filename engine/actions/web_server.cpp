/*
 * Carries out the web-server script commands against a machine's web-server store through one of
 * two SiteAdmin implementations. Metabase opens objects by path and class and queues Puts until
 * SetInfo writes them in one store transaction, so one operation may span several transactions.
 * Library does each operation as a single Read or Write transaction. Both use the same path
 * helpers, port and pool checks and MimeMap merge, so the same calls leave the same store.
 * RunWebServerCommand reads the command's parameters, ends the script on a bad integer, and picks
 * the implementation through AdminFor; when IISHOST names another computer, reads answer empty, 0
 * or "!ERROR!" and changes are skipped.
 */
#include "engine/actions/web_server.h"

#include <functional>
#include <utility>

#include "engine/script/errors.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/sites.h"

namespace engine {

namespace {

using machine::WebServerStore;
using Objects = machine::WebServerStore::Objects;

// Site objects are named by their decimal number, e.g. site 2 is object "2".
std::string SitePath(long long site) { return std::to_string(site); }

// The metabase path of a folder below its site: "Root" or "Root/a/b".
std::string FolderMetabasePath(const std::string& folder) {
  // For example, "\\app//x\\" normalises to "app/x" and gives "Root/app/x". An empty path, or one
  // of separators only, gives "Root".
  const std::string f = NormalizeFolderPath(folder);
  return f.empty() ? "Root" : "Root/" + f;
}

// Surrounding blanks are trimmed before base::IsTrueText judges the text.
bool Truth(const std::string& s) { return base::IsTrueText(base::Trim(s)); }
const char* TruthText(bool b) { return b ? "TRUE" : "FALSE"; }

// "n|text" -> (n, text); n defaults to 0.
std::pair<int, std::string> NumberAndText(const std::string& s) {
  // Without a bar, substr(0, npos) takes the whole text as the number. "3|Shop Pool" gives (3,
  // "Shop Pool"), "2" gives (2, ""), and "x|y" gives (0, "y").
  const std::size_t bar = s.find('|');
  const std::string head = s.substr(0, bar);
  const long long n = base::StrToIntDef(base::Trim(head), 0);
  return {static_cast<int>(n), bar == std::string::npos ? std::string() : s.substr(bar + 1)};
}

// What both paths do to a new or existing site, given its objects.
bool ValidPort(long long p) { return p >= 1 && p <= 65535; }

std::string Bindings(const std::string& ip, long long port, const std::string& host) {
  // For example, an empty ip, port 8080 and host "shop.local" give ":8080:shop.local".
  return ip + ":" + std::to_string(port) + ":" + host;
}

std::string MimeMapOf(const std::string& list, const std::string& existing) {
  // The new entries are appended to the stored map, joined by ';'. Items that are blank or hold no
  // '=' are skipped, and an extension already present is appended again.
  std::string out = existing;
  for (const std::string& item : base::Split(list, ',')) {
    const std::string t = base::Trim(item);
    if (t.empty()) continue;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string entry = base::Trim(t.substr(0, eq)) + "," + base::Trim(t.substr(eq + 1));
    out += (out.empty() ? "" : ";") + entry;
  }
  return out;
}

bool ValidPoolName(const std::string& p) {
  // The name becomes the segment in "AppPools/<name>", so it must be non-blank and hold no slash,
  // backslash, CR or LF.
  return !base::Trim(p).empty() && p.find_first_of("/\\\r\n") == std::string::npos;
}

// --- the metabase path: objects by path and class, Put, SetInfo -------------------

// An object of the metabase opened or created by path.  Puts wait until
// SetInfo, which writes the object (and creates it, when new) in one
// transaction; a Put that does not convert fails the whole SetInfo.
class AdsObject {
 public:
  // Here created means SetInfo must create the object and fails if the path already exists.
  AdsObject(WebServerStore& store, std::string path, std::string cls, bool created)
      : store_(&store), path_(std::move(path)), cls_(std::move(cls)), created_(created) {}
  const std::string& path() const { return path_; }
  // A Put only queues the pair; Get and other readers see nothing until SetInfo succeeds.
  void Put(const std::string& property, const std::string& value) { pending_.emplace_back(property, value); }
  // Get reads what the store holds, not the queued Puts.
  std::optional<std::string> Get(const std::string& property) const {
    std::optional<std::string> v;
    store_->Read([&](const Objects& o) { v = o.Get(path_, property); });
    return v;
  }
  bool SetInfo() {
    bool ok = true;
    const bool written = store_->Write([&](Objects& o) {
      // A new object that another process made meanwhile is not taken
      // over, an opened one that was deleted meanwhile is not made again.
      if (created_) ok = !o.Exists(path_) && o.Create(path_, cls_);
      else if (!base::SameText(o.ClassOf(path_), cls_)) ok = false;
      // The queued Puts are applied in order. The first that fails turns ok false, so the lambda
      // returns false and the transaction writes nothing.
      for (const auto& [p, v] : pending_)
        if (ok) ok = o.Put(path_, p, v);
      return ok;
    });
    // On failure the queued Puts and the created flag are kept as they were.
    if (!written || !ok) return false;
    // Once written, the object exists: clearing the queue stops a later SetInfo from applying
    // these Puts again, and clearing created makes it an opened object.
    pending_.clear();
    created_ = false;
    return true;
  }

 private:
  // This points into the owning admin's store, so an AdsObject must not outlive that admin.
  WebServerStore* store_;
  std::string path_, cls_;
  bool created_;
  std::vector<std::pair<std::string, std::string>> pending_;
};

// Every step checks the class of the object it touches. SetInfo, Delete and Force each run their
// own store transaction.
class Metabase : public SiteAdmin {
 public:
  // machine_ is kept only for AnonymousUser.
  explicit Metabase(const machine::Machine& m) : machine_(m), store_(m) {}
  const char* Name() const override { return "metabase"; }

  // An object is opened only when it exists with exactly this class (compared with SameText). A
  // failed read also gives nullopt.
  std::optional<AdsObject> GetObject(const std::string& path, const char* cls) {
    bool found = false;
    if (!store_.Read([&](const Objects& o) { found = base::SameText(o.ClassOf(path), cls); })) return std::nullopt;
    if (!found) return std::nullopt;
    return AdsObject(store_, path, cls, false);
  }
  // This opens an existing object of the class. Otherwise, when a web server is installed, it
  // returns a new object that is not written until SetInfo. A path held by another class fails at
  // SetInfo, because that path already exists.
  std::optional<AdsObject> OpenOrCreate(const std::string& path, const char* cls) {
    if (auto o = GetObject(path, cls)) return o;
    if (!store_.Installed()) return std::nullopt;
    return AdsObject(store_, path, cls, true);
  }
  // Nothing is deleted unless the class matches, all within one write.
  bool Delete(const std::string& path, const char* cls) {
    return store_.Write([&](Objects& o) { return base::SameText(o.ClassOf(path), cls) && o.Delete(path); });
  }

  // The site comments are joined with "$NEWLINE$" in the order Sites() gives them. A failed read
  // gives "".
  std::string SiteList() override {
    std::string out;
    store_.Read([&](const Objects& o) {
      bool first = true;
      for (const auto& [n, comment] : o.Sites()) {
        (void)n;
        out += (first ? "" : "$NEWLINE$") + comment;
        first = false;
      }
    });
    return out;
  }
  // The answer is 0 when no site has the name or the read fails.
  long long SiteIndex(const std::string& name) override {
    long long found = 0;
    store_.Read([&](const Objects& o) { found = o.FindSite(name); });
    return found;
  }
  // A failed read gives 0, which CreateSite treats as failure.
  long long NextFreeSite() override {
    long long n = 0;
    if (!store_.Read([&](const Objects& o) { n = o.NextFreeSite(); })) return 0;
    return n;
  }
  // The site must exist even for folder reads. Site level reads the site object and ignores the
  // folder. Otherwise an empty folder reads the site's Root.
  std::optional<std::string> GetProperty(bool siteLevel, long long site, const std::string& folder,
                                         const std::string& property) override {
    auto s = GetObject(SitePath(site), machine::kClassSite);
    if (!s) return std::nullopt;
    if (siteLevel) return s->Get(property);
    auto f = GetObject(SitePath(site) + "/" + FolderMetabasePath(folder), machine::kClassFolder);
    return f ? f->Get(property) : std::nullopt;
  }
  // One Put then SetInfo: a property the store refuses, such as ServerState or an unknown name,
  // makes the whole call false.
  bool SetProperty(bool siteLevel, long long site, const std::string& folder, const std::string& property,
                   const std::string& value) override {
    auto s = GetObject(SitePath(site), machine::kClassSite);
    if (!s) return false;
    std::optional<AdsObject> target =
        siteLevel ? s : GetObject(SitePath(site) + "/" + FolderMetabasePath(folder), machine::kClassFolder);
    if (!target) return false;
    target->Put(property, value);
    return target->SetInfo();
  }
  bool CreateSite(const SiteSpec& wanted) override {
    // The ports are checked before anything is read or written. An absent sslPort means no secure
    // binding.
    if (!ValidPort(wanted.port) || (wanted.sslPort && !ValidPort(*wanted.sslPort))) return false;
    // "auto": the next free number; taken again when another process made a
    // site of that number before this one was written.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // For "auto", the number is read outside the write transaction, so another writer can take
      // it first.
      const long long number = wanted.number > 0 ? wanted.number : NextFreeSite();
      if (number <= 0) return false;
      // A given number opens its site or makes it; a free number found
      // for "auto" must still be free when the new site is written.
      auto site = wanted.number > 0 ? OpenOrCreate(SitePath(number), machine::kClassSite)
                                  : std::optional<AdsObject>(AdsObject(store_, SitePath(number), machine::kClassSite, true));
      // This fails when nothing is installed or the given number is held by another class.
      if (!site) return false;
      // WriteSite answers its SetInfo. A new "auto" object fails there when the number was taken
      // meanwhile, and the loop then reads a fresh free number, up to 5 times.
      if (WriteSite(*site, wanted)) {
        // The site's root folder, so that folders can be made below it.
        if (auto root = OpenOrCreate(SitePath(number) + "/Root", machine::kClassFolder)) root->SetInfo();
        return true;
      }
      // A given number is never retried under another number.
      if (wanted.number > 0) return false;
    }
    return false;
  }
  // The site's properties, in the order the metabase path sets them.
  bool WriteSite(AdsObject& site, const SiteSpec& wanted) {
    site.Put("ServerComment", wanted.name);
    site.Put("ServerBindings", Bindings(wanted.ip, wanted.port, wanted.hostHeader));
    // Without sslPort an empty SecureBindings is written, replacing any earlier binding.
    site.Put("SecureBindings", wanted.sslPort ? Bindings(wanted.ip, *wanted.sslPort, wanted.hostHeader) : "");
    site.Put("ConnectionTimeout", std::to_string(wanted.timeout));
    site.Put("AllowKeepAlive", TruthText(wanted.keepAlive));
    // With logging off only LogType "0" is written, and an existing DontLog stays.
    if (wanted.logging) {
      site.Put("LogType", "1");
      site.Put("DontLog", "FALSE");
    } else {
      site.Put("LogType", "0");
    }
    // The extensions are written in their own transaction before the site's SetInfo, so they stay
    // enabled even if that SetInfo fails.
    if (wanted.enableAsp || wanted.enableExe) EnableExtensions(wanted.enableAsp, wanted.enableExe);
    // Unlimited stores 4294967295, the largest unsigned 32-bit value.
    site.Put("MaxConnections", wanted.unlimited ? "4294967295" : std::to_string(wanted.maxConnections));
    site.Put("ServerSize", std::to_string(wanted.serverSize));
    return site.SetInfo();
  }
  // The web service's extension list; versions before 6 have none (the
  // calls fail and are ignored).
  void EnableExtensions(bool asp, bool exe) {
    // The version comes from the store. Below 6, nothing is written.
    if (store_.Version().major < 6) return;
    store_.Write([&](Objects& o) {
      // Extensions live in the store's tree under W3SVC\Extensions, not as properties of the site.
      if (asp) o.tree().Set("W3SVC\\Extensions", "ASP", machine::RegValue::DWord(1));
      if (exe) o.tree().Set("W3SVC\\Extensions", "*.exe", machine::RegValue::DWord(1));
      return true;
    });
  }
  // The site must exist. The folder is opened or made, and every property is queued for one
  // SetInfo.
  bool CreateFolder(const FolderSpec& f) override {
    if (!GetObject(SitePath(f.site), machine::kClassSite)) return false;
    const std::string path = SitePath(f.site) + "/" + FolderMetabasePath(f.path);
    auto dir = OpenOrCreate(path, machine::kClassFolder);
    if (!dir) return false;
    dir->Put("Path", f.physical);
    dir->Put("AccessSource", TruthText(f.source));
    dir->Put("AccessRead", TruthText(f.read));
    dir->Put("AccessWrite", TruthText(f.write));
    dir->Put("EnableDirBrowsing", TruthText(f.browsing));
    dir->Put("DontLog", TruthText(!f.logVisits));
    dir->Put("ContentIndexed", TruthText(f.indexed));
    // An invalid pool name is dropped without failing. A missing pool is made in its own SetInfo
    // first, and if that fails the folder is still made, only without AppPoolId.
    std::string pool = f.pool;
    if (!pool.empty()) {
      const std::string poolPath = "AppPools/" + pool;
      if (!ValidPoolName(pool)) {
        pool.clear();
      } else if (!GetObject(poolPath, machine::kClassPool)) {
        auto p = OpenOrCreate(poolPath, machine::kClassPool);
        if (!p || !p->SetInfo()) pool.clear();
      }
      if (!pool.empty()) dir->Put("AppPoolId", pool);
    }
    // A protection outside 1 to 3 writes no application properties.
    if (f.protection >= 1 && f.protection <= 3) {
      // AppCreate2: 0 in process, 2 pooled, 1 isolated.
      static const char* kIsolation[] = {"", "0", "2", "1"};
      // For example, site 2 and "app/sub dir" give "/LM/W3SVC/2/Root/app/sub dir".
      dir->Put("AppRoot", "/LM/W3SVC/" + path);
      dir->Put("AppIsolated", kIsolation[f.protection]);
      // The friendly name takes f.pool as given, not the checked pool.
      dir->Put("AppFriendlyName", f.pool);
    }
    // Execute 0 allows nothing, 1 allows scripts, and 2 or more also allows executables.
    dir->Put("AccessScript", TruthText(f.execute > 0));
    dir->Put("AccessExecute", TruthText(f.execute > 1));
    dir->Put("EnableDefaultDoc", TruthText(f.defaultDocOn));
    dir->Put("DefaultDoc", f.defaultDocs);
    dir->Put("EnableDocFooter", TruthText(!f.footer.empty()));
    if (!f.footer.empty()) dir->Put("DefaultDocFooter", f.footer);
    dir->Put("AuthAnonymous", TruthText(f.anonymous));
    dir->Put("AuthNTLM", TruthText(f.integrated));
    dir->Put("AuthBasic", TruthText(f.basic));
    // For a new folder, a failed SetInfo means no folder is made.
    if (!dir->SetInfo()) return false;
    // The map is merged after the folder is written, by reading the stored value. The second
    // SetInfo's result does not change the answer.
    if (!base::Trim(f.mimeTypes).empty()) {
      auto current = dir->Get("MimeMap");
      dir->Put("MimeMap", MimeMapOf(f.mimeTypes, current.value_or("")));
      dir->SetInfo();
    }
    return true;
  }
  bool DeleteSite(long long site) override { return Delete(SitePath(site), machine::kClassSite); }
  // An empty folder deletes the Root folder. "app" fails when only "app/sub dir" exists, because
  // "Root/app" is no folder object.
  bool DeleteFolder(long long site, const std::string& folder) override {
    if (!GetObject(SitePath(site), machine::kClassSite)) return false;
    return Delete(SitePath(site) + "/" + FolderMetabasePath(folder), machine::kClassFolder);
  }
  // A site without ServerState fails, and an unparsable state counts as stopped (4). Action 1
  // stops. Any other action starts first, then 2 pauses and 3 continues. Each change is forced in
  // its own transaction. The answer is true even when nothing changed; for example, state 4 with
  // action 2 goes to 2 and then to 6.
  bool ControlSite(long long site, long long action) override {
    auto s = GetObject(SitePath(site), machine::kClassSite);
    if (!s) return false;
    auto status = s->Get("ServerState");
    if (!status) return false;
    long long state = base::StrToIntDef(*status, 4);
    auto call = [&](int verb) {  // 0 Start, 1 Stop, 2 Pause, 3 Continue
      long long next = state;
      switch (verb) {
        case 0: next = 2; break;
        case 1: next = 4; break;
        // Pausing acts only on a started site (2), and continuing only on a paused one (6).
        case 2: if (state == 2) next = 6; break;
        case 3: if (state == 6) next = 2; break;
      }
      if (next == state) return;
      // If a forced write fails, state keeps the old value, so the next verb is judged from the
      // state actually stored.
      if (Force(SitePath(site), next)) state = next;
    };
    if (action == 1) {
      call(1);
    } else {
      call(0);
      if (action == 2) call(2);
      if (action == 3) call(3);
    }
    return true;
  }
  // The extra true argument lets this write ServerState, which a plain Put refuses, as SetProperty
  // shows.
  bool Force(const std::string& path, long long state) {
    return store_.Write([&](Objects& o) {
      return base::SameText(o.ClassOf(path), machine::kClassSite) && o.Put(path, "ServerState", std::to_string(state), true);
    });
  }
  // The name comes from the machine helper, not from the store; the test on versions 5.1, 6.0 and
  // 7.5 expects Library's store read to give the same answer.
  std::string AnonymousUser() override { return machine::WebServerAnonymousUser(machine_); }

 private:
  const machine::Machine& machine_;
  WebServerStore store_;
};

// --- the library path: one call per operation ------------------------------------

// The administration library's exports, with the argument order they have,
// each one transaction of the store.  Texts come back whole (no caller
// buffer to overflow).
class Library : public SiteAdmin {
 public:
  // Unlike Metabase, this keeps no Machine; AnonymousUser reads the store.
  explicit Library(const machine::Machine& m) : store_(m) {}
  const char* Name() const override { return "library"; }

  std::string SiteList() override { return GetIISSiteList(); }
  long long SiteIndex(const std::string& name) override {
    long long index = 0;
    GetIISSiteIndex(name, index);
    return index;
  }
  long long NextFreeSite() override {
    long long n = 0;
    GetIISUniqueAccountID(n);
    return n;
  }
  std::optional<std::string> GetProperty(bool siteLevel, long long site, const std::string& folder,
                                         const std::string& property) override {
    std::string value;
    // Site level passes an empty folder, so ObjectPath names the site itself. Otherwise an empty
    // folder becomes "Root".
    if (!GetIISProperty(site, siteLevel ? std::string() : FolderMetabasePath(folder), property, value)) return std::nullopt;
    return value;
  }
  bool SetProperty(bool siteLevel, long long site, const std::string& folder, const std::string& property,
                   const std::string& value) override {
    return SetIISProperty(site, siteLevel ? std::string() : FolderMetabasePath(folder), property, value);
  }
  // An absent sslPort is passed as 0, which CreateIISSite takes as no secure binding. libraryFlag
  // arrives as startNow.
  bool CreateSite(const SiteSpec& s) override {
    // "auto" is passed on as text: the library takes the next free number
    // in the same transaction that makes the site.
    return CreateIISSite(s.name, s.number > 0 ? std::to_string(s.number) : "auto", s.ip, s.hostHeader, s.port, s.sslPort.value_or(0), s.timeout,
                         s.keepAlive, s.logging, s.enableAsp, s.enableExe, s.unlimited, s.libraryFlag,
                         s.maxConnections, s.serverSize);
  }
  bool CreateFolder(const FolderSpec& f) override { return CreateIISSiteFolder(f); }
  bool DeleteSite(long long site) override { return DeleteIISSite(site); }
  bool DeleteFolder(long long site, const std::string& folder) override {
    return DeleteIISSiteFolder(site, FolderMetabasePath(folder));
  }
  // A missing site, or a ServerState that does not parse, gives -1 and false before any write.
  // After that, the answer is false when the action leaves the state unchanged, such as start on a
  // started site.
  bool ControlSite(long long site, long long action) override {
    long long state = -1;
    GetIISSiteState(site, state);
    if (state < 0) return false;
    return ControlIISSite(site, action);
  }
  std::string AnonymousUser() override { return GetIISAnonUser(); }

 private:
  // Exports.
  std::string GetIISSiteList() {
    std::string out;
    store_.Read([&](const Objects& o) {
      bool first = true;
      for (const auto& [n, comment] : o.Sites()) {
        (void)n;
        out += (first ? "" : "$NEWLINE$") + comment;
        first = false;
      }
    });
    return out;
  }
  void GetIISSiteIndex(const std::string& name, long long& index) {
    // Resetting first makes a failed read answer 0.
    index = 0;
    store_.Read([&](const Objects& o) { index = o.FindSite(name); });
  }
  void GetIISUniqueAccountID(long long& n) {
    n = 0;
    store_.Read([&](const Objects& o) { n = o.NextFreeSite(); });
  }
  // folder: empty for the site itself, else its metabase path.
  static std::string ObjectPath(long long site, const std::string& folder) {
    // For example, site 2 with "Root/app" gives "2/Root/app", and an empty folder gives "2".
    return folder.empty() ? SitePath(site) : SitePath(site) + "/" + folder;
  }
  // value is set only when found; on failure it keeps what the caller passed.
  bool GetIISProperty(long long site, const std::string& folder, const std::string& property, std::string& value) {
    bool ok = false;
    store_.Read([&](const Objects& o) {
      // This return leaves only the lambda, so ok stays false.
      if (!base::SameText(o.ClassOf(SitePath(site)), machine::kClassSite)) return;
      auto v = o.Get(ObjectPath(site, folder), property);
      if (v) value = *v, ok = true;
    });
    return ok;
  }
  // The site check and the Put share one transaction, so a missing site or a refused Put writes
  // nothing.
  bool SetIISProperty(long long site, const std::string& folder, const std::string& property, const std::string& value) {
    return store_.Write([&](Objects& o) {
      return base::SameText(o.ClassOf(SitePath(site)), machine::kClassSite) &&
             o.Put(ObjectPath(site, folder), property, value);
    });
  }
  // The number text "auto" parses as 0 and takes the next free number inside the same write that
  // makes the site, so concurrent writers cannot pick the same one. An existing site of the given
  // number is rewritten property by property.
  bool CreateIISSite(const std::string& name, const std::string& number, const std::string& ip, const std::string& host,
                     long long port, long long sslPort, long long timeout, bool keepAlive, bool logging, bool asp,
                     bool exe, bool unlimited, bool startNow, long long maxConnections, long long serverSize) {
    const long long given = base::StrToIntDef(number, 0);
    if (!ValidPort(port) || (sslPort != 0 && !ValidPort(sslPort))) return false;
    const int major = store_.Version().major;
    return store_.Write([&](Objects& o) {
      const long long n = given > 0 ? given : o.NextFreeSite();
      const std::string path = SitePath(n);
      if (!o.Exists(path) && !o.Create(path, machine::kClassSite)) return false;
      // This catches a path that already exists under another class.
      if (!base::SameText(o.ClassOf(path), machine::kClassSite)) return false;
      // && stops at the first Put the store refuses, and returning false then discards the whole
      // transaction.
      bool ok = o.Put(path, "ServerComment", name) && o.Put(path, "ServerBindings", Bindings(ip, port, host)) &&
                o.Put(path, "SecureBindings", sslPort ? Bindings(ip, sslPort, host) : "") &&
                o.Put(path, "ConnectionTimeout", std::to_string(timeout)) &&
                o.Put(path, "AllowKeepAlive", TruthText(keepAlive)) && o.Put(path, "LogType", logging ? "1" : "0") &&
                (!logging || o.Put(path, "DontLog", "FALSE")) &&
                o.Put(path, "MaxConnections", unlimited ? "4294967295" : std::to_string(maxConnections)) &&
                o.Put(path, "ServerSize", std::to_string(serverSize));
      if (!ok) return false;  // nothing of the transaction is written
      // Unlike Metabase, the extensions are written in the site's own transaction, so they are
      // dropped when that transaction fails.
      if (major >= 6) {
        if (asp) o.tree().Set("W3SVC\\Extensions", "ASP", machine::RegValue::DWord(1));
        if (exe) o.tree().Set("W3SVC\\Extensions", "*.exe", machine::RegValue::DWord(1));
      }
      // A Root folder that cannot be made does not fail the site.
      if (!o.Exists(path + "/Root")) o.Create(path + "/Root", machine::kClassFolder);
      // The forced Put starts the site (2) in the same write.
      if (startNow) o.Put(path, "ServerState", "2", true);
      return true;
    });
  }
  // Checking the site, making the folder, making the pool and writing every property all happen in
  // one write.
  bool CreateIISSiteFolder(const FolderSpec& f) {
    return store_.Write([&](Objects& o) {
      const std::string site = SitePath(f.site);
      if (!base::SameText(o.ClassOf(site), machine::kClassSite)) return false;
      const std::string metabase = FolderMetabasePath(f.path);
      const std::string path = site + "/" + metabase;
      if (!o.Exists(path) && !o.Create(path, machine::kClassFolder)) return false;
      if (!base::SameText(o.ClassOf(path), machine::kClassFolder)) return false;
      bool ok = o.Put(path, "Path", f.physical) && o.Put(path, "AccessSource", TruthText(f.source)) &&
                o.Put(path, "AccessRead", TruthText(f.read)) && o.Put(path, "AccessWrite", TruthText(f.write)) &&
                o.Put(path, "EnableDirBrowsing", TruthText(f.browsing)) &&
                o.Put(path, "DontLog", TruthText(!f.logVisits)) && o.Put(path, "ContentIndexed", TruthText(f.indexed));
      // An invalid or empty pool name is dropped without failing.
      std::string pool = ValidPoolName(f.pool) ? f.pool : std::string();
      if (ok && !pool.empty()) {
        const std::string poolPath = "AppPools/" + pool;
        // The AppPools container is made when missing, before any pool below it.
        if (!o.Exists("AppPools")) o.Create("AppPools", machine::kClassPools);
        if (!o.Exists(poolPath) && !o.Create(poolPath, machine::kClassPool)) pool.clear();
        if (!pool.empty()) ok = o.Put(path, "AppPoolId", pool);
      }
      if (ok && f.protection >= 1 && f.protection <= 3) {
        static const char* kIsolation[] = {"", "0", "2", "1"};
        ok = o.Put(path, "AppRoot", "/LM/W3SVC/" + path) && o.Put(path, "AppIsolated", kIsolation[f.protection]) &&
             o.Put(path, "AppFriendlyName", f.pool);
      }
      ok = ok && o.Put(path, "AccessScript", TruthText(f.execute > 0)) &&
           o.Put(path, "AccessExecute", TruthText(f.execute > 1)) &&
           o.Put(path, "EnableDefaultDoc", TruthText(f.defaultDocOn)) && o.Put(path, "DefaultDoc", f.defaultDocs) &&
           o.Put(path, "EnableDocFooter", TruthText(!f.footer.empty())) &&
           (f.footer.empty() || o.Put(path, "DefaultDocFooter", f.footer)) &&
           o.Put(path, "AuthAnonymous", TruthText(f.anonymous)) && o.Put(path, "AuthNTLM", TruthText(f.integrated)) &&
           o.Put(path, "AuthBasic", TruthText(f.basic));
      // Reading the stored map in the same transaction keeps the entries already there.
      if (ok && !base::Trim(f.mimeTypes).empty())
        ok = o.Put(path, "MimeMap", MimeMapOf(f.mimeTypes, o.Get(path, "MimeMap").value_or("")));
      return ok;
    });
  }
  bool DeleteIISSiteFolder(long long site, const std::string& folder) {
    return store_.Write([&](Objects& o) {
      // The folder arrives as a metabase path ("Root..."), so this always names an object below
      // the site.
      const std::string path = ObjectPath(site, folder);
      return base::SameText(o.ClassOf(SitePath(site)), machine::kClassSite) &&
             base::SameText(o.ClassOf(path), machine::kClassFolder) && o.Delete(path);
    });
  }
  bool DeleteIISSite(long long site) {
    return store_.Write([&](Objects& o) {
      return base::SameText(o.ClassOf(SitePath(site)), machine::kClassSite) && o.Delete(SitePath(site));
    });
  }
  // A missing ServerState counts as stopped (4). Action 2 goes straight to 6 from any state, 3 and
  // anything not 1 go to 2, and 1 goes to 4. If the target equals the current state, nothing is
  // written and the answer is false.
  bool ControlIISSite(long long site, long long action) {
    return store_.Write([&](Objects& o) {
      const std::string path = SitePath(site);
      if (!base::SameText(o.ClassOf(path), machine::kClassSite)) return false;
      const long long state = base::StrToIntDef(o.Get(path, "ServerState").value_or("4"), 4);
      long long next = 2;  // start, and any other action
      if (action == 1) next = 4;
      if (action == 2) next = 6;           // started, then paused
      if (action == 3) next = 2;           // started, then continued
      return next != state && o.Put(path, "ServerState", std::to_string(next), true);
    });
  }
  void GetIISSiteState(long long site, long long& state) {
    // -1 marks a missing site, a missing ServerState or one that does not parse.
    state = -1;
    store_.Read([&](const Objects& o) {
      if (base::SameText(o.ClassOf(SitePath(site)), machine::kClassSite))
        state = base::StrToIntDef(o.Get(SitePath(site), "ServerState").value_or("-1"), -1);
    });
  }
  std::string GetIISAnonUser() {
    std::string user;
    // AnonymousUserName is read from the root object "". If it is absent or the read fails, the
    // answer is "".
    store_.Read([&](const Objects& o) { user = o.Get("", "AnonymousUserName").value_or(""); });
    return user;
  }

  WebServerStore store_;
};

// --- the commands -------------------------------------------------------------------

// Expanded (and translated) text with doubled backslashes made single.
std::string Text(CommandContext& c, int n, bool translated = false) {
  // The text is translated or only expanded. Doubled backslashes are then made single, keeping a
  // leading UNC pair: "\\\\srv\\\\share" becomes "\\srv\share".
  std::string t = translated ? c.Translated(n, n) : c.Expanded(n);
  const bool unc = t.size() >= 2 && t[0] == '\\' && t[1] == '\\';
  std::string out = base::ReplaceAll(t, "\\\\", "\\");
  if (unc) out.insert(out.begin(), '\\');
  return out;
}

// A number the command needs: not an integer ends the script.
long long Integer(const std::string& text) {
  // Anything that does not parse or falls outside the signed 32-bit range throws kNotInteger with
  // the text.
  auto v = base::ParseInt(text);
  if (!v || *v < -2147483648LL || *v > 2147483647LL) throw ScriptError(ErrorId::kNotInteger, text);
  return *v;
}

void Result(CommandContext& c, int n, const std::string& value) {
  // Parameter n names the result variable. A blank name stores nothing.
  const std::string var = Variables::StripReference(base::Trim(c.Param(n)));
  if (!var.empty()) c.SetResult(var, value);
}

bool LocalHost(const machine::Machine& m, const std::string& host) {
  std::string h = base::Trim(host);
  while (!h.empty() && (h[0] == '\\' || h[0] == '/')) h.erase(0, 1);
  return h.empty() || h == "." || base::SameText(h, "localhost") || h == "127.0.0.1" ||
         base::SameText(h, m.profile().computerName);
}

// The path for this operation: the library from version 7 on, once it could
// be written to the support folder; the metabase path otherwise.
std::unique_ptr<SiteAdmin> AdminFor(CommandContext& c, const machine::Machine& m) {
  const machine::WebServerVersion v = machine::InstalledWebServer(m);
  if (v.Number() > 69) {
    // The support folder is joined as given, with no separator added.
    const std::string dll = c.session.supportFolder.empty() ? std::string() : c.session.supportFolder + "ahadmin_wrapper.dll";
    const std::string host = dll.empty() ? std::string() : m.ToHost(dll);
    // The library is chosen only when its file exists or can be written. The file holds only
    // marker text.
    if (!host.empty() && (base::FileExists(host) ||
                          base::WriteFileAtomic(host, "web-server administration library: built into this engine\r\n")))
      return LibraryAdmin(m);
  }
  return MetabaseAdmin(m);
}

}  // namespace

// Backslashes become slashes and empty segments are dropped. Other segments, "." and ".."
// included, are kept.
std::string NormalizeFolderPath(const std::string& path) {
  std::string out;
  for (const std::string& part : base::Split(base::ReplaceAll(path, "\\", "/"), '/'))
    if (!part.empty()) out += (out.empty() ? "" : "/") + part;
  return out;
}

std::unique_ptr<SiteAdmin> MetabaseAdmin(const machine::Machine& m) { return std::make_unique<Metabase>(m); }
std::unique_ptr<SiteAdmin> LibraryAdmin(const machine::Machine& m) { return std::make_unique<Library>(m); }

// Only a trimmed "1" or "2" names a framework. For example, "2", site 4 and "app/x" give
// "...\v2.0.50727\aspnet_regiis.exe" -s "w3svc/4/Root/app/x".
std::string AspNetRegistration(const machine::Machine& m, const std::string& version, long long site,
                               const std::string& folder) {
  const std::string t = base::Trim(version);
  const char* dir = t == "1" ? "v1.1.4322" : t == "2" ? "v2.0.50727" : nullptr;
  if (!dir) return {};
  std::string windows = m.EnvironmentVariable("SystemRoot");
  // An empty SystemRoot falls back to C:\Windows. The next line adds the backslash that the path
  // below relies on.
  if (windows.empty()) windows = "C:\\Windows";
  if (windows.back() != '\\') windows += '\\';
  return "\"" + windows + "Microsoft.NET\\Framework\\" + dir + "\\aspnet_regiis.exe\" -s \"w3svc/" + std::to_string(site) +
         "/" + FolderMetabasePath(folder) + "\"";
}

// The command is dispatched by name, and a name not listed throws kNotBuilt. Parameter numbers are
// the command's own, starting at 1.
void RunWebServerCommand(CommandContext& c) {
  const std::string& n = c.name;
  const machine::Machine& m = machine::Machine::Current();
  // Every command reads IISHOST afresh; another computer is never contacted.
  const bool local = LocalHost(m, c.vars.Get("IISHOST"));

  if (n == "Get IIS Site List") {
    Result(c, 1, local ? AdminFor(c, m)->SiteList() : "");
    return;
  }
  if (n == "Get IIS Site Index") {
    const std::string name = c.Translated(1, 1);
    Result(c, 2, std::to_string(local ? AdminFor(c, m)->SiteIndex(name) : 0));
    return;
  }
  if (n == "Get IIS Property" || n == "Set IIS Property") {
    const bool siteLevel = Truth(c.Expanded(1));
    // Integer runs before the local check, so a bad site number ends the script even for another
    // computer.
    const long long site = Integer(c.Expanded(3));
    const std::string folder = Text(c, 4), property = base::Trim(Text(c, 5));
    if (n == "Get IIS Property") {
      std::optional<std::string> v;
      if (local) v = AdminFor(c, m)->GetProperty(siteLevel, site, folder, property);
      // "!ERROR!" is also stored when the host is not local.
      Result(c, 6, v.value_or("!ERROR!"));
    } else if (local) {
      // The result of SetProperty is not stored anywhere.
      AdminFor(c, m)->SetProperty(siteLevel, site, folder, property, Text(c, 6));
    }
    return;
  }
  if (n == "Create IIS Site") {
    SiteSpec s;
    s.name = Text(c, 1, true);
    const std::string number = base::Trim(c.Expanded(2));
    auto parsed = base::ParseInt(number);
    // A number that is missing, not positive or above the 32-bit limit becomes 0, meaning the next
    // free number.
    s.number = parsed && *parsed > 0 && *parsed <= 2147483647LL ? *parsed : 0;  // not a number: the next free one
    s.ip = base::Trim(Text(c, 3));
    s.hostHeader = base::Trim(Text(c, 4));
    // A port outside 1 to 65535 passes Integer, but CreateSite then refuses it.
    s.port = Integer(base::Trim(c.Expanded(5)));
    const std::string ssl = base::Trim(c.Expanded(6));
    if (!ssl.empty()) s.sslPort = Integer(ssl);  // empty: a site without a secure binding
    s.timeout = Integer(base::Trim(c.Expanded(7)));
    s.keepAlive = Truth(c.Expanded(8));
    s.logging = Truth(c.Expanded(9));
    s.enableAsp = Truth(c.Expanded(10));
    s.enableExe = Truth(c.Expanded(11));
    s.unlimited = Truth(c.Expanded(12));
    s.libraryFlag = Truth(c.Expanded(13));
    // Only the numbers named above end the script; a maximum that is not
    // a number leaves the connections unlimited.
    if (auto max = base::ParseInt(base::Trim(c.Expanded(14))); !s.unlimited && max && *max >= 0 && *max <= 4294967295LL)
      s.maxConnections = *max;
    else
      s.unlimited = true;
    // A server size that does not parse becomes 1.
    s.serverSize = base::StrToIntDef(base::Trim(c.Expanded(15)), 1);
    if (local) AdminFor(c, m)->CreateSite(s);
    return;
  }
  if (n == "Create Virtual Folder") {
    FolderSpec f;
    // The path is normalised here, so the ASP.NET registration below uses the same path as the
    // folder.
    f.path = NormalizeFolderPath(Text(c, 1, true));
    f.physical = Text(c, 2);
    f.source = Truth(c.Expanded(3));
    f.read = Truth(c.Expanded(4));
    f.write = Truth(c.Expanded(5));
    f.browsing = Truth(c.Expanded(6));
    f.logVisits = Truth(c.Expanded(7));
    f.indexed = Truth(c.Expanded(8));
    // Parameter 9 has the form "protection|pool", e.g. "3|Shop Pool".
    std::tie(f.protection, f.pool) = NumberAndText(Text(c, 9));
    // Parameter 10 has the form "execute|ASP.NET version", e.g. "2|2".
    auto [execute, aspNet] = NumberAndText(Text(c, 10));
    f.execute = execute;
    f.aspNet = base::Trim(aspNet);
    f.defaultDocOn = Truth(c.Expanded(11));
    f.defaultDocs = Text(c, 12, true);
    f.footer = Text(c, 13, true);
    f.anonymous = Truth(c.Expanded(14));
    f.integrated = Truth(c.Expanded(15));
    f.basic = Truth(c.Expanded(16));
    f.mimeTypes = Text(c, 17);
    f.site = Integer(base::Trim(c.Expanded(18)));
    // The registration is recorded only after the folder has been made.
    if (!local || !AdminFor(c, m)->CreateFolder(f)) return;
    // The ASP.NET registration tool is recorded, never run on the host.
    const std::string run = AspNetRegistration(m, f.aspNet, f.site, f.path);
    if (!run.empty()) machine::WebServerStore(m).RecordAspNetRegistration(run);
    return;
  }
  if (n == "Delete IIS Site") {
    const long long site = Integer(base::Trim(c.Expanded(1)));
    if (local) AdminFor(c, m)->DeleteSite(site);
    return;
  }
  if (n == "Delete Virtual Folder") {
    const long long site = Integer(base::Trim(c.Expanded(1)));
    const std::string folder = Text(c, 2);
    if (local) AdminFor(c, m)->DeleteFolder(site, folder);
    return;
  }
  if (n == "Control IIS Site") {
    const long long site = Integer(base::Trim(c.Expanded(1)));
    const long long action = Integer(base::Trim(c.Expanded(2)));
    if (local) AdminFor(c, m)->ControlSite(site, action);
    return;
  }
  if (n == "IIS Anonymous User") {
    Result(c, 1, local ? AdminFor(c, m)->AnonymousUser() : "");
    return;
  }
  // Every known command has returned above.
  throw ScriptError(ErrorId::kNotBuilt, n);
}

}  // namespace engine
