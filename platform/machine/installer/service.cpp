// The installer service's entry points: the machine-wide lock, the external
// handler and the log, and the sessions that install, repair, advertise and
// remove.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/base/datetime.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/installer/journal.h"
#include "platform/machine/installer/msi.h"
#include "platform/machine/installer/package.h"
#include "platform/machine/installer/session.h"
#include "platform/machine/installer/transform.h"
#include "platform/machine/installer_service.h"
#include "platform/machine/machine.h"

namespace machine::msi {
namespace {

struct UiState {
  std::mutex mutex;
  ExternalUiHandler handler;
  unsigned filter = 0;
  int internalLevel = 5;
  unsigned logMode = 0;
  std::string logPath;
  unsigned logAttributes = 0;
};

UiState& Ui() {
  static UiState s;
  return s;
}

// The log of one installation: lines in UTF-16LE (NT) or Windows-1252 (9x),
// each written as it comes.
class Log {
 public:
  Log(const Machine& m) {
    UiState& ui = Ui();
    std::lock_guard<std::mutex> lock(ui.mutex);
    mode_ = ui.logMode;
    if (ui.logPath.empty()) return;
    std::string host = m.ToHost(ui.logPath);
    if (host.empty()) return;
    base::ForceDirectories(base::ExtractFileDir(host));
    bool append = ui.logAttributes & kLogAttrAppend;
    bool existed = base::FileSize(host) > 0;
    fd_ = open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    utf16_ = m.IsNT();
    if (fd_ >= 0 && utf16_ && !(append && existed)) Write(std::string("\xFF\xFE", 2));
  }
  ~Log() {
    if (fd_ >= 0) close(fd_);
  }
  bool wants(unsigned bit) const { return fd_ >= 0 && (mode_ & bit); }
  void Line(const std::string& text) {
    if (fd_ < 0) return;
    std::string t = text + "\r\n";
    Write(utf16_ ? base::Utf8ToUtf16LE(t) : base::Utf8ToCp1252(t));
  }

 private:
  void Write(const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left) {
      ssize_t n = write(fd_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  int fd_ = -1;
  unsigned mode_ = 0;
  bool utf16_ = true;
};

class InstallLock {
 public:
  explicit InstallLock(const std::string& path) {
    base::ForceDirectories(base::ExtractFileDir(path));
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string Now() { return base::FormatDateTime("m/d/yyyy  hh:nn:ss", base::Now()); }

const char* TypeName(unsigned type) {
  switch (type & 0xFF000000u) {
    case kMsgFatalExit: return "Fatal error: ";
    case kMsgError: return "Error: ";
    case kMsgWarning: return "Warning: ";
    case kMsgOutOfDiskSpace: return "Out of disk space: ";
    case kMsgFilesInUse: return "Files in use: ";
    default: return "";
  }
}

// Where the patches applied to a product are kept, until it is removed.
std::string PatchFolder(std::string_view productCode) {
  return Machine::Current().Root() + "/installer/patches/" + base::UpperCase(productCode);
}

std::string PatchCachePath(std::string_view productCode, std::string_view patchCode) {
  return PatchFolder(productCode) + "/" + base::UpperCase(patchCode) + ".msp";
}

// An error before any installation runs: the handler (through its filter)
// and the log get its text.
unsigned SendError(unsigned code, const std::string& text) {
  ExternalUiHandler handler;
  unsigned filter;
  {
    std::lock_guard<std::mutex> l(Ui().mutex);
    handler = Ui().handler;
    filter = Ui().filter;
  }
  if (handler && (filter & LogModeBit(kMsgError))) handler(kMsgError, text);
  Log log(Machine::Current());
  if (log.wants(LogModeBit(kMsgError))) log.Line(TypeName(kMsgError) + text);
  return code;
}

// TRANSFORMS=a.mst;b.mst on a first installation: the package becomes a copy
// with the transforms applied, in order, which the installation then caches
// (so repairs and removals see the transformed package).  Paths are relative
// to the package's folder unless absolute; a leading '@' or '|' is dropped.
// An installed or advertised product keeps its cached package as it is
// (the transforms are still checked).
unsigned ApplyCommandLineTransforms(const Machine& m, PackageData& pkg, const std::string& commandLine,
                                    std::string& copy, std::string& error) {
  std::string list;
  for (const auto& [n, v] : ParseCommandLine(commandLine).properties)
    if (n == "TRANSFORMS") list = v;
  if (list.empty()) return kSuccess;
  std::string code;
  if (const Table* props = pkg.Find("Property"))
    for (const auto& row : props->rows)
      if (row.size() > 1 && row[0] == "ProductCode") code = row[1];
  std::vector<std::string> msts;
  for (std::string part : base::Split(list, ';')) {
    part = base::Trim(part);
    if (!part.empty() && (part[0] == '@' || part[0] == '|')) part.erase(0, 1);
    if (part.empty()) continue;
    if (part[0] == ':') {
      error = "Error applying transforms: transforms stored in the package are not supported (" + part + ")";
      return kInstallTransformFailure;
    }
    bool absolute = part[0] == '\\' || part[0] == '/' || (part.size() > 1 && part[1] == ':');
    std::string host = absolute ? m.ToHost(part) : base::ExtractFileDir(pkg.path) + "/" + base::ReplaceAll(part, "\\", "/");
    TransformInfo info;
    if (host.empty() || !base::FileExists(host) || !ReadTransformInfo(host, info, error)) {
      error = "Error applying transforms.  Verify that the specified transform paths are valid: " + part;
      return kInstallTransformFailure;
    }
    if (((info.flags >> 16) & kValidateProduct) && !info.baseProductCode.empty() &&
        !base::SameText(info.baseProductCode, code)) {
      error = "Error applying transforms: " + part + " is for the product " + info.baseProductCode;
      return kInstallTransformFailure;
    }
    msts.push_back(host);
  }
  if (msts.empty()) return kSuccess;
  if (base::IsGuid(code) && InstallerService(m).QueryProductState(code) != kInstallStateUnknown) return kSuccess;
  copy = m.Root() + "/installer/cache/" + base::UpperCase(base::IsGuid(code) ? code : "package") + ".transformed.msi";
  base::ForceDirectories(base::ExtractFileDir(copy));
  PackageData t;
  if (!ApplyTransforms(pkg.path, msts, {}, copy, error) || LoadPackage(copy, t, error) != kSuccess) {
    error = "Error applying transforms: " + error;
    return kInstallTransformFailure;
  }
  t.sourcePath = pkg.path;
  pkg = std::move(t);
  return kSuccess;
}

std::string ProductVersionOf(const PackageData& pkg) {
  if (const Table* props = pkg.Find("Property"))
    for (const auto& row : props->rows)
      if (row.size() > 1 && row[0] == "ProductVersion") return row[1];
  return {};
}

// The patches applied to an installed product stay applied: an installation
// from another copy of its package (a repair or a change from the original
// setup) first applies them to a copy of that package, each as soon as the
// version it updates is reached, so that it neither brings back the files
// they replaced nor loses the ones they added; the installation then caches
// the patched copy.  Patches the package holds already (its PatchPackage
// rows: the cached package, or one MsiApplyPatch made) and patches for
// another version are left out; a removal takes the package as it is.
unsigned ApplyRecordedPatches(const Machine& m, PackageData& pkg, const std::string& commandLine, std::string& copy,
                              std::string& error) {
  std::string code;
  if (const Table* props = pkg.Find("Property"))
    for (const auto& row : props->rows)
      if (row.size() > 1 && row[0] == "ProductCode") code = row[1];
  if (!base::IsGuid(code) || InstallerService(m).QueryProductState(code) != kInstallStateDefault) return kSuccess;
  for (const auto& [n, v] : ParseCommandLine(commandLine).properties)
    if (n == "REMOVE" && base::SameText(v, "ALL")) return kSuccess;
  std::vector<std::string> pending = AppliedPatches(code);
  if (const Table* held = pkg.Find("PatchPackage"))
    for (const auto& row : held->rows)
      if (!row.empty())
        std::erase_if(pending, [&](const std::string& p) { return base::SameText(p, row[0]); });
  if (pending.empty()) return kSuccess;

  copy = m.Root() + "/installer/cache/" + base::UpperCase(code) + ".repatched.msi";
  const std::string step = copy + ".step";
  std::string current = pkg.path, version = ProductVersionOf(pkg);
  for (bool progress = true; progress && !pending.empty();) {
    progress = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      std::string why;
      unsigned r = ApplyPatchToPackage(current, PatchCachePath(code, *it), base::UpperCase(code), version, step, why);
      if (r == kPatchTargetNotFound) continue;  // another version: perhaps after the next one
      std::error_code ec;
      PackageData next;
      if (r != kSuccess || !std::filesystem::exists(step, ec) ||
          (std::filesystem::rename(step, copy, ec), ec) || LoadPackage(copy, next, why) != kSuccess) {
        std::filesystem::remove(step, ec);
        error = "The patch " + *it + " applied to this product cannot be applied to its package: " + why;
        return kPatchPackageOpenFailed;
      }
      current = copy;
      version = ProductVersionOf(next);
      pending.erase(it);
      progress = true;
      break;
    }
  }
  if (current == pkg.path) {  // none of them fitted this package
    copy.clear();
    return kSuccess;
  }
  PackageData patched;
  if (LoadPackage(copy, patched, error) != kSuccess) return kPatchPackageOpenFailed;
  patched.sourcePath = pkg.sourcePath.empty() ? pkg.path : pkg.sourcePath;
  pkg = std::move(patched);
  return kSuccess;
}

// `lockHeld`: the caller holds the machine-wide lock already (a patch, which
// prepares its package under it).
unsigned RunPackage(const std::string& packagePath, const std::string& commandLine, bool lockHeld = false) {
  Machine& m = Machine::Current();
  std::optional<InstallLock> lock;
  if (!lockHeld) {
    lock.emplace(InstallLockPath());
    if (!lock->held()) return kInstallAlreadyRunning;
  }
  Journal::RecoverStale(m);  // an installation that died is undone first

  Log log(m);
  ExternalUiHandler handler;
  unsigned filter;
  {
    std::lock_guard<std::mutex> l(Ui().mutex);
    handler = Ui().handler;
    filter = Ui().filter;
  }
  log.Line("=== Logging started: " + Now() + " ===");
  Messenger messenger;
  messenger.send = [&](unsigned type, const std::string& text) -> int {
    unsigned bit = LogModeBit(type);
    if (log.wants(bit) && (type & 0xFF000000u) != kMsgProgress) log.Line(TypeName(type) + text);
    if (handler && (filter & bit)) return handler(type, text);
    return 0;
  };
  messenger.log = [&](const std::string& line) {
    if (log.wants(LogModeBit(kMsgActionStart))) log.Line(line);
  };

  unsigned r;
  std::string host = m.ToHost(packagePath);
  PackageData pkg;
  std::string error;
  r = LoadPackage(host.empty() ? packagePath : host, pkg, error);
  std::string transformed;  // a copy with the command line's transforms, removed at the end
  struct Cleanup {
    const std::string& file;
    ~Cleanup() {
      std::error_code e;
      if (!file.empty()) std::filesystem::remove(file, e);
    }
  } cleanup{transformed};
  if (r == kSuccess) r = ApplyCommandLineTransforms(m, pkg, commandLine, transformed, error);
  std::string repatched;  // the same with the product's patches, removed at the end
  Cleanup cleanupPatched{repatched};
  if (r == kSuccess) r = ApplyRecordedPatches(m, pkg, commandLine, repatched, error);
  Session session(m, std::move(pkg), messenger);
  if (r != kSuccess) {
    messenger.send(kMsgError, error);
  } else {
    messenger.send(kMsgCommonData, "1: 0 2: " + std::to_string(m.profile().languageId) + " 3: 1252 ");
    r = session.Prepare(commandLine);
    if (r == kSuccess) r = session.Run();
    if (r == kSuccess && session.rebootRequired()) {
      m.RequestReboot("installation of " + session.productCode());
      bool force = base::SameText(session.Property("REBOOT"), "Force");
      bool suppressed = base::UpperCase(session.Property("REBOOT")).rfind("R", 0) == 0;
      r = force && !suppressed && base::SameText(session.Property("REBOOTPROMPT"), "S") ? kSuccessRebootInitiated
                                                                                     : kSuccessRebootRequired;
    }
    if (r == kInstallUserExit) messenger.send(kMsgInfo, "User cancelled installation.");
    if (log.wants(0x400))
      for (const auto& [n, v] : session.properties()) log.Line("Property(S): " + n + " = " + v);
  }
  log.Line(std::string("Product: ") + session.Property("ProductName") + " -- Installation completed " +
           (r == kSuccess || r == kSuccessRebootRequired ? "successfully." : "with error " + std::to_string(r) + "."));
  log.Line("=== Logging stopped: " + Now() + " ===");
  // A removed product's patches go with it.
  if (r == kSuccess && base::IsGuid(session.productCode()) &&
      InstallerService(m).QueryProductState(session.productCode()) == kInstallStateUnknown) {
    std::error_code ec;
    std::filesystem::remove_all(PatchFolder(session.productCode()), ec);
  }
  return r;
}

}  // namespace

const char* ResultText(unsigned code) {
  switch (code) {
    case kSuccess: return "The operation completed successfully.";
    case kInvalidHandle: return "The handle is invalid.";
    case kInvalidParameter: return "The parameter is incorrect.";
    case kOpenFailed: return "The system cannot open the device or file specified.";
    case kNoMoreItems: return "No more data is available.";
    case kInstallUserExit: return "The user cancelled the installation.";
    case kInstallFailure: return "Fatal error during installation.";
    case kUnknownProduct: return "This action is only valid for products that are currently installed.";
    case kBadQuerySyntax: return "The SQL query syntax is invalid or unsupported.";
    case kInstallAlreadyRunning:
      return "Another installation is already in progress. Complete that installation before proceeding with this "
             "install.";
    case kInstallPackageOpenFailed:
      return "This installation package could not be opened. Verify that the package exists and that you can access "
             "it, or contact the application vendor to verify that this is a valid Windows Installer package.";
    case kInstallPackageInvalid:
      return "This installation package could not be opened. Contact the application vendor to verify that this is "
             "a valid Windows Installer package.";
    case kInstallTransformFailure: return "Error applying transforms. Verify that the specified transform paths are valid.";
    case kFunctionFailed: return "Function failed during execution.";
    case kPatchPackageOpenFailed:
      return "This update package could not be opened. Verify that the update package exists and that you can "
             "access it, or contact the application vendor to verify that this is a valid Windows Installer update "
             "package.";
    case kProductVersion:
      return "Another version of this product is already installed. Installation of this version cannot continue. "
             "To configure or remove the existing version of this product, use Add/Remove Programs on the Control "
             "Panel.";
    case kInvalidCommandLine: return "Invalid command line argument. Consult the Windows Installer SDK for detailed command line help.";
    case kSuccessRebootInitiated: return "The requested operation is successful. The system will be restarted so the changes can take effect.";
    case kPatchTargetNotFound:
      return "The upgrade cannot be installed by the Windows Installer service because the program to be upgraded "
             "may be missing, or the upgrade may update a different version of the program.";
    case kInstallRemoteProhibited: return "Windows Installer does not permit installation from a Remote Desktop Connection.";
    case kSuccessRebootRequired:
      return "The requested operation is successful. Changes will not be effective until the system is rebooted.";
    default: return "";
  }
}

std::string InstallLockPath() { return Machine::Current().Root() + "/installer/install.lock"; }

int MsiQueryProductState(std::string_view productCode) {
  return InstallerService(Machine::Current()).QueryProductState(productCode);
}

ExternalUiHandler MsiSetExternalUI(ExternalUiHandler handler, unsigned filter) {
  std::lock_guard<std::mutex> l(Ui().mutex);
  ExternalUiHandler old = std::move(Ui().handler);
  Ui().handler = filter ? std::move(handler) : ExternalUiHandler();
  Ui().filter = filter;
  return old;
}

int MsiSetInternalUI(int level) {
  std::lock_guard<std::mutex> l(Ui().mutex);
  int old = Ui().internalLevel;
  Ui().internalLevel = level;
  return old;
}

unsigned MsiEnableLog(unsigned mode, const std::string& path, unsigned attributes) {
  std::lock_guard<std::mutex> l(Ui().mutex);
  Ui().logMode = mode;
  Ui().logPath = path;
  Ui().logAttributes = attributes;
  return kSuccess;
}

unsigned MsiInstallProduct(const std::string& packagePath, const std::string& commandLine) {
  return RunPackage(packagePath, commandLine);
}

unsigned MsiConfigureProduct(std::string_view productCode, int /*installLevel*/, int installState,
                             const std::string& commandLine) {
  Machine& m = Machine::Current();
  if (!base::IsGuid(productCode)) return kInvalidParameter;
  if (InstallerService(m).QueryProductState(productCode) == kInstallStateUnknown) return kUnknownProduct;
  std::string cached = CachedPackagePath(m, std::string(productCode));
  if (!base::FileExists(cached)) return kInstallPackageOpenFailed;
  std::string cl;
  if (installState == kInstallStateAbsent)
    cl = "REMOVE=ALL";
  else if (installState == kInstallStateAdvertised)
    cl = "ADVERTISE=ALL";
  else
    cl = "REINSTALL=ALL REINSTALLMODE=vomus";
  return RunPackage(cached, cl + " " + commandLine);
}

std::vector<std::string> AppliedPatches(std::string_view productCode) {
  std::vector<std::string> out;
  std::string dir = PatchFolder(productCode);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".msp") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

unsigned MsiApplyPatch(const std::string& patchPath, const std::string& /*installPackage*/, int /*installType*/,
                       const std::string& commandLine) {
  Machine& m = Machine::Current();
  std::string host = m.ToHost(patchPath);
  if (host.empty() || !base::FileExists(host)) return kPatchPackageOpenFailed;
  std::string error;
  PatchInfo info;
  if (!ReadPatchInfo(host, info, error)) return SendError(kPatchPackageOpenFailed, error);
  InstallerService svc(m);
  std::string product;
  for (const auto& code : info.targetProductCodes)
    if (svc.QueryProductState(code) == kInstallStateDefault) {
      product = base::UpperCase(code);
      break;
    }
  if (product.empty())
    return SendError(kPatchTargetNotFound, "None of the products the patch updates is installed");
  // The cached package is read and the patched one made under the lock, so
  // that no other installation changes them meanwhile.
  InstallLock lock(InstallLockPath());
  if (!lock.held()) return kInstallAlreadyRunning;
  Journal::RecoverStale(m);
  // A patch applied before is not applied again.
  if (base::IsGuid(info.patchCode) && base::FileExists(PatchCachePath(product, info.patchCode))) return kSuccess;

  PackageData cached;
  if (LoadPackage(CachedPackagePath(m, product), cached, error) != kSuccess)
    return SendError(kPatchTargetNotFound, error);
  std::string version;
  if (const Table* props = cached.Find("Property"))
    for (const auto& row : props->rows)
      if (row.size() > 1 && row[0] == "ProductVersion") version = row[1];

  // The patched package is made beside the cached one and installed from
  // there (the source folder is then the cache, as for a repair through the
  // cached package); the installation copies it over the cached package as
  // part of its journal, so a failure keeps the cached package as it was.
  std::string patched = base::ChangeFileExt(cached.path, ".patched.msi");
  struct Cleanup {
    std::string file;
    ~Cleanup() {
      std::error_code e;
      std::filesystem::remove(file, e);
    }
  } cleanup{patched};
  unsigned r = ApplyPatchToPackage(cached.path, host, product, version, patched, error);
  if (r != kSuccess) return SendError(r, error);
  // PATCH names the patch being applied, for the package's conditions.
  r = RunPackage(patched, "REINSTALL=ALL REINSTALLMODE=omus PATCH=\"" + m.ToWindows(host) + "\" " + commandLine, true);
  if (r == kSuccess || r == kSuccessRebootRequired || r == kSuccessRebootInitiated) {
    std::string keep = PatchCachePath(product, base::IsGuid(info.patchCode) ? info.patchCode : "{unknown}");
    base::ForceDirectories(base::ExtractFileDir(keep));
    std::error_code ec;
    std::filesystem::copy_file(host, keep, std::filesystem::copy_options::overwrite_existing, ec);
  }
  return r;
}

unsigned MsiSourceListAddSource(std::string_view productCode, std::string_view, const std::string&) {
  return base::IsGuid(productCode) ? kSuccess : kInvalidParameter;
}

}  // namespace machine::msi
