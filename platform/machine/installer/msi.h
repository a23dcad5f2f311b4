// The installer service's interface: the calls the setup engine makes where
// a Windows program calls the installer's library.  Packages are real
// installer databases (.msi) read with libmsi; nothing of GLib shows here.
//
// Handles are small numbers valid in the whole process; 0 is never a valid
// handle.  Every function returns a result code (kSuccess = 0) whose text
// ResultText gives.  Products are installed onto machine::Machine::Current().
//
//  1. One installation at a time per machine, across processes: a second one
//     returns kInstallAlreadyRunning (1618) at once.
//  2. An installation that fails or is cancelled leaves the machine as it was
//     (files, folders, registry, INI files, shortcuts, environment, product
//     records); one that dies is undone by the next installation that starts.
//  3. Every message goes through the external handler when its type is in
//     the handler's filter; an answer of kAnswerCancel (2) cancels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace machine::msi {

using MsiHandle = unsigned;

// ---- result codes ----------------------------------------------------------
constexpr unsigned kSuccess = 0;
constexpr unsigned kInvalidHandle = 6;
constexpr unsigned kOpenFailed = 110;
constexpr unsigned kInvalidParameter = 87;
constexpr unsigned kNoMoreItems = 259;
constexpr unsigned kInstallUserExit = 1602;
constexpr unsigned kInstallFailure = 1603;
constexpr unsigned kUnknownProduct = 1605;
constexpr unsigned kBadQuerySyntax = 1615;
constexpr unsigned kInstallAlreadyRunning = 1618;
constexpr unsigned kInstallPackageOpenFailed = 1619;
constexpr unsigned kInstallPackageInvalid = 1620;
constexpr unsigned kInstallTransformFailure = 1624;
constexpr unsigned kFunctionFailed = 1627;
constexpr unsigned kInstallRemoteProhibited = 1645;
constexpr unsigned kProductVersion = 1638;
constexpr unsigned kInvalidCommandLine = 1639;
constexpr unsigned kPatchPackageOpenFailed = 1635;
constexpr unsigned kPatchTargetNotFound = 1642;
constexpr unsigned kSuccessRebootInitiated = 1641;
constexpr unsigned kSuccessRebootRequired = 3010;
// The installer's message text for a result code ("" for an unknown code).
const char* ResultText(unsigned code);

// ---- database --------------------------------------------------------------
constexpr int kDbOpenReadOnly = 0;
constexpr int kDbOpenTransact = 1;
constexpr int kDbOpenDirect = 2;  // changes kept on close as well as on commit
constexpr int kModifyUpdate = 2;

unsigned MsiOpenDatabase(const std::string& path, int mode, MsiHandle& db);
unsigned MsiDatabaseOpenView(MsiHandle db, const std::string& sql, MsiHandle& view);
// `params` (a record, or 0) fills the statement's '?' markers in order.
unsigned MsiViewExecute(MsiHandle view, MsiHandle params = 0);
// kNoMoreItems after the last row.
unsigned MsiViewFetch(MsiHandle view, MsiHandle& record);
// kModifyUpdate writes a fetched record's fields back into its row (the
// view must select from one table).
unsigned MsiViewModify(MsiHandle view, int mode, MsiHandle record);
unsigned MsiViewClose(MsiHandle view);
unsigned MsiDatabaseCommit(MsiHandle db);

MsiHandle MsiCreateRecord(unsigned fields);
unsigned MsiRecordGetFieldCount(MsiHandle record);
bool MsiRecordIsNull(MsiHandle record, unsigned field);
unsigned MsiRecordGetString(MsiHandle record, unsigned field, std::string& value);
unsigned MsiRecordSetString(MsiHandle record, unsigned field, const std::string& value);
constexpr int kMsiNullInteger = static_cast<int>(0x80000000u);
int MsiRecordGetInteger(MsiHandle record, unsigned field);  // kMsiNullInteger when empty
unsigned MsiRecordSetInteger(MsiHandle record, unsigned field, int value);

// Summary information: property ids as the installer numbers them
// (7 template, 9 package code, 14 schema, 15 word count, ...).
constexpr unsigned kVtEmpty = 0, kVtI4 = 3, kVtLpstr = 30, kVtFiletime = 64;
unsigned MsiGetSummaryInformation(MsiHandle db, unsigned updateCount, MsiHandle& summary);
unsigned MsiSummaryInfoGetProperty(MsiHandle summary, unsigned property, unsigned& type, int& intValue,
                                   std::string& text);
unsigned MsiSummaryInfoSetProperty(MsiHandle summary, unsigned property, unsigned type, int intValue,
                                   const std::string& text);
unsigned MsiSummaryInfoPersist(MsiHandle summary);

unsigned MsiCloseHandle(MsiHandle handle);

// ---- products --------------------------------------------------------------
constexpr int kInstallStateInvalidArg = -2;
constexpr int kInstallStateUnknown = -1;
constexpr int kInstallStateAdvertised = 1;
constexpr int kInstallStateAbsent = 2;
constexpr int kInstallStateLocal = 3;
constexpr int kInstallStateDefault = 5;
int MsiQueryProductState(std::string_view productCode);

// ---- user interface and log ------------------------------------------------
// Message types (top byte of the handler's first argument).
constexpr unsigned kMsgFatalExit = 0x00000000, kMsgError = 0x01000000, kMsgWarning = 0x02000000,
                   kMsgUser = 0x03000000, kMsgInfo = 0x04000000, kMsgFilesInUse = 0x05000000,
                   kMsgResolveSource = 0x06000000, kMsgOutOfDiskSpace = 0x07000000,
                   kMsgActionStart = 0x08000000, kMsgActionData = 0x09000000, kMsgProgress = 0x0A000000,
                   kMsgCommonData = 0x0B000000, kMsgInitialize = 0x0C000000, kMsgTerminate = 0x0D000000,
                   kMsgShowDialog = 0x0E000000;
// The filter and log-mode bit of a message type: 1 << (type >> 24).
constexpr unsigned LogModeBit(unsigned type) { return 1u << (type >> 24); }
constexpr int kAnswerCancel = 2;

// The handler gets the message type with its box style (the low 24 bits)
// and the text; it answers 0 (not handled), 1 (OK) or a box answer, and
// kAnswerCancel to cancel the installation.
using ExternalUiHandler = std::function<int(unsigned typeAndStyle, const std::string& text)>;
// Installs the handler for the messages whose bits are in `filter`
// (0 removes it); returns the previous one.  Process-wide.
ExternalUiHandler MsiSetExternalUI(ExternalUiHandler handler, unsigned filter);
// Interface level of later installations; only the value is kept (the
// service shows no windows of its own).  Returns the previous level.
int MsiSetInternalUI(int level);

// Logs later installations to `path` (empty: no log), the messages of the
// types in `mode`; attributes: 1 append, 2 write each line through.
// UTF-16LE on NT-family profiles, Windows-1252 on 9x.
constexpr unsigned kLogAttrAppend = 1, kLogAttrFlushEachLine = 2;
unsigned MsiEnableLog(unsigned mode, const std::string& path, unsigned attributes);

// ---- installing --------------------------------------------------------------
// Installs (ADDLOCAL=ALL or the levels of the package), repairs (REINSTALL=ALL),
// advertises (ADVERTISE=ALL) or removes (REMOVE=ALL) the product of the
// package, as the command line says; TRANSFORMS=a.mst;b.mst transforms the
// package first (kInstallTransformFailure when one cannot be applied).
unsigned MsiInstallProduct(const std::string& packagePath, const std::string& commandLine);
// By product code, through the package cached at installation:
// state kInstallStateAbsent removes, kInstallStateLocal/Default reinstalls.
unsigned MsiConfigureProduct(std::string_view productCode, int installLevel, int installState,
                             const std::string& commandLine = {});
// A patch (.msp): its transforms applied to a copy of the installed
// product's cached package, which is then reinstalled (REINSTALL=ALL
// REINSTALLMODE=omus, then `commandLine`) with the changed files from the
// patch's cabinet and becomes the cached package.  kPatchPackageOpenFailed
// when the patch cannot be read or applied, kPatchTargetNotFound when no
// product it updates is installed (or another version of it); else what the
// reinstallation returns.  A patch applied before answers kSuccess at once.
// `installPackage` and `installType` are not used.
unsigned MsiApplyPatch(const std::string& patchPath, const std::string& installPackage, int installType,
                       const std::string& commandLine);
// The codes of the patches applied to an installed product (kept with it
// until it is removed), in code order.
std::vector<std::string> AppliedPatches(std::string_view productCode);
// A package opened for a session of actions (what a 9x removal does):
// properties set one by one, then MsiDoAction(h, "INSTALL") runs the
// installation with them as its command line; MsiGetMode(h, 6 or 7)
// answers whether that run asked for a reboot.  Closed with MsiCloseHandle.
unsigned MsiOpenPackage(const std::string& packagePath, MsiHandle& package);
unsigned MsiSetProperty(MsiHandle package, const std::string& name, const std::string& value);
unsigned MsiDoAction(MsiHandle package, const std::string& action);
constexpr int kRunModeRebootAtEnd = 6, kRunModeRebootNow = 7;
bool MsiGetMode(MsiHandle package, int mode);

// Source lists are kept by the engine; accepted and ignored here.
unsigned MsiSourceListAddSource(std::string_view productCode, std::string_view userName, const std::string& source);

// The name a package's CustomAction table gives (in its Source column,
// custom action type 1) to read the engine's hand-over file: every entry
// of "<TempFolder>\<ProductCode>" becomes a property.
constexpr const char* kHandOverDll = "SetupEngineHandOver";
constexpr const char* kHandOverEntry = "ReadHandOver";

// The lock every installation holds (host path), for tests and tools.
std::string InstallLockPath();

}  // namespace machine::msi
