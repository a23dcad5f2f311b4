// The two administration paths of web-server sites on fresh machine
// folders: the same operations leave the same store behind, and the edge
// cases of sites, folders, properties and control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/actions/web_server.h"
#include "platform/base/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/sites.h"

namespace fs = std::filesystem;
using engine::FolderSpec;
using engine::SiteAdmin;
using engine::SiteSpec;

namespace {

// A fresh temporary machine folder whose profile names the web-server version under test, with a
// Machine built over it. The destructor removes the whole folder.
struct Box {
  explicit Box(const std::string& webServer) {
    // mkdtemp rewrites the trailing XXXXXX of this writable array in place, so each Box gets its
    // own folder.
    char tmpl[] = "/tmp/websrv.XXXXXX";
    dir = mkdtemp(tmpl);
    // HOST1 is the computer name that versions before 7 append to the anonymous user, as in
    // IUSR_HOST1. The value "none" gives a machine without a web server.
    std::ofstream(dir / "profile.ini") << "[User]\nComputerName=HOST1\nUserName=ann\n[Software]\nWebServer=" << webServer
                                       << "\n";
    m = std::make_unique<machine::Machine>(dir.string());
  }
  ~Box() { fs::remove_all(dir); }
  // An unreadable or missing state file reads as "", so two boxes without a store still compare
  // equal.
  std::string State() { return base::ReadFileBytes(machine::WebServerStore(*m).StatePath()).value_or(""); }
  fs::path dir;
  std::unique_ptr<machine::Machine> m;
};

using Factory = std::function<std::unique_ptr<SiteAdmin>(const machine::Machine&)>;

// A run of every operation; returns what the reads answered.
std::vector<std::string> Scenario(SiteAdmin& a) {
  // One entry per step, in order, so comparing the vectors of two admins compares every answer
  // step by step.
  std::vector<std::string> seen;
  auto get = [&](bool siteLevel, long long site, const std::string& folder, const std::string& property) {
    // A failed read is recorded as "!ERROR!", the same text the Get IIS Property command stores.
    seen.push_back(property + "=" + a.GetProperty(siteLevel, site, folder, property).value_or("!ERROR!"));
  };
  SiteSpec s;
  // Quotes and non-ASCII letters must come back unchanged through ServerComment and SiteList.
  s.name = "Shop \"Ünïcode\" site";
  s.port = 8080;
  s.sslPort = 8443;
  s.hostHeader = "shop.local";
  s.timeout = 300;
  s.logging = false;
  s.enableAsp = true;
  // With unlimited off, MaxConnections is stored as the given 50 rather than 4294967295.
  s.unlimited = false;
  s.maxConnections = 50;
  seen.push_back("create " + std::to_string(a.CreateSite(s)));  // auto: site 2
  s.name = "Second";
  // An explicit number is used as given. Without sslPort, SecureBindings is written empty.
  s.number = 7;
  s.sslPort.reset();
  seen.push_back("create " + std::to_string(a.CreateSite(s)));
  s.port = 70000;  // not a port: nothing is made
  s.number = 8;
  // Port 70000 fails ValidPort before anything is written, so site 8 never exists and SiteList
  // shows only three names.
  seen.push_back("create " + std::to_string(a.CreateSite(s)));
  seen.push_back("list " + a.SiteList());
  // The name is matched exactly: "Second" finds 7, and "second" gives 0.
  seen.push_back("index " + std::to_string(a.SiteIndex("Second")) + " " + std::to_string(a.SiteIndex("second")));
  // Sites 1, 2 and 7 exist, so the lowest free number, 3, is answered, not 8.
  seen.push_back("next " + std::to_string(a.NextFreeSite()));

  FolderSpec f;
  f.site = 2;
  f.path = "app/sub dir";
  f.physical = "C:\\Inetpub\\Shop's files";
  f.write = true;
  // Protection 3 becomes AppIsolated "1" through kIsolation.
  f.protection = 3;
  f.pool = "Shop Pool";
  // Execute 2 sets both AccessScript and AccessExecute, since each tests execute > 0 and execute >
  // 1.
  f.execute = 2;
  f.defaultDocs = "index.aspx";
  f.footer = "C:\\footer.htm";
  f.basic = true;
  // Spaces around '=' and ',' are trimmed: this becomes
  // ".log,text/plain;.dat,application/octet-stream".
  f.mimeTypes = ".log=text/plain, .dat = application/octet-stream";
  seen.push_back("folder " + std::to_string(a.CreateFolder(f)));
  f.site = 99;
  // Site 99 does not exist, so no folder is made and 0 is recorded.
  seen.push_back("folder on missing site " + std::to_string(a.CreateFolder(f)));
  for (const char* p : {"ServerComment", "ServerBindings", "SecureBindings", "ConnectionTimeout", "LogType",
                        "MaxConnections", "ServerState", "NoSuchThing"})
    get(true, 2, "", p);
  for (const char* p : {"Path", "AccessWrite", "AccessScript", "AccessExecute", "AppPoolId", "AppIsolated", "AppRoot",
                        "DefaultDocFooter", "MimeMap", "AuthBasic", "ServerComment"})
    get(false, 2, "app\\sub dir", p);
  get(false, 2, "", "Path");   // the site's root folder
  get(false, 2, "nope", "Path");
  get(true, 9, "", "ServerComment");
  // Calls in sequence (the operands of + are not).
  auto twice = [&](const std::string& what, const std::function<bool()>& first, const std::function<bool()>& second) {
    // Both results are taken before either is printed, e.g. "10" for a first call that succeeded
    // and a second that failed.
    const bool one = first();
    const bool two = second();
    seen.push_back(what + " " + std::to_string(one) + std::to_string(two));
  };
  twice("set", [&] { return a.SetProperty(false, 2, "app/sub dir", "AccessWrite", "FALSE"); },
        [&] { return a.SetProperty(true, 2, "", "ServerState", "2"); });  // read-only
  // An unknown property fails. AuthBasic on the root folder (empty path, site level off) succeeds,
  // giving "01".
  twice("set", [&] { return a.SetProperty(true, 2, "", "Bogus", "1"); },
        [&] { return a.SetProperty(false, 2, "", "AuthBasic", "TRUE"); });
  get(false, 2, "app/sub dir", "AccessWrite");
  // Site level with an empty folder path reads the site, not its root folder.
  get(true, 2, "", "AuthBasic");
  get(false, 2, "", "AuthBasic");
  // From stopped (4): action 2 gives 6, 1 gives 4, 3 gives 2 (a continue only acts on 6), 9 and 0
  // keep 2, and 1 gives 4 again.
  for (long long action : {2, 1, 3, 9, 0, 1}) {
    a.ControlSite(2, action);
    get(true, 2, "", "ServerState");
  }
  // Site 42 does not exist, so 0 is recorded.
  seen.push_back("control missing " + std::to_string(a.ControlSite(42, 0)));
  // Version 7.5 answers IUSR with no computer name.
  seen.push_back("anonymous " + a.AnonymousUser());
  twice("delete folder", [&] { return a.DeleteFolder(2, "app"); },  // not a folder: only on the way
        [&] { return a.DeleteFolder(2, "app/sub dir/"); });
  // The folder is already gone and site 99 does not exist, so both fail: "00".
  twice("delete folder", [&] { return a.DeleteFolder(2, "app/sub dir"); }, [&] { return a.DeleteFolder(99, ""); });
  get(false, 2, "app/sub dir", "Path");
  // The second delete finds nothing of the site class, giving "10".
  twice("delete site", [&] { return a.DeleteSite(7); }, [&] { return a.DeleteSite(7); });
  seen.push_back("list " + a.SiteList());
  return seen;
}

// Each path runs the whole scenario on its own fresh box of the same version. The answers and the
// state files' bytes must both be equal.
TEST(WebServerPaths, MetabaseAndLibraryLeaveTheSameState) {
  Box metabase("7.5"), library("7.5");
  auto ma = engine::MetabaseAdmin(*metabase.m);
  auto la = engine::LibraryAdmin(*library.m);
  const std::vector<std::string> a = Scenario(*ma), b = Scenario(*la);
  EXPECT_EQ(a, b);
  EXPECT_EQ(metabase.State(), library.State());
  // What the reads answered, once.
  const std::vector<std::string> expected = {
      "create 1", "create 1", "create 0",
      "list Default Web Site$NEWLINE$Shop \"Ünïcode\" site$NEWLINE$Second",
      "index 7 0", "next 3",
      "folder 1", "folder on missing site 0",
      "ServerComment=Shop \"Ünïcode\" site", "ServerBindings=:8080:shop.local", "SecureBindings=:8443:shop.local",
      "ConnectionTimeout=300", "LogType=0", "MaxConnections=50", "ServerState=4", "NoSuchThing=!ERROR!",
      "Path=C:\\Inetpub\\Shop's files", "AccessWrite=True", "AccessScript=True", "AccessExecute=True",
      "AppPoolId=Shop Pool", "AppIsolated=1", "AppRoot=/LM/W3SVC/2/Root/app/sub dir", "DefaultDocFooter=C:\\footer.htm",
      "MimeMap=.log,text/plain;.dat,application/octet-stream", "AuthBasic=True", "ServerComment=!ERROR!",
      "Path=", "Path=!ERROR!", "ServerComment=!ERROR!",
      "set 10", "set 01", "AccessWrite=False", "AuthBasic=False", "AuthBasic=True",
      "ServerState=6", "ServerState=4", "ServerState=2", "ServerState=2", "ServerState=2", "ServerState=4",
      "control missing 0", "anonymous IUSR",
      "delete folder 01", "delete folder 00", "Path=!ERROR!",
      "delete site 10", "list Default Web Site$NEWLINE$Shop \"Ünïcode\" site",
  };
  // The size is asserted first so that the loop never indexes past either vector.
  ASSERT_EQ(a.size(), expected.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], expected[i]) << "step " << i;
}

// With "none" every read answers empty, 0 or nullopt, and no webserver folder appears in the box.
TEST(WebServerPaths, WithoutAWebServerEveryOperationFails) {
  Box none("none");
  for (const auto& admin : {engine::MetabaseAdmin(*none.m), engine::LibraryAdmin(*none.m)}) {
    SCOPED_TRACE(admin->Name());
    SiteSpec s;
    s.name = "x";
    EXPECT_FALSE(admin->CreateSite(s));
    EXPECT_EQ(admin->SiteList(), "");
    EXPECT_EQ(admin->SiteIndex("Default Web Site"), 0);
    EXPECT_FALSE(admin->GetProperty(true, 1, "", "ServerComment"));
    EXPECT_EQ(admin->AnonymousUser(), "");
  }
  EXPECT_FALSE(fs::exists(none.dir / "webserver"));
}

// Both paths share one box, so the second admin starts with the first admin's sites 2 and 3.
TEST(WebServerPaths, AutoNumberAfterSitesOneAndTwoIsThree) {
  for (const char* version : {"6.0", "7.5"}) {
    Box b(version);
    for (const Factory& make : {Factory(engine::MetabaseAdmin), Factory(engine::LibraryAdmin)}) {
      auto a = make(*b.m);
      SCOPED_TRACE(std::string(version) + " " + a->Name());
      // This clears the "Auto" site of the previous admin so that 3 is free again. On the first
      // pass it simply fails.
      a->DeleteSite(3);
      SiteSpec s;
      s.name = "Two";
      s.number = 2;
      ASSERT_TRUE(a->CreateSite(s));
      s.name = "Auto";
      s.number = 0;
      ASSERT_TRUE(a->CreateSite(s));
      EXPECT_EQ(a->SiteIndex("Auto"), 3);
      // An unknown name answers 0.
      EXPECT_EQ(a->SiteIndex("Nobody"), 0);
    }
  }
}

// Versions 5.1 and 6.0 append the profile's computer name; 7.5 does not. The state file must be
// byte-for-byte unchanged by these reads.
TEST(WebServerPaths, TheAnonymousUserIsReadWithoutCreatingAnything) {
  struct Case { const char* version; const char* user; };
  for (const Case& c : {Case{"5.1", "IUSR_HOST1"}, Case{"6.0", "IUSR_HOST1"}, Case{"7.5", "IUSR"}}) {
    Box b(c.version);
    for (const Factory& make : {Factory(engine::MetabaseAdmin), Factory(engine::LibraryAdmin)}) {
      auto a = make(*b.m);
      const std::string before = b.State();
      EXPECT_EQ(a->AnonymousUser(), c.user) << c.version;
      // A fresh box holds only site 1, so 2 is the next free number.
      EXPECT_EQ(a->NextFreeSite(), 2);
      EXPECT_EQ(b.State(), before) << "reading the default changed the store";
    }
  }
}

// "2" and "1" pick their framework folders, and any other version gives "". An empty folder ends
// the metabase path at "Root".
TEST(WebServerPaths, AspNetRegistrationLine) {
  Box b("6.0");
  EXPECT_EQ(engine::AspNetRegistration(*b.m, "2", 4, "app/x"),
            "\"C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\aspnet_regiis.exe\" -s \"w3svc/4/Root/app/x\"");
  EXPECT_EQ(engine::AspNetRegistration(*b.m, "1", 1, ""),
            "\"C:\\Windows\\Microsoft.NET\\Framework\\v1.1.4322\\aspnet_regiis.exe\" -s \"w3svc/1/Root\"");
  EXPECT_EQ(engine::AspNetRegistration(*b.m, "0", 1, "app"), "");
  // Backslashes become slashes, and empty segments (leading, doubled or trailing) are dropped.
  EXPECT_EQ(engine::NormalizeFolderPath("\\a//b\\c/"), "a/b/c");
}

TEST(WebServerPaths, AThousandSitesListAndIndexWhole) {
  Box b("7.5");
  machine::WebServerStore store(*b.m);
  const std::string longName(300, 'n');
  // The sites are written straight into the store in one transaction, bypassing both admins.
  ASSERT_TRUE(store.Write([&](machine::WebServerStore::Objects& o) {
    for (int n = 2; n <= 1000; ++n) {
      o.Create(std::to_string(n), machine::kClassSite);
      o.Put(std::to_string(n), "ServerComment", longName + std::to_string(n));
    }
    return true;
  }));
  for (const Factory& make : {Factory(engine::MetabaseAdmin), Factory(engine::LibraryAdmin)}) {
    auto a = make(*b.m);
    const std::string list = a->SiteList();
    // 1,000 names of about 300 characters: far beyond a 102,400-byte buffer.
    EXPECT_GT(list.size(), 300000u);
    // The last entry is 300 'n's plus "1000", 304 characters in all, so nothing at the end was cut
    // off.
    EXPECT_EQ(list.substr(list.size() - 304), longName + "1000");
    EXPECT_EQ(a->SiteIndex(longName + "999"), 999);
    // Sites 1 to 1000 are all taken, so the next free number is 1001.
    EXPECT_EQ(a->NextFreeSite(), 1001);
  }
}

}  // namespace

namespace {

// Two writers making "auto" sites at once never take over each other's site.
TEST(WebServerPaths, AutoNumbersOfConcurrentWritersStayApart) {
  // Both paths run in turn on one box, each with two threads that hold their own admin.
  Box b("6.0");
  for (const Factory& make : {Factory(engine::MetabaseAdmin), Factory(engine::LibraryAdmin)}) {
    auto work = [&](const std::string& tag) {
      auto a = make(*b.m);
      for (int i = 0; i < 15; ++i) {
        SiteSpec s;
        s.name = tag + std::to_string(i);
        EXPECT_TRUE(a->CreateSite(s));
      }
    };
    // The tags come from Name(), e.g. "metabase-a" and "library-b".
    std::thread one(work, std::string(make(*b.m)->Name()) + "-a"), two(work, std::string(make(*b.m)->Name()) + "-b");
    one.join();
    two.join();
  }
  // A trailing "$" ends the last name too, so searching for "tag1$" cannot match "tag10".
  const std::string list = engine::LibraryAdmin(*b.m)->SiteList() + "$";
  for (const char* tag : {"metabase-a", "metabase-b", "library-a", "library-b"})
    for (int i = 0; i < 15; ++i)
      EXPECT_NE(list.find(std::string(tag) + std::to_string(i) + "$"), std::string::npos) << tag << i;
  // Site 1 plus 4 × 15 new sites with no gaps leaves 62 as the lowest free number.
  EXPECT_EQ(engine::LibraryAdmin(*b.m)->NextFreeSite(), 62);
}

}  // namespace

namespace {

// A store edited by hand into something that does not parse is read as far
// as it goes and never rewritten: creations fail, nothing is lost.
TEST(WebServerPaths, AHandDamagedStoreIsReadButNeverRewritten) {
  Box b("6.0");
  const std::string path = machine::WebServerStore(*b.m).StatePath();
  std::string text = b.State();
  // A fifth site section ends in a dword value that does not parse.
  text += "[LM\\W3SVC\\5]\r\n\"KeyType\"=\"IIsWebServer\"\r\n\"ServerComment\"=\"Five\"\r\n\"Broken\"=dword:xyz\r\n";
  // Binary mode keeps the \r\n line ends byte for byte.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  for (const Factory& make : {Factory(engine::MetabaseAdmin), Factory(engine::LibraryAdmin)}) {
    auto a = make(*b.m);
    SCOPED_TRACE(a->Name());
    // Site 5 is still listed, because the store is read up to the damaged value.
    EXPECT_EQ(a->SiteList(), "Default Web Site$NEWLINE$Five");
    SiteSpec s;
    s.name = "New";
    EXPECT_FALSE(a->CreateSite(s));
    EXPECT_FALSE(a->SetProperty(true, 5, "", "ServerComment", "Changed"));
    EXPECT_FALSE(a->DeleteSite(5));
    // After every failed change, the file must equal the damaged text exactly.
    EXPECT_EQ(b.State(), text);
  }
}

}  // namespace
