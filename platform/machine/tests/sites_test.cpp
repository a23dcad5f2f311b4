// The web server's store, shares and access lists: state files beside the
// registry, on fresh machine folders that play web-server versions.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/shares.h"
#include "platform/machine/sites.h"
#include "platform/machine/tests/test_util.h"

using namespace machine;
using machine_test::ReadText;
using machine_test::TempDir;
using machine_test::WriteText;

namespace {

// A machine folder whose profile plays the given web server ("" leaves it out).
struct Box {
  // The extra text is appended before any [Software] header, so it lands in the [User] section;
  // with an empty webServer no WebServer line is written at all.
  explicit Box(const std::string& webServer, const std::string& extra = "") {
    std::string profile = "[User]\nComputerName=HOST1\nUserName=ann\nDomain=HOST1\n" + extra;
    if (!webServer.empty()) profile += "[Software]\nWebServer=" + webServer + "\n";
    WriteText(dir / "profile.ini", profile);
    m = std::make_unique<Machine>(dir.path());
  }
  // dir is declared before m, so it is built first and destroyed last: the Machine is gone before
  // its folder is removed.
  TempDir dir{"sites"};
  std::unique_ptr<Machine> m;
};

TEST(WebServerRegistration, ProfilePlaysTheVersionThroughTheRegistry) {
  struct Case { const char* profile; int major, minor; };
  // "none", the empty string and unreadable text all give version 0.0, and then the store must not
  // count as installed.
  for (const Case& c : {Case{"5.1", 5, 1}, Case{"6.0", 6, 0}, Case{"7.5", 7, 5}, Case{"none", 0, 0}, Case{"", 0, 0},
                        Case{"junk", 0, 0}}) {
    SCOPED_TRACE(c.profile);
    Box b(c.profile);
    const WebServerVersion v = InstalledWebServer(*b.m);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    // In these cases the store is installed exactly when the major version is above zero.
    EXPECT_EQ(WebServerStore(*b.m).Installed(), c.major > 0);
  }
  // "none" takes a registration away again; "" leaves the registry alone.
  Box b("7.5");
  Profile p = b.m->profile();
  p.webServer = "";
  b.m->SetProfile(p);
  // Number() folds major and minor into one value, 75 for 7.5; the empty webServer left the 7.5
  // registration in place.
  EXPECT_EQ(InstalledWebServer(*b.m).Number(), 75);
  p.webServer = "none";
  b.m->SetProfile(p);
  EXPECT_FALSE(InstalledWebServer(*b.m).Installed());
}

TEST(WebServerStore, WithoutAWebServerNothingIsCreated) {
  Box b("none");
  WebServerStore s(*b.m);
  // With no web server both Read and Write return false; the anonymous user name is empty as well.
  EXPECT_FALSE(s.Read([](const WebServerStore::Objects&) {}));
  EXPECT_FALSE(s.Write([](WebServerStore::Objects& o) { return o.Create("5", kClassSite); }));
  EXPECT_EQ(WebServerAnonymousUser(*b.m), "");
  // StatePath still names a file, but no file may appear there.
  EXPECT_FALSE(std::filesystem::exists(s.StatePath()));
}

TEST(WebServerStore, FreshStoreHasTheDefaultSiteAndAReadableLayout) {
  for (const char* version : {"6.0", "7.5"}) {
    SCOPED_TRACE(version);
    Box b(version);
    WebServerStore s(*b.m);
    std::vector<std::pair<long long, std::string>> sites;
    std::string anon, state;
    ASSERT_TRUE(s.Read([&](const WebServerStore::Objects& o) {
      sites = o.Sites();
      // value_or("?") turns a missing property into a value that fails the comparison visibly; the
      // empty path reads a property of the store's top level.
      anon = o.Get("", "AnonymousUserName").value_or("?");
      state = o.Get("1", "ServerState").value_or("?");
    }));
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].second, "Default Web Site");
    EXPECT_EQ(state, "2");
    // The anonymous account depends on the version: IUSR for 7.5, IUSR_ plus the computer name
    // HOST1 for 6.0.
    EXPECT_EQ(anon, std::string(version) == "7.5" ? "IUSR" : "IUSR_HOST1");
    EXPECT_EQ(WebServerAnonymousUser(*b.m), anon);
    const std::string text = ReadText(s.StatePath());
    // The state file is REGEDIT-style text with CR LF line ends: site 1 sits under the key
    // LM\W3SVC\1 and its root folder under LM\W3SVC\1\Root.
    EXPECT_NE(text.find("[LM\\W3SVC\\1]\r\n\"KeyType\"=\"IIsWebServer\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ServerComment\"=\"Default Web Site\""), std::string::npos);
    EXPECT_NE(text.find("[LM\\W3SVC\\1\\Root]"), std::string::npos);
  }
}

TEST(WebServerStore, PropertiesConvertInheritAndRefuse) {
  Box b("6.0");
  WebServerStore s(*b.m);
  ASSERT_TRUE(s.Write([](WebServerStore::Objects& o) {
    // The new folder under site 1 and AccessWrite set on the site are what the inheritance cases
    // below read.
    return o.Create("1/Root/app", kClassFolder) && o.Put("1", "AccessWrite", "TRUE");
  }));
  // A case with a value first tries Put and checks its answer, then always reads back; a null read
  // means Get must find no value.
  struct Case { const char* path; const char* property; const char* value; bool putOk; const char* read; };
  // Numbers are trimmed, booleans accept -1 and false and read back as True or False, -1 into
  // MaxConnections reads back as 4294967295 (2^32 - 1), and a refused Put leaves the value before
  // it in place.
  const Case cases[] = {
      {"1", "ServerComment", "Name with \"quotes\", blanks and ÄÖÜ ✓", true, "Name with \"quotes\", blanks and ÄÖÜ ✓"},
      {"1", "ServerComment", "two\r\nlines", true, "two\r\nlines"},
      {"1", "ConnectionTimeout", " 300 ", true, "300"},
      {"1", "ConnectionTimeout", "12abc", false, "300"},  // the value before stays
      {"1", "AllowKeepAlive", "-1", true, "True"},
      {"1", "AllowKeepAlive", "false", true, "False"},
      {"1", "AllowKeepAlive", "maybe", false, "False"},
      {"1", "MaxConnections", "-1", true, "4294967295"},
      {"1", "ServerState", "6", false, "2"},           // read-only: only control changes it
      {"1", "NoSuchProperty", "x", false, nullptr},
      {"1", "Path", "C:\\x", false, nullptr},          // a folder's property, not a site's
      {"1/Root/app", "ServerComment", "x", false, nullptr},
      {"1/Root/app", "AccessWrite", nullptr, false, "True"},  // inherited from the site
      {"1/Root/app", "DefaultDoc", nullptr, false, "Default.htm,Default.asp,index.htm"},
      {"1/Root/app", "Path", nullptr, false, ""},      // own property, not inherited
      {"9", "ServerComment", "x", false, nullptr},     // no such site
      {"1/Root/none", "Path", "x", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.property);
    if (c.value) {
      bool ok = false;
      // ok takes Put's answer inside the transaction; Write's own result is not checked because a
      // refused Put is an expected case here.
      s.Write([&](WebServerStore::Objects& o) { return ok = o.Put(c.path, c.property, c.value); });
      EXPECT_EQ(ok, c.putOk);
    }
    std::optional<std::string> v;
    s.Read([&](const WebServerStore::Objects& o) { v = o.Get(c.path, c.property); });
    if (c.read) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, c.read);
    } else {
      EXPECT_FALSE(v.has_value());
    }
  }
}

TEST(WebServerStore, SitesInNumberOrderAndTheNextFreeNumber) {
  Box b("7.5");
  WebServerStore s(*b.m);
  s.Write([](WebServerStore::Objects& o) {
    // Sites are created out of order; "007" is created too but carries a leading zero.
    for (const char* n : {"10", "2", "3"}) o.Create(n, kClassSite);
    o.Create("007", kClassSite);  // not a site number
    return true;
  });
  std::vector<long long> numbers;
  long long next = 0;
  s.Read([&](const WebServerStore::Objects& o) {
    for (const auto& site : o.Sites()) numbers.push_back(site.first);
    next = o.NextFreeSite();
  });
  // Numbers are ordered as numbers, so 10 follows 3 instead of coming before 2, and "007" is not
  // listed.
  EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 3, 10}));
  // NextFreeSite gives the lowest unused number, the gap at 4, not one past the highest.
  EXPECT_EQ(next, 4);
}

TEST(StateFile, OneTransactionPerChangeAndAMalformedFileIsLeftAlone) {
  TempDir dir("statefile");
  const std::string path = dir / "state/x.reg";
  // Both objects name one file, so each can only learn of the other's changes through that file.
  StateFile a(path, "ROOT"), other(path, "ROOT");  // two writers, as two processes would be
  ASSERT_EQ(a.Write([](StateFile::Tree& t) { return t.Set("K\\one", "v", RegValue::String("1")); }), kRegOk);
  ASSERT_EQ(other.Write([](StateFile::Tree& t) { return t.Set("K\\two", "v", RegValue::String("2")); }), kRegOk);
  ASSERT_EQ(a.Write([](StateFile::Tree& t) { return t.Set("K\\three", "v", RegValue::DWord(3)); }), kRegOk);
  std::vector<std::string> keys;
  other.Read([&](const StateFile::Tree& t) { keys = t.SubKeys("K"); });
  // a's third write came after other's write, yet "two" survives, so a Write takes in the file's
  // current content rather than what a saw before; sub keys come back sorted by name.
  EXPECT_EQ(keys, (std::vector<std::string>{"one", "three", "two"}));
  // Names that cannot stand on one line are refused, the file stays whole.
  bool refused = false;
  a.Write([&](StateFile::Tree& t) {
    // A newline in a key name or a CR in a value name makes CreateKey and Set fail; the lambda
    // returns false so nothing is kept.
    refused = !t.CreateKey("K\\bad\nname") && !t.Set("K", "bad\rname", RegValue::String("x"));
    return false;
  });
  EXPECT_TRUE(refused);
  // A file edited into something that does not parse is never rewritten.
  WriteText(path, "REGEDIT4\r\n\r\n[ROOT\\K]\r\n\"v\"=dword:zz\r\n");
  const std::string before = ReadText(path);
  // Write reports kRegBadHive, and the file keeps its bytes instead of being replaced by a parsed
  // copy.
  EXPECT_EQ(a.Write([](StateFile::Tree& t) { return t.Set("K", "w", RegValue::String("x")); }), kRegBadHive);
  EXPECT_EQ(ReadText(path), before);
}

TEST(Shares, CreateRefuseAndDelete) {
  Box b("");
  Shares shares(*b.m);
  // The folder must exist before a share can point at it; its name carries non-ASCII characters.
  b.m->ForceFolder("C:\\Data\\Ünï code");
  struct Case { const char* name; const char* folder; const char* server; ShareResult result; };
  // A trailing backslash is accepted; a relative path counts as a missing folder; a slash or an
  // empty name is invalid; a server name matches the computer name without case, "." means this
  // machine, and blanks and $ are allowed in a share name.
  const Case cases[] = {
      {"Data", "C:\\Data\\Ünï code\\", "", ShareResult::kOk},
      {"DATA", "C:\\Data", "", ShareResult::kDuplicate},       // names compare without case
      {"Missing", "C:\\No\\Such", "", ShareResult::kMissingFolder},
      {"Relative", "Data", "", ShareResult::kMissingFolder},
      {"Bad/Name", "C:\\Data", "", ShareResult::kInvalidName},
      {"", "C:\\Data", "", ShareResult::kInvalidName},
      {"Far", "C:\\Data", "\\\\OTHERPC", ShareResult::kOtherServer},
      {"Here", "C:\\Data", "\\\\host1", ShareResult::kOk},
      {"Blank name$", "C:\\Data", ".", ShareResult::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shares.Create(c.name, c.folder, "remark \"quoted\"", c.server), c.result);
  }
  auto data = shares.Find("data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->name, "Data");
  EXPECT_EQ(data->path, "C:\\Data\\Ünï code");
  EXPECT_EQ(data->remark, "remark \"quoted\"");
  // Three Creates succeeded: Data, Here and "Blank name$".
  EXPECT_EQ(shares.List().size(), 3u);
  // The state file key keeps the case the share was created with, not the case it was looked up
  // with.
  EXPECT_NE(ReadText(shares.StatePath()).find("[LanmanServer\\Shares\\Data]"), std::string::npos);
  EXPECT_EQ(shares.Delete("Missing"), ShareResult::kNotFound);
  // A delete aimed at another server is refused although the share exists, and the share stays.
  EXPECT_EQ(shares.Delete("data", "\\\\OTHERPC"), ShareResult::kOtherServer);
  EXPECT_EQ(shares.Delete("data"), ShareResult::kOk);
  EXPECT_FALSE(shares.Find("Data"));
  EXPECT_EQ(shares.List().size(), 2u);
}

TEST(AccessLists, RegistryKeyNamesAreNormalised) {
  struct Case { const char* in; const char* out; };
  // Short forms, long names and lower case all map to the same upper-case root names; an unknown
  // root is upper-cased and kept.
  for (const Case& c : {Case{"HKLM\\SOFTWARE\\Ferrix", "MACHINE\\SOFTWARE\\Ferrix"},
                        Case{"HKEY_LOCAL_MACHINE\\SOFTWARE", "MACHINE\\SOFTWARE"},
                        Case{"hkey_machine\\x", "MACHINE\\x"}, Case{"HKU\\.DEFAULT", "USERS\\.DEFAULT"},
                        Case{"HKEY_CURRENT_USER\\Software", "CURRENT_USER\\Software"},
                        Case{"user\\Software", "CURRENT_USER\\Software"}, Case{"HKCC\\System", "CONFIG\\System"},
                        Case{"HKEY_CURRENT_CONFIG", "CONFIG"}, Case{"classes\\.txt", "CLASSES_ROOT\\.txt"},
                        Case{"HKCR\\.txt", "CLASSES_ROOT\\.txt"}, Case{"Other\\Key", "OTHER\\Key"}}) {
    EXPECT_EQ(NormalizeSecurityKeyName(c.in), c.out) << c.in;
  }
}

TEST(AccessLists, AccountsObjectsAndEntries) {
  Box b("");
  AccessLists acl(*b.m);
  // The current user is built from Domain and UserName in the profile.
  EXPECT_EQ(acl.CurrentUser(), "HOST1\\ann");
  struct Account { const char* in; const char* out; };
  // Well-known accounts gain their fixed prefix; the local user is found in any case, bare or with
  // its computer name; unknown, empty and other-computer names give the empty string.
  for (const Account& a : {Account{"everyone", "Everyone"}, Account{"Authenticated Users", "NT AUTHORITY\\Authenticated Users"},
                           Account{"administrators", "BUILTIN\\Administrators"}, Account{"ANN", "HOST1\\ann"},
                           Account{"host1\\ann", "HOST1\\ann"}, Account{"IUSR_HOST1", "HOST1\\IUSR_HOST1"},
                           Account{"nobody", ""}, Account{"", ""}, Account{"OTHERPC\\ann", ""}}) {
    EXPECT_EQ(acl.LookupAccount(a.in), a.out) << a.in;
  }
  b.m->ForceFolder("C:\\Program Files\\Wattline\\bin");
  Shares(*b.m).Create("Pub", "C:\\Program Files\\Wattline", "");
  // The service key below is written with kWow64_64Key, the 64-bit registry view, and is still
  // found as a service.
  b.m->registry().SetValue(RegRoot::LocalMachine, "SOFTWARE\\Ferrix", "x", RegValue::String("1"));
  b.m->registry().SetValue(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\WattSvc", "Start",
                           RegValue::DWord(2), kWow64_64Key);
  struct Obj { SecurityKind kind; const char* in; const char* out; };
  // Files keep their case apart from the drive letter and lose a trailing backslash; shares and
  // keys come back in stored or normalised form; an object that does not exist on this machine,
  // the printer included, gives the empty string.
  for (const Obj& o : {Obj{SecurityKind::kFile, "c:\\program files\\wattline\\", "C:\\program files\\wattline"},
                       Obj{SecurityKind::kFile, "C:\\Nothing", ""}, Obj{SecurityKind::kShare, "pub", "Pub"},
                       Obj{SecurityKind::kShare, "nope", ""},
                       Obj{SecurityKind::kRegistryKey, "HKLM\\SOFTWARE\\Ferrix", "MACHINE\\SOFTWARE\\Ferrix"},
                       Obj{SecurityKind::kRegistryKey, "HKLM\\SOFTWARE\\Missing", ""},
                       Obj{SecurityKind::kRegistryKey, "BOGUS\\SOFTWARE", ""},
                       Obj{SecurityKind::kService, "WattSvc", "WattSvc"}, Obj{SecurityKind::kService, "NoSvc", ""},
                       Obj{SecurityKind::kPrinter, "Laser", ""}}) {
    EXPECT_EQ(acl.ResolveObject(o.kind, o.in), o.out) << o.in;
  }
  // Entries round-trip in order, also an account with parentheses in its name.
  const std::vector<AccessEntry> list = {{"Everyone", 0x1200A9, "OICI"}, {"HOST1\\ann (x)", 0x1F01FF, "OICI"},
                                         {"HOST1\\ann", 0xF0010, "OIIO"}};
  const std::string folder = "C:\\program files\\wattline";
  ASSERT_TRUE(acl.SetEntries(SecurityKind::kFile, folder, list));
  // The entries are read back under a differently cased path, so the lookup ignores case.
  EXPECT_EQ(acl.Entries(SecurityKind::kFile, "C:\\Program Files\\Wattline"), list);
  // Each entry is written as (A;flags;mask in lower-case hex;;;account), and REGEDIT escaping
  // doubles the backslash in the account name.
  EXPECT_NE(ReadText(acl.StatePath()).find("(A;OICI;0x1200a9;;;Everyone)(A;OICI;0x1f01ff;;;HOST1\\\\ann (x))"),
            std::string::npos)
      << ReadText(acl.StatePath());
  // Resetting: the second form only the object, the first form what lies below too.
  acl.SetEntries(SecurityKind::kFile, folder + "\\bin", list);
  acl.Reset(SecurityKind::kFile, folder, false);
  EXPECT_TRUE(acl.Entries(SecurityKind::kFile, folder).empty());
  // The bin folder keeps its 3 entries after the non-recursive reset.
  EXPECT_EQ(acl.Entries(SecurityKind::kFile, folder + "\\bin").size(), 3u);
  acl.SetEntries(SecurityKind::kFile, folder, list);
  acl.Reset(SecurityKind::kFile, folder, true);
  EXPECT_TRUE(acl.Entries(SecurityKind::kFile, folder + "\\bin").empty());
}

}  // namespace

namespace {

// Access lists edited by hand into odd text are read as far as they go.
TEST(AccessLists, OddTextInTheStateFileIsReadSafely) {
  Box b("");
  b.m->ForceFolder("C:\\Odd");
  AccessLists acl(*b.m);
  struct Case { const char* text; std::size_t entries; };
  // An unreadable mask or an empty account still yields an entry; of a D entry and an A entry only
  // one is counted; text outside parentheses is skipped; an unclosed entry yields none.
  const Case cases[] = {
      {"", 0}, {"((((", 0}, {")(", 0}, {"(A;OICI;zz;;;Everyone)", 1}, {"(A;OICI;0x1f01ff;;;)", 1},
      {"(D;OICI;0x1f01ff;;;Everyone)(A;;0x1;;;Users)", 1}, {"(A;OICI;0x1;;;a)b)(A;;0x2;;;c)", 2}, {"(A;OICI", 0},
      {"junk(A;;0x1;;;x)junk", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string value;
    // Backslashes and quotes are escaped so the value survives REGEDIT parsing and the reader sees
    // c.text unchanged.
    for (char ch : std::string(c.text)) value += ch == '\\' || ch == '"' ? std::string("\\") + ch : std::string(1, ch);
    // The state file is overwritten with a single value under [Security\File] for C:\Odd.
    WriteText(acl.StatePath(), "REGEDIT4\r\n\r\n[Security\\File]\r\n\"C:\\\\Odd\"=\"" + value + "\"\r\n");
    EXPECT_EQ(acl.Entries(SecurityKind::kFile, "C:\\Odd").size(), c.entries);
  }
}

}  // namespace
