// System information on machine profiles playing Windows 95 to Server 2008
// R2, 32- and 64-bit: the OS level, the version and edition checks, memory
// and screen limits, well-known folders in both registry views, file
// versions of system files, and disk space against statvfs.
#include <sys/statvfs.h>

#include "engine/actions/tests/script_fixture.h"
#include "platform/machine/pe_version.h"
#include "platform/machine/registry.h"

using namespace actions_test;
using engine::actions::FolderLocation;
using engine::actions::OsLevel;
using engine::actions::SystemSetting;

namespace {

// The fixture adds nothing to ScriptFixture. Each test sets the profile it needs through
// PlayProfile.
class SystemInfoTest : public ScriptFixture {};

// One profile's inputs, from family to is64, followed by the answers expected from the engine for
// it.
struct Os {
  const char* what;
  const char* family;
  int major, minor, build;
  const char* servicePack;
  bool server, is64;
  // expected
  const char* name;
  const char* spLevel;
  // checks 17..26 as a string of T/F, then 69, 76
  const char* versionChecks;
  bool check69, check76;
};

// The reported name depends on more than the version. A 6.0 server with build 6001 is "2008", but
// with build 6000 it is "VISTA". The 6.1 rows give "UNKNOWN", and the 64-bit 5.2 row gives "2003".
// Check 76 is true only for the Server 2008 row.
const Os kSystems[] = {
    {"Windows 95", "9x", 4, 0, 950, "", false, false, "95", "0", "TFTFFFTFFF", false, false},
    {"Windows 98", "9x", 4, 10, 1998, "", false, false, "98", "0", "TFTTFFTFFF", false, false},
    {"Windows 98 SE", "9x", 4, 10, 2222, " A ", false, false, "98SE", "0", "TFTTTFTFFF", false, false},
    {"Windows ME", "9x", 4, 90, 3000, "", false, false, "ME", "0", "TFTTTTTFFF", false, false},
    {"NT 4.0 SP6a", "NT", 4, 0, 1381, "Service Pack 6a", false, false, "NT4", "6", "FTTFFFTFFF", false, false},
    {"2000 SP4", "NT", 5, 0, 2195, "Service Pack 4", false, false, "2000", "4", "FTTTTTTTFF", false, false},
    {"XP SP3", "NT", 5, 1, 2600, "Service Pack 3", false, false, "XP", "3", "FTTTTTTTTF", false, false},
    {"XP x64 SP2", "NT", 5, 2, 3790, "Service Pack 2", false, true, "2003", "2", "FTTTTTTTTT", false, false},
    {"Server 2003 R2", "NT", 5, 2, 3790, "Service Pack 2, v.3264", true, false, "2003", "2", "FTTTTTTTTT", false, false},
    {"Vista", "NT", 6, 0, 6000, "", false, false, "VISTA", "0", "FTTTTTTTTT", true, false},
    {"Vista SP2 x64", "NT", 6, 0, 6002, "Service Pack 2", false, true, "VISTA", "2", "FTTTTTTTTT", true, false},
    {"Server 2008", "NT", 6, 0, 6001, "Service Pack 1", true, true, "2008", "1", "FTTTTTTTTT", true, true},
    {"Server 2008 RTM", "NT", 6, 0, 6000, "", true, false, "VISTA", "0", "FTTTTTTTTT", true, false},
    {"7 SP1", "NT", 6, 1, 7601, "Service Pack 1", false, true, "UNKNOWN", "1", "FTTTTTTTTT", true, false},
    {"Server 2008 R2", "NT", 6, 1, 7600, "", true, true, "UNKNOWN", "0", "FTTTTTTTTT", true, false},
};

TEST_F(SystemInfoTest, ProfilesPlayingWindowsVersions) {
  for (const Os& os : kSystems) {
    // Only the listed profile fields change. Everything else keeps the fixture's defaults, such as
    // registeredOwner and domain.
    PlayProfile([&](machine::Profile& p) {
      p.family = os.family;
      p.versionMajor = os.major;
      p.versionMinor = os.minor;
      p.build = os.build;
      p.servicePack = os.servicePack;
      p.isServer = os.server;
      p.is64Bit = os.is64;
    });
    SCOPED_TRACE(os.what);
    // TRUE asks for the name and FALSE for the service-pack level. The variable given as $SP$ is
    // read back below as SP.
    ASSERT_EQ(Run("Get OS or SP Level: NAME | TRUE\n"
                  "Get OS or SP Level: $SP$ | FALSE\n"
                  "Get System Settings: XP | 25\n"
                  "Get System Settings: BITS | 65\n"
                  "Get System Settings: ARCH | 75\n"
                  "Get System Settings: SERVER | 68\n"),
              0)
        << Error();
    EXPECT_EQ(Var("NAME"), os.name);
    EXPECT_EQ(Var("SP"), os.spLevel);
    EXPECT_EQ(Var("XP"), os.versionChecks[25 - 17] == 'T' ? "TRUE" : "FALSE");
    EXPECT_EQ(Var("BITS"), os.is64 ? "TRUE" : "FALSE");
    EXPECT_EQ(Var("ARCH"), os.is64 ? "AMD64" : "X86");
    EXPECT_EQ(Var("SERVER"), os.server ? "TRUE" : "FALSE");
    std::string got;
    for (int n = 17; n <= 26; ++n) got += SystemSetting(n, "Win32") == "TRUE" ? 'T' : 'F';
    EXPECT_EQ(got, os.versionChecks);
    EXPECT_EQ(SystemSetting(69, "Win32"), os.check69 ? "TRUE" : "FALSE");
    EXPECT_EQ(SystemSetting(76, "Win32"), os.check76 ? "TRUE" : "FALSE");
    const int sp = std::stoi(os.spLevel);
    // Checks 27 to 32 are service-pack thresholds, with check n true when sp ≥ n-26. For XP SP3,
    // checks 27 to 29 are true and 30 to 32 false.
    for (int n = 27; n <= 32; ++n) EXPECT_EQ(SystemSetting(n, "Win32"), sp >= n - 26 ? "TRUE" : "FALSE") << n;
    // Owner and organization come from the family's registry key.
    EXPECT_EQ(SystemSetting(35, "Win32"), M().profile().registeredOwner);
    EXPECT_EQ(SystemSetting(0, "Win32"), "TRUE");
    // Check 62 is empty on 9x and the profile's domain on NT.
    EXPECT_EQ(SystemSetting(62, "Win32"), std::string(os.family) == "9x" ? "" : M().profile().domain);
  }
}

TEST_F(SystemInfoTest, MemoryScreenColourAndAccountChecks) {
  // expect holds 16 T/F characters for checks 1 to 16, then the text answer of check 63, then T/F
  // for check 0.
  struct { long long mb; int w, h, depth; const char* group; bool admin;
           const char* expect; } cases[] = {
      // checks 1..7 memory, 8..12 screen, 13..16 depth, then 63 and 0
      {1022, 768, 1024, 16, "", true, "TTTTTTF" "TTFFF" "TTFF" "ADMIN" "T"},
      {1021, 1024, 768, 8, "", false, "TTTTTFF" "TTFFF" "TFFF" "USER" "F"},
      {2046, 1920, 1440, 32, "POWER", false, "TTTTTTT" "TTTTT" "TTTT" "POWER" "F"},
      {29, 640, 480, 4, "junk", false, "FFFFFFF" "FFFFF" "FFFF" "ERROR" "F"},
  };
  // Check 0 follows isAdmin, and check 63 gives ADMIN for an admin, USER for an empty group, the
  // group's own name for POWER, and ERROR for an unknown group.
  for (const auto& c : cases) {
    PlayProfile([&](machine::Profile& p) {
      p.memoryMB = c.mb;
      p.screenWidth = c.w;
      p.screenHeight = c.h;
      p.colorDepth = c.depth;
      p.userGroup = c.group;
      p.isAdmin = c.admin;
    });
    std::string got;
    for (int n = 1; n <= 16; ++n) got += SystemSetting(n, "Win32") == "TRUE" ? 'T' : 'F';
    got += SystemSetting(63, "Win32");
    got += SystemSetting(0, "Win32") == "TRUE" ? 'T' : 'F';
    EXPECT_EQ(got, c.expect) << c.mb << " MB " << c.w << "x" << c.h;
  }
}

TEST_F(SystemInfoTest, AllChecksAnswerAndBadNumbersEndTheScript) {
  std::string script;
  // Check n is stored in variable C<n>, so every check from 0 to 80 runs in one script.
  for (int n = 0; n <= 80; ++n) script += "Get System Settings: C" + std::to_string(n) + " | " + std::to_string(n) + "\n";
  ASSERT_EQ(Run(script), 0) << Error();
  EXPECT_TRUE(Error().empty());
  EXPECT_EQ(Var("C60"), M().profile().userName);
  EXPECT_EQ(Var("C61"), M().profile().computerName);
  EXPECT_EQ(Var("C64"), "96");
  EXPECT_EQ(Var("C72"), "TRUE");  // the fresh machine's browser is 8.0
  EXPECT_EQ(Var("C73"), "FALSE"); // and it has no web server
  EXPECT_EQ(Var("C59"), "");
  EXPECT_EQ(Var("C74"), "TRUE");
  EXPECT_EQ(Var("C78"), "FALSE");

  // Run still returns 0, but the bad number stops the script. AFTER is never set, and the error
  // text quotes the bad value.
  EXPECT_EQ(Run("Get System Settings: X | twelve\nSet Variable: AFTER | yes\n"), 0);
  EXPECT_NE(Error().find("'twelve' is not a valid integer value"), std::string::npos) << Error();
  EXPECT_EQ(Var("AFTER"), "");
  EXPECT_EQ(Run("Get Folder Location: X | 2x | FALSE\n"), 0);
  EXPECT_NE(Error().find("'2x' is not a valid integer value"), std::string::npos) << Error();
}

// Web-server version 5.1 is written in the 32-bit view only, which is the view a "Win32" script
// reads.
TEST_F(SystemInfoTest, WebServerAndBrowserVersions) {
  machine::Registry reg(M(), true);
  reg.SetValue(machine::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\InetStp", "MajorVersion", machine::RegValue::DWord(5),
               machine::kWow64_32Key);
  reg.SetValue(machine::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\InetStp", "MinorVersion", machine::RegValue::DWord(1),
               machine::kWow64_32Key);
  // checks 53..58: 6.0 5.1 5.0 4.0 3.0 2.0, 73: 7.0
  std::string got;
  // Against thresholds 6.0, 5.1, 5.0, 4.0, 3.0 and 2.0, version 5.1 fails only the first.
  for (int n = 53; n <= 58; ++n) got += SystemSetting(n, "Win32") == "TRUE" ? 'T' : 'F';
  EXPECT_EQ(got, "FTTTTT");
  EXPECT_EQ(SystemSetting(73, "Win32"), "FALSE");
  EXPECT_EQ(SystemSetting(59, "Win32"), "IUSR_" + M().profile().computerName);
  EXPECT_EQ(SystemSetting(53, "x64"), "FALSE");  // the 64-bit view has no web server

  // On this 64-bit machine the 32-bit engine's system files live in SysWOW64, so the versioned
  // files are written there.
  const fs::path system = root_ / "machine/drive_c/Windows/SysWOW64";  // the 32-bit engine's system folder
  WriteText(system / "shdocvw.dll", machine::MakeVersionedPe(machine::FileVersion{6, 0, 2800, 1106, 1033}));
  WriteText(system / "winver.exe", machine::MakeVersionedPe(machine::FileVersion{6, 1, 7601, 0, 1031}));
  got.clear();
  for (int n = 37; n <= 52; ++n) got += SystemSetting(n, "Win32") == "TRUE" ? 'T' : 'F';
  EXPECT_EQ(got, "TTTTTTTTTTTTTTTT");
  // 1031 and "German (Germany)" match winver.exe's language, not shdocvw.dll's 1033.
  EXPECT_EQ(SystemSetting(33, "Win32"), "1031");
  EXPECT_EQ(SystemSetting(34, "Win32"), "German (Germany)");
  // With version 5.5.4807.2300, checks 37 and 38 fail and 39 to 41 pass.
  WriteText(system / "shdocvw.dll", machine::MakeVersionedPe(machine::FileVersion{5, 5, 4807, 2300, 1033}));
  got.clear();
  for (int n = 37; n <= 41; ++n) got += SystemSetting(n, "Win32") == "TRUE" ? 'T' : 'F';
  EXPECT_EQ(got, "FFTTT");
  // A file without version information fails the version check instead of ending the script.
  WriteText(system / "shdocvw.dll", "no version information");
  EXPECT_EQ(SystemSetting(52, "Win32"), "FALSE");
  // Check 72 reads the registered version.
  reg.SetValue(machine::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", "Version",
               machine::RegValue::String("7.0.5730.10"), machine::kWow64_32Key);
  // Only the fourth part differs, 10 versus 11, which decides check 72.
  EXPECT_EQ(SystemSetting(72, "Win32"), "FALSE");
  reg.SetValue(machine::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", "Version",
               machine::RegValue::String("7.0.5730.11"), machine::kWow64_32Key);
  EXPECT_EQ(SystemSetting(72, "Win32"), "TRUE");
}

TEST_F(SystemInfoTest, FolderLocationsInBothViews) {
  // A 64-bit machine: a "Win32" script gets the 32-bit folders.
  const std::string user = M().profile().userName;
  // The third field picks the variant, such as Program Files versus Common Files, or the user's
  // documents versus the public ones. "Set 64 Bit Mode" switches the view for every line after it.
  ASSERT_EQ(Run("Get Folder Location: PF | 20 | FALSE\n"
                "Get Folder Location: CF | 20 | TRUE\n"
                "Get Folder Location: SYS | 23 | FALSE\n"
                "Set 64 Bit Mode: FALSE | FALSE | TRUE\n"
                "Get Folder Location: PF64 | 20 | FALSE\n"
                "Get Folder Location: CF64 | 20 | TRUE\n"
                "Get Folder Location: SYS64 | 23 | FALSE\n"
                "Get Folder Location: DOCS | 2 | FALSE\n"
                "Get Folder Location: ALLDOCS | 2 | TRUE\n"
                "Get Folder Location: BOOT | 9 | FALSE\n"
                "Get Folder Location: CD | 10 | FALSE\n"
                "Get Folder Location: WIN | 25 | FALSE\n"
                "Get Folder Location: QL | 26 | FALSE\n"
                "Get Folder Location: WWW | 27 | FALSE\n"
                "Get Folder Location: APPDATA | 15 | TRUE\n"
                "Get Folder Location: NONE | 28 | TRUE\n"),
            0)
      << Error();
  EXPECT_EQ(Var("PF"), "C:\\Program Files (x86)\\");
  EXPECT_EQ(Var("CF"), "C:\\Program Files (x86)\\Common Files\\");
  EXPECT_EQ(Var("SYS"), "C:\\Windows\\SysWOW64\\");
  EXPECT_EQ(Var("PF64"), "C:\\Program Files\\");
  EXPECT_EQ(Var("CF64"), "C:\\Program Files\\Common Files\\");
  EXPECT_EQ(Var("SYS64"), "C:\\Windows\\System32\\");
  EXPECT_EQ(Var("DOCS"), "C:\\Users\\" + user + "\\Documents\\");
  EXPECT_EQ(Var("ALLDOCS"), "C:\\Users\\Public\\Documents\\");
  EXPECT_EQ(Var("BOOT"), "C:\\");
  EXPECT_EQ(Var("CD"), "");
  EXPECT_EQ(Var("WIN"), "C:\\Windows\\");
  EXPECT_EQ(Var("QL"), "C:\\Users\\" + user + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\");
  EXPECT_EQ(Var("WWW"), "");
  EXPECT_EQ(Var("APPDATA"), "C:\\ProgramData\\");
  EXPECT_EQ(Var("NONE"), "");
  // Every non-empty folder, in both variants of 0 to 27, ends in a backslash.
  for (int n = 0; n <= 27; ++n)
    for (bool all : {false, true}) {
      const std::string f = FolderLocation(n, all, "Win32");
      if (!f.empty()) {
        EXPECT_EQ(f.back(), '\\') << n;
      }
    }

  // The web-server root: PathWWWRoot with environment references, else the
  // virtual root cut at its first comma.
  machine::Registry reg(M(), true);
  const char* roots = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots\\";
  // "C:\Inetpub\wwwroot,,201" is cut at its first comma, and a backslash is appended, giving
  // C:\Inetpub\wwwroot\.
  reg.SetValue(machine::RegRoot::LocalMachine, roots, "/", machine::RegValue::String("C:\\Inetpub\\wwwroot,,201"));
  EXPECT_EQ(FolderLocation(27, false, "Win32"), "C:\\Inetpub\\wwwroot\\");
  // Once PathWWWRoot exists it is used instead of the virtual root. %SystemDrive% expands to C:.
  reg.SetValue(machine::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\InetStp", "PathWWWRoot",
               machine::RegValue::ExpandString("%SystemDrive%\\www"), machine::kWow64_32Key);
  EXPECT_EQ(FolderLocation(27, false, "Win32"), "C:\\www\\");

  // A 32-bit machine has one view.
  PlayProfile([](machine::Profile& p) { p.is64Bit = false; });
  // On a 32-bit machine "Win32" and "x64" read the same single view.
  EXPECT_EQ(FolderLocation(20, false, "Win32"), "C:\\Program Files\\");
  EXPECT_EQ(FolderLocation(20, true, "x64"), "C:\\Program Files\\Common Files\\");
  EXPECT_EQ(FolderLocation(23, false, "Win32"), "C:\\Windows\\System32\\");
}

TEST_F(SystemInfoTest, FolderLocationsOnWindows98) {
  PlayProfile([](machine::Profile& p) {
    p.family = "9x";
    p.versionMajor = 4;
    p.versionMinor = 10;
    p.is64Bit = false;
  });
  EXPECT_EQ(FolderLocation(25, false, "Win32"), "C:\\Windows\\");
  EXPECT_EQ(FolderLocation(2, false, "Win32"), "C:\\My Documents\\");
  EXPECT_EQ(FolderLocation(18, true, "Win32"), "C:\\Windows\\Fonts\\");
}

TEST_F(SystemInfoTest, CheckDiskSpaceAgainstStatvfs) {
  // Calling M() creates the machine folder so statvfs has a real path to measure.
  M();  // the fresh machine folder
  const fs::path existing = root_ / "machine/drive_c/Program Files";
  struct statvfs st {};
  ASSERT_EQ(statvfs(existing.c_str(), &st), 0);
  // $free$ and total are stored as FREE and TOTAL. A path that does not exist yet is measured on
  // its drive without being created, and an unknown drive gives 0.
  ASSERT_EQ(Run("Check Disk Space: $free$ | C:\\\\Program Files\\\\Not Yet\\\\Deeper | TRUE\n"
                "Check Disk Space: total | C:\\Program Files | FALSE\n"
                "Check Disk Space: nowhere | Q:\\ | FALSE\n"),
            0)
      << Error();
  // Total is f_blocks times f_frsize, and available is f_bavail times f_frsize, both widened
  // before multiplying.
  const unsigned long long total = static_cast<unsigned long long>(st.f_blocks) * st.f_frsize;
  const unsigned long long avail = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  EXPECT_EQ(Var("TOTAL"), std::to_string(total));
  const long long free = std::stoll(Var("FREE"));
  // Free space moves while other programs write; the reserve of the file
  // system (f_bfree - f_bavail) is usually far larger than this margin.
  EXPECT_LT(std::llabs(free - static_cast<long long>(avail)), 256LL << 20) << "free space moved more than 256 MB";
  EXPECT_EQ(Var("NOWHERE"), "0");
  EXPECT_FALSE(fs::exists(root_ / "machine/drive_c/Program Files/Not Yet"));
}

TEST_F(SystemInfoTest, JunkProfileKeysGiveDefaults) {
  // The cached machine is dropped before its folder is removed, so the next call reads the junk
  // profile.
  machine::Machine::ResetCurrent();
  fs::remove_all(root_ / "machine");
  WriteText(root_ / "machine/profile.ini",
            "[Windows]\nFamily=Banana\nVersionMajor=abc\nServicePack=Service Pack x\nIs64Bit=maybe\n"
            "[Hardware]\nMemoryMB=-5\nScreenWidth=\n");
  // OsLevel(false) falls back to "0", while OsLevel(true) still gives some non-empty name.
  EXPECT_EQ(OsLevel(false), "0");
  EXPECT_FALSE(OsLevel(true).empty());
  for (int n = 0; n <= 77; ++n) SystemSetting(n, "Win32");  // answers, never crashes
  // MemoryMB of -5 is ignored in favour of the host's memory, which passes memory check 1.
  EXPECT_EQ(SystemSetting(1, "Win32"), "TRUE");            // memory from the host
}

}  // namespace
