// Web-server sites, shares and access lists end to end: setups made by the
// real setupbuilder, run as the real setupengine on fresh machine folders
// whose profiles play web-server versions 5.1, 6.0, 7.5 and none.  What the
// scripts read comes back through message boxes (the message-box log); what
// they changed is read from the machine's state files.
#include <algorithm>
#include <thread>

#include "engine/startup/tests/setup_fixture.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/machine/shares.h"
#include "platform/machine/sites.h"

using namespace setup_test;

namespace {

// One command of a script source: its name and parameters.
std::string Cmd(const std::string& name, const std::vector<std::string>& params) {
  // Each command is its name on one line, then one line per parameter led by four spaces and '>'.
  // An empty parameter gives a bare "    >" with no trailing space, so Cmd("X", {"a", ""}) yields
  // "X\n    > a\n    >\n". Every command ends in a newline, so the pieces can be concatenated
  // freely.
  std::string s = name + "\n";
  for (const std::string& p : params) s += p.empty() ? "    >\n" : "    > " + p + "\n";
  return s;
}

// Only the caption and the text vary. The three trailing parameters are fixed, because RunScript
// reads back just the caption and the text from the message-box log.
std::string Box(const std::string& caption, const std::string& text) { return Cmd("MessageBox", {caption, text, "0", "1", ""}); }

// The commands are appended unchanged after the [script] header. Script relies on each Cmd piece
// already ending in a newline.
std::string Script(const std::string& title, const std::string& commands) {
  return "[setup]\nTitle = " + title + "\n[script]\n" + commands;
}

// The embedded quotes and non-ASCII letters make the expected box texts check that the name comes
// back unchanged through creation, lookup by name and listing.
const std::string kSiteName = "Shop \"Ünïcode\" site";

// Holds the latest run's result in last_, so tests can check the status after RunScript. Caches
// the Machine in machine_obj_ until FreshMachine drops it.
class SitesE2E : public SetupFixture {
 protected:
  // A fresh machine folder playing the web server (and computer name WEBHOST).
  void FreshMachine(const std::string& webServer) {
    // The cached Machine is dropped before its folder is deleted. The next Machine() call then
    // opens the new profile instead of keeping state from the previous case.
    machine_obj_.reset();
    fs::remove_all(machine_);
    // Only profile.ini is written. The rest of the machine folder is made by the engine or by
    // Machine() on first use.
    WriteAll(machine_ / "profile.ini", "[User]\nComputerName=WEBHOST\nUserName=ann\nDomain=WEBHOST\n[Software]\nWebServer=" +
                                           webServer + "\n");
  }
  // Opens the machine lazily on first call and returns the same object until FreshMachine resets
  // it.
  machine::Machine& Machine() {
    if (!machine_obj_) machine_obj_ = std::make_unique<machine::Machine>(machine_.string());
    return *machine_obj_;
  }
  // Builds and runs a script; returns the text of each box by caption.
  std::map<std::string, std::string> RunScript(const std::string& source, const std::vector<std::string>& args = {}) {
    // Clearing the output folder makes Build start from nothing. Removing boxes.log makes Boxes()
    // return only this run's message boxes.
    fs::remove_all(out_);
    Build(source);
    fs::remove(root_ / "boxes.log");
    last_ = RunSetup(args);
    // These are EXPECTs, not ASSERTs, so a failed run is recorded but the parsed boxes are still
    // returned for the caller's checks.
    EXPECT_EQ(last_.signal, 0);
    EXPECT_EQ(last_.status, 0) << last_.stderrText;
    std::map<std::string, std::string> boxes;
    for (const std::string& b : Boxes()) {
      // Each log entry is split at its first and its last '|'. The caption is what comes before
      // the first bar, and the text lies between the first and the last bar, so the text may
      // itself hold bars, as the "Sites" box does. Entries without two bars are skipped, and a
      // later box with the same caption overwrites an earlier one.
      const std::size_t bar = b.find('|'), last = b.rfind('|');
      if (bar != std::string::npos && last > bar) boxes[b.substr(0, bar)] = b.substr(bar + 1, last - bar - 1);
    }
    return boxes;
  }
  // Reads a state file by its path relative to the machine folder; this is where the scripts'
  // changes are checked.
  std::string StateText(const std::string& rel) { return ReadAll(machine_ / rel); }

  RunResult last_;
  std::unique_ptr<machine::Machine> machine_obj_;
};

// The same install and removal scripts run on each profile version. The test compares the box
// texts and, where a web server exists, the registration log and the metabase state file.
TEST_F(SitesE2E, SiteAndFolderCreatedQueriedChangedAndRemovedOnEveryVersion) {
  // The site is made with number "auto" and then found by name into SITE. The folder is given as
  // "app\\sub dir" but read back as "app/sub dir", so both separators must name the same folder.
  // BAD reads a property that does not exist, and TIMEOUT reads back the value just set.
  const std::string install = Script(
      "Shop",
      Cmd("Create IIS Site", {kSiteName, "auto", "", "shop.local", "8080", "", "300", "TRUE", "TRUE", "TRUE", "FALSE",
                              "TRUE", "FALSE", "", "1"}) +
          Cmd("Get IIS Site Index", {kSiteName, "SITE"}) +
          Cmd("Create Virtual Folder", {"app\\\\sub dir", "C:\\\\Inetpub\\\\Shop", "FALSE", "TRUE", "FALSE", "FALSE",
                                        "TRUE", "FALSE", "3|ShopPool", "1|2", "TRUE", "index.aspx", "", "TRUE", "TRUE",
                                        "FALSE", ".log=text/plain", "$SITE$"}) +
          Cmd("Get IIS Property", {"TRUE", "", "$SITE$", "", "ServerComment", "$NAME$"}) +
          Cmd("Get IIS Property", {"FALSE", "", "$SITE$", "app/sub dir", "AppPoolId", "POOL"}) +
          Cmd("Get IIS Property", {"FALSE", "", "$SITE$", "app/sub dir", "AccessExecute", "EXEC"}) +
          Cmd("Get IIS Property", {"TRUE", "", "$SITE$", "", "NoSuchProperty", "BAD"}) +
          Cmd("Set IIS Property", {"TRUE", "", "$SITE$", "", "ConnectionTimeout", "600"}) +
          Cmd("Get IIS Property", {"TRUE", "", "$SITE$", "", "ConnectionTimeout", "TIMEOUT"}) +
          Cmd("Control IIS Site", {"$SITE$", "2"}) +
          Cmd("Get IIS Property", {"TRUE", "", "$SITE$", "", "ServerState", "STATE"}) +
          Cmd("Get IIS Site List", {"LIST"}) + Cmd("IIS Anonymous User", {"ANON"}) +
          Box("Sites", "$SITE$|$NAME$|$POOL$|$EXEC$|$BAD$|$TIMEOUT$|$STATE$|$ANON$|$LIST$"));
  // The folder is deleted before its site, and its Path is read afterwards. GONE must be an error,
  // proving the folder is gone while the site still exists.
  const std::string removal = Script(
      "Shop", Cmd("Get IIS Site Index", {kSiteName, "SITE"}) + Cmd("Delete Virtual Folder", {"$SITE$", "app/sub dir"}) +
                  Cmd("Get IIS Property", {"FALSE", "", "$SITE$", "app/sub dir", "Path", "GONE"}) +
                  Cmd("Delete IIS Site", {"$SITE$"}) + Cmd("Get IIS Site List", {"LIST"}) +
                  Box("Removed", "$SITE$|$GONE$|$LIST$"));
  // installed and removed are the expected "Sites" and "Removed" box texts. aspNet says whether
  // the webserver state files should exist at all.
  struct Case { const char* version; const char* installed; const char* removed; bool aspNet; };
  // !ERROR! marks a failed read. On the three versions the new site gets number 2 after Default
  // Web Site, and the anonymous user is IUSR_ plus the computer name WEBHOST on 5.1 and 6.0 but
  // plain IUSR on 7.5. On "none" the index is 0, every read fails, and the list and anonymous user
  // are empty.
  const Case cases[] = {
      {"5.1", "2|Shop \"Ünïcode\" site|ShopPool|False|!ERROR!|600|6|IUSR_WEBHOST|Default Web Site\\nShop \"Ünïcode\" site",
       "2|!ERROR!|Default Web Site", true},
      {"6.0", "2|Shop \"Ünïcode\" site|ShopPool|False|!ERROR!|600|6|IUSR_WEBHOST|Default Web Site\\nShop \"Ünïcode\" site",
       "2|!ERROR!|Default Web Site", true},
      {"7.5", "2|Shop \"Ünïcode\" site|ShopPool|False|!ERROR!|600|6|IUSR|Default Web Site\\nShop \"Ünïcode\" site",
       "2|!ERROR!|Default Web Site", true},
      {"none", "0|!ERROR!|!ERROR!|!ERROR!|!ERROR!|!ERROR!|!ERROR!||", "0|!ERROR!|", false},
  };
  // Each version gets a fresh machine, so sites left by the previous case cannot change the number
  // given to "auto".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    FreshMachine(c.version);
    auto boxes = RunScript(install);
    EXPECT_EQ(last_.status, 0) << last_.stderrText;
    EXPECT_EQ(boxes["Sites"], c.installed);
    // The log line names the folder by its metabase path, w3svc/2/Root/app/sub dir, using the site
    // number from this install. The line ends in CRLF.
    const std::string log = StateText("webserver/aspnet_regiis.log");
    if (c.aspNet) {
      EXPECT_EQ(log, "\"C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\aspnet_regiis.exe\" -s "
                     "\"w3svc/2/Root/app/sub dir\"\r\n");
      const std::string state = StateText("webserver/metabase.reg");
      EXPECT_NE(state.find("[LM\\W3SVC\\2\\Root\\app\\sub dir]"), std::string::npos) << state;
      EXPECT_NE(state.find("\"Path\"=\"C:\\\\Inetpub\\\\Shop\""), std::string::npos) << state;
    } else {
      // With no web server, the scripts must not even create the webserver state folder.
      EXPECT_FALSE(fs::exists(machine_ / "webserver"));
    }
    // The removal runs on the same machine, so Get IIS Site Index finds the site made by the
    // install run by its name.
    boxes = RunScript(removal);
    EXPECT_EQ(last_.status, 0) << last_.stderrText;
    EXPECT_EQ(boxes["Removed"], c.removed);
    if (c.aspNet) {
      // The prefix "[LM\W3SVC\2" covers the site key and every key beneath it, including the
      // virtual folder's key.
      EXPECT_EQ(StateText("webserver/metabase.reg").find("[LM\\W3SVC\\2"), std::string::npos);
    }
  }
}

// A number parameter that is not an integer, including an empty site, stops the script with a
// runtime error box, so "After" never appears. "auto" as a site number and a well-formed but
// unknown site 77 let the script go on.
TEST_F(SitesE2E, NumbersThatAreNotIntegersEndTheScript) {
  FreshMachine("7.5");
  // ends is true when an integer error box is expected and the "After" box must be missing.
  struct Case { const char* what; std::string command; bool ends; };
  const Case cases[] = {
      {"property site", Cmd("Get IIS Property", {"TRUE", "", "x1", "", "ServerComment", "V"}), true},
      {"set property site", Cmd("Set IIS Property", {"TRUE", "", "", "", "ServerComment", "V"}), true},
      {"port", Cmd("Create IIS Site", {"S", "5", "", "", "80a", "", "120", "T", "T", "F", "F", "T", "F", "", "1"}), true},
      {"time-out", Cmd("Create IIS Site", {"S", "5", "", "", "80", "", "soon", "T", "T", "F", "F", "T", "F", "", "1"}), true},
      {"folder site", Cmd("Create Virtual Folder", {"a", "C:\\x", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                                    "", "one"}), true},
      {"delete", Cmd("Delete IIS Site", {"1.5"}), true},
      {"delete folder", Cmd("Delete Virtual Folder", {"", "app"}), true},
      {"action", Cmd("Control IIS Site", {"1", "two"}), true},
      {"site number auto", Cmd("Create IIS Site", {"S", "auto", "", "", "80", "", "120", "T", "T", "F", "F", "T", "F", "", "1"}), false},
      {"unknown site", Cmd("Delete IIS Site", {"77"}), false},
  };
  // All cases share one 7.5 machine. The site "S" made by the "auto" case stays for the cases
  // after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // RunScript still expects status 0, so a runtime error ends the script without making the
    // engine exit with an error.
    auto boxes = RunScript(Script("Numbers", c.command + Box("After", "went on")));
    const std::vector<std::string> all = Boxes();
    // The error is searched for in every logged box by its two message parts, since its caption is
    // not fixed here.
    const bool error = std::any_of(all.begin(), all.end(), [](const std::string& b) {
      return b.find("Runtime error in setup script:") != std::string::npos &&
             b.find("is not a valid integer value") != std::string::npos;
    });
    EXPECT_EQ(error, c.ends);
    EXPECT_EQ(boxes.count("After"), c.ends ? 0u : 1u);
  }
}

// 999 sites are written straight into the store, bypassing the scripts, so the list the script
// reads is far longer than any single name.
TEST_F(SitesE2E, AThousandSitesAreListedWholeAndNumberedOnward) {
  FreshMachine("6.0");
  // Each name is "Site n " plus 120 x's, about 129 characters. 999 of them give roughly 128,000
  // characters, which is more than the 102400 checked below.
  const std::string pad(120, 'x');
  // Write hands the store's objects to the lambda. The lambda returns true, and Write's own result
  // must be true before the script runs against this state.
  machine::WebServerStore store(Machine());
  ASSERT_TRUE(store.Write([&](machine::WebServerStore::Objects& o) {
    // Numbering starts at 2 because 1 already belongs to Default Web Site, so the store holds
    // numbers 1 to 1000.
    for (int n = 2; n <= 1000; ++n) {
      o.Create(std::to_string(n), machine::kClassSite);
      o.Put(std::to_string(n), "ServerComment", "Site " + std::to_string(n) + " " + pad);
    }
    return true;
  }));
  auto boxes = RunScript(Script(
      "Many", Cmd("Get IIS Site List", {"LIST"}) + Cmd("Get IIS Site Index", {"Site 999 " + pad, "IDX"}) +
                  Cmd("Create IIS Site", {"Next one", "auto", "", "", "81", "", "120", "T", "T", "F", "F", "T", "F", "", "1"}) +
                  Cmd("Get IIS Site Index", {"Next one", "NEXT"}) + Box("Index", "$IDX$|$NEXT$") + Box("List", "$LIST$")));
  // The padded name of site 999 is found exactly. "Next one" gets 1001, one past the highest
  // number in use.
  EXPECT_EQ(boxes["Index"], "999|1001");
  const std::string& list = boxes["List"];
  EXPECT_GT(list.size(), 102400u);  // beyond the old fixed buffer, and whole
  // The list was read before "Next one" was made, so it must end with site 1000's full name. The
  // suffix length is pad plus the 10 characters of "Site 1000 ".
  EXPECT_EQ(list.substr(list.size() - pad.size() - 10), "Site 1000 " + pad);
}

// IISHOST names another computer. Nothing is created, listed or read there, and the local metabase
// stays free of the new site.
TEST_F(SitesE2E, AnotherHostIsNeverContacted) {
  FreshMachine("7.5");
  auto boxes = RunScript(
      Script("Far", Cmd("Create IIS Site", {"Far", "auto", "", "", "80", "", "120", "T", "T", "F", "F", "T", "F", "", "1"}) +
                        Cmd("Get IIS Site List", {"LIST"}) + Cmd("IIS Anonymous User", {"ANON"}) +
                        Box("Far", "[$LIST$][$ANON$]")),
      {"IISHOST=otherpc.example"});
  // On failure, the box log and the built script are printed to help trace what ran.
  EXPECT_EQ(boxes["Far"], "[][]") << ReadAll(root_ / "boxes.log") << ReadAll(root_ / "script.setup");
  // "Far" must appear nowhere in the local metabase text, neither as a name nor as a value.
  EXPECT_EQ(StateText("webserver/metabase.reg").find("Far"), std::string::npos);
}

// Set Access Control's 16 parameters: object, Everyone, user, authenticated,
// named, name, read, full, add, reset 1, reset 2, file, share, key, service, printer.
std::string Acl(const std::string& object, const std::string& flags, const std::string& name = "") {
  // The object comes first, then one TRUE or FALSE per flag character. Any character other than
  // '1' gives FALSE. The name is inserted just before flag index 4, so the 14 flags yield 16
  // parameters. For example, "01001110010000" gives object, FALSE, TRUE, FALSE, FALSE, name, TRUE,
  // TRUE, TRUE, FALSE, and so on.
  std::vector<std::string> p{object};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (i == 4) p.push_back(name);
    p.push_back(flags[i] == '1' ? "TRUE" : "FALSE");
  }
  return Cmd("Set Access Control", p);
}

// The first run creates shares and access lists and checks them through the machine's readers and
// the raw acl.reg text. The second run resets the lists and deletes the share.
TEST_F(SitesE2E, SharesAndAccessListsCreatedAndRemoved) {
  FreshMachine("none");
  // The folder and the registry key are made beforehand so the share and its entries have targets.
  // C:\No\Such is never made, so the Ghost share has none.
  Machine().ForceFolder("C:\\Program Files\\Wattline\\bin");
  Machine().registry().SetValue(machine::RegRoot::LocalMachine, "SOFTWARE\\Ferrix\\Wattline", "x",
                                machine::RegValue::String("1"));
  // Doubled backslashes in the C++ source become the script's own backslash pairs. The machine
  // reads the paths back with single backslashes.
  const std::string folder = "C:\\\\Program Files\\\\Wattline";
  //                          E U A N  R F add r1 r2 file share key svc prn
  auto boxes = RunScript(Script(
      "Share",
      Cmd("Create Share", {folder + "|", "Wattline", "Shared \"data\" folder"}) +
          Cmd("Create Share", {folder, "WATTLINE", "duplicate"}) +
          Cmd("Create Share", {"C:\\\\No\\\\Such|", "Ghost", "missing folder"}) +
          Cmd("Create Share", {folder + "|\\\\\\\\OTHERPC", "Far", "another computer"}) +
          Acl(folder, "01001110010000") +                                   // the user: read, then full
          Acl("Wattline", "10001010001000") +                               // the share: Everyone reads
          Acl("HKLM\\\\SOFTWARE\\\\Ferrix", "00110110000100", "Administrators") +
          Acl(folder, "00010110010000", "Nobody Here") +                     // unknown account: nothing
          Acl(folder + "\\\\bin", "10001010010100") +                        // file and key: the key counts, missing
          Box("Done", "ok")));
  EXPECT_EQ(last_.status, 0) << last_.stderrText;
  EXPECT_EQ(boxes["Done"], "ok");
  machine::Shares shares(Machine());
  const auto list = shares.List();
  // Only one share results. The name differing only in case, the missing folder and the other
  // computer add nothing, and the first remark stays.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Wattline");
  // The trailing "|" given with the folder is not part of the stored path.
  EXPECT_EQ(list[0].path, "C:\\Program Files\\Wattline");
  EXPECT_EQ(list[0].remark, "Shared \"data\" folder");

  machine::AccessLists acl(Machine());
  using machine::AccessEntry;
  using machine::SecurityKind;
  // The user trustee is the profile's computer name and user name joined by a backslash.
  const std::string user = "WEBHOST\\ann";
  // Entries are appended in the order the rights are applied, read's mask before full's, both for
  // the same user.
  EXPECT_EQ(acl.Entries(SecurityKind::kFile, "C:\\Program Files\\Wattline"),
            (std::vector<AccessEntry>{{user, 0x1200A9, "OICI"}, {user, 0x1F01FF, "OICI"}}));
  EXPECT_EQ(acl.Entries(SecurityKind::kShare, "Wattline"), (std::vector<AccessEntry>{{"Everyone", 0x1200A9, "OICI"}}));
  EXPECT_EQ(acl.Entries(SecurityKind::kRegistryKey, "MACHINE\\SOFTWARE\\Ferrix"),
            (std::vector<AccessEntry>{{"NT AUTHORITY\\Authenticated Users", 0x1F01FF, "OICI"},
                                      {"BUILTIN\\Administrators", 0x1F01FF, "OICI"}}));
  // The bin folder exists, yet it gets no file entry from the last Acl call.
  EXPECT_TRUE(acl.Entries(SecurityKind::kFile, "C:\\Program Files\\Wattline\\bin").empty());
  // This checks the raw state file format: a section per kind, the path with doubled backslashes,
  // and the mask in lowercase hex.
  const std::string aclText = StateText("security/acl.reg");
  EXPECT_NE(aclText.find("[Security\\File]\r\n\"C:\\\\Program Files\\\\Wattline\"=\"(A;OICI;0x1200a9;;;WEBHOST\\\\ann)"),
            std::string::npos)
      << aclText;

  // The removal run resets the lists and deletes the share.
  boxes = RunScript(Script("Share", Acl(folder, "00000001010000") +       // reset, first form
                                        Acl("HKLM\\SOFTWARE\\Ferrix", "00000000100100") +  // second form
                                        Cmd("Delete Share", {"wattline|"}) + Cmd("Delete Share", {"Ghost"}) +
                                        Box("Done", "removed")));
  // "wattline|" removes "Wattline" despite the case difference. Deleting the never-created Ghost
  // share does not stop the script from reaching Done.
  EXPECT_EQ(boxes["Done"], "removed");
  EXPECT_TRUE(shares.List().empty());
  EXPECT_TRUE(acl.Entries(SecurityKind::kFile, "C:\\Program Files\\Wattline").empty());
  // The share's list is empty although no reset flag was set for it, so it goes together with the
  // deleted share.
  EXPECT_TRUE(acl.Entries(SecurityKind::kShare, "Wattline").empty());
  EXPECT_TRUE(acl.Entries(SecurityKind::kRegistryKey, "MACHINE\\SOFTWARE\\Ferrix").empty());
}

}  // namespace

namespace {

// Services and printers are resolved through registry keys in the 64-bit view. A second, 9x
// profile checks how the broad trustees are written there.
TEST_F(SitesE2E, AccessControlOfServicesPrintersAndOnWindows9x) {
  using machine::AccessEntry;
  using machine::SecurityKind;
  FreshMachine("none");
  // The printer is known only through this key's Name value, and the service only through its
  // Start value.
  const std::string printers = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Laser";
  Machine().registry().SetValue(machine::RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\WattSvc", "Start",
                                machine::RegValue::DWord(2), machine::kWow64_64Key);
  Machine().registry().SetValue(machine::RegRoot::LocalMachine, printers, "Name", machine::RegValue::String("Laser"),
                                machine::kWow64_64Key);
  //                                   E U A N  R F add r1 r2 file share key svc prn
  auto boxes = RunScript(Script("Kinds", Acl("WattSvc", "10000110000010") +     // service: Everyone full
                                             Acl("Laser", "01001110000001") +   // printer: the user read and full
                                             Acl("\\\\WEBHOST\\\\Laser", "10001010000001") +  // by its server
                                             Acl("\\\\OTHERPC\\\\Laser", "10001010000001") +  // another computer
                                             Acl("NoSvc", "10000110000010") +   // no such service
                                             Acl("WattSvc", "01001110000000") + // no kind chosen
                                             Box("Done", "ok")));
  EXPECT_EQ(boxes["Done"], "ok");
  machine::AccessLists acl(Machine());
  EXPECT_EQ(acl.Entries(SecurityKind::kService, "WattSvc"), (std::vector<AccessEntry>{{"Everyone", 0x1F01FF, "OICI"}}));
  // The single "Laser" call yields three entries for the user, one of them with OIIO inheritance.
  // "\\WEBHOST\Laser" adds the Everyone entry because WEBHOST is this machine's name.
  // "\\OTHERPC\Laser", NoSvc and the call with no kind add nothing.
  EXPECT_EQ(acl.Entries(SecurityKind::kPrinter, "Laser"),
            (std::vector<AccessEntry>{{"WEBHOST\\ann", 0x20008, ""},
                                      {"WEBHOST\\ann", 0xF000C, ""},
                                      {"WEBHOST\\ann", 0xF0010, "OIIO"},
                                      {"Everyone", 0x20008, ""}}));
  EXPECT_TRUE(acl.Entries(SecurityKind::kService, "NoSvc").empty());

  // Windows 9x: Everyone and Authenticated Users are "*", with its own masks.
  FreshMachine("none");
  // profile.ini is overwritten after FreshMachine, so this machine is a 9x box named OLDBOX with
  // user bob and no WebServer key.
  WriteAll(machine_ / "profile.ini", "[Windows]\nFamily=9x\nVersionMajor=4\nVersionMinor=10\nIs64Bit=0\n"
                                     "[User]\nComputerName=OLDBOX\nUserName=bob\n");
  Machine().ForceFolder("C:\\Shared");
  // Everyone and Authenticated Users are both set along with read and full, yet only two entries
  // come back, both for "*".
  boxes = RunScript(Script("Old", Acl("C:\\\\Shared", "10101110010000") + Box("Done", "ok")));
  EXPECT_EQ(boxes["Done"], "ok");
  EXPECT_EQ(machine::AccessLists(Machine()).Entries(SecurityKind::kFile, "C:\\Shared"),
            (std::vector<AccessEntry>{{"*", 0x81, "OICI"}, {"*", 0xB7, "OICI"}}));
}

}  // namespace

namespace {

// Two engine processes making "auto" sites at the same time: every site of
// both is there, each under a number of its own.
TEST_F(SitesE2E, TwoEnginesMakingSitesAtOnceLoseNothing) {
  // The race is run against both 6.0 and 7.5 on a fresh machine each.
  for (const char* version : {"6.0", "7.5"}) {
    SCOPED_TRACE(version);
    FreshMachine(version);
    std::string commands;
    // Both engines run the same built setup. Only the TAG argument differs, giving names such as
    // "first 3" and "second 3".
    for (int i = 0; i < 8; ++i)
      commands += Cmd("Create IIS Site", {"$TAG$ " + std::to_string(i), "auto", "", "", "80", "", "120", "TRUE", "TRUE",
                                          "FALSE", "FALSE", "TRUE", "FALSE", "", "1"});
    fs::remove_all(out_);
    Build(Script("Race", commands));
    RunResult a, b;
    // Both processes start without waiting on each other, so their "auto" number choices can
    // interleave.
    std::thread one([&] { a = RunSetup({"TAG=first"}); });
    std::thread two([&] { b = RunSetup({"TAG=second"}); });
    one.join();
    two.join();
    EXPECT_EQ(a.status, 0) << a.stderrText;
    EXPECT_EQ(b.status, 0) << b.stderrText;
    std::vector<std::pair<long long, std::string>> sites;
    ASSERT_TRUE(machine::WebServerStore(Machine()).Read([&](const machine::WebServerStore::Objects& o) { sites = o.Sites(); }));
    // Seventeen sites are the default site plus 8 from each engine, so none was lost or
    // overwritten.
    ASSERT_EQ(sites.size(), 17u);
    // Sites() must come back in ascending number order, covering exactly 1 to 17 with no gap or
    // repeat.
    for (std::size_t i = 0; i < sites.size(); ++i) EXPECT_EQ(sites[i].first, static_cast<long long>(i + 1));
    for (const char* tag : {"first", "second"})
      for (int i = 0; i < 8; ++i) {
        const std::string name = std::string(tag) + " " + std::to_string(i);
        EXPECT_TRUE(std::any_of(sites.begin(), sites.end(), [&](const auto& s) { return s.second == name; })) << name;
      }
  }
}

}  // namespace
