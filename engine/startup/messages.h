// The engine's message table: 115 slots of fixed messages, English by
// default, replaced from a message file (the data appended to qel.lib, or a
// shared message file of a language).
//
// File format: ANSI text, CR LF lines; one block of 115 lines, then any
// number of entries of a language name line and a block of 115 lines.
//
// Invariants:
//  1. Every slot has one name in `Msg` and one row in `MessageCatalogue()`
//     (slot, name, English default); code refers to slots by name only.
//  2. Loading takes the first block, then each language block in turn until
//     one is named like the user's language (upper-cased comparison); the
//     table thus holds the matching block or, without a match, the last one.
//  3. A file that ends inside a block leaves the remaining slots as they
//     were; slots 91 to 111 are reserved: read and discarded.
//  4. Loading never writes a file: the appended data is read in memory.
//  5. Data is Windows-1252, or UTF-8 when it is valid UTF-8 as a whole
//     (a byte-order mark is skipped).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace engine {

enum class Msg : int {
  CommonControls = 1,
  ResourceNotFound = 2,
  ResourceDecompression = 3,
  DatabaseNotFound = 4,
  RuntimeErrorInInstall = 5,
  UnitBytes = 6,
  UnitKB = 7,
  UnitMB = 8,
  GetUndefinedVariable = 9,
  SetUndefinedVariable = 10,
  Copying = 11,
  CopyFailed = 12,
  DownloadingWebMedia = 13,
  DownloadFailed = 14,
  ExtractingWebMedia = 15,
  ExtractFailed = 16,
  LocateSources = 17,
  SourcesRequired = 18,
  GeneralSetupFailure = 19,
  RuntimeErrorInScript = 20,
  PercentComplete = 21,
  BytesReceived = 22,
  WizardCaption = 23,
  Preparing = 24,
  RetryDownloadCaption = 25,
  RetryDownloadText = 26,
  ProxyInformation = 27,
  ProxyServer = 28,
  ProxyPort = 29,
  RetryDownloadNote = 30,
  ButtonYes = 31,
  ButtonNo = 32,
  RetryExtractionCaption = 33,
  RetryExtractionText = 34,
  RetryExtractionDownload = 35,
  RetryExtractionAgain = 36,
  RetryExtractionNote = 37,
  ButtonOK = 38,
  ButtonCancel = 39,
  ConfirmCancel = 40,
  ProxyUser = 41,
  ProxyPassword = 42,
  CaptionFatalError = 43,
  CaptionError = 44,
  CaptionWarning = 45,
  CaptionMessage = 46,
  CaptionFilesInUse = 47,
  CaptionOutOfDiskSpace = 48,
  ResumeDownloadText = 49,
  ResumeDownloadQuestion = 50,
  ResumeDownloadResume = 51,
  ResumeDownloadNew = 52,
  ResumeDownloadNote = 53,
  Slot54 = 54,
  StatusFindingResource = 55,
  StatusConnecting = 56,
  StatusRedirecting = 57,
  StatusBeginDownloadData = 58,
  StatusDownloadingData = 59,
  StatusEndDownloadData = 60,
  StatusBeginDownloadComponents = 61,
  StatusInstallingComponents = 62,
  StatusEndDownloadComponents = 63,
  StatusUsingCachedCopy = 64,
  StatusSendingRequest = 65,
  StatusClassIdAvailable = 66,
  StatusMimeTypeAvailable = 67,
  StatusCacheFileNameAvailable = 68,
  StatusBeginSyncOperation = 69,
  StatusEndSyncOperation = 70,
  StatusBeginUpload = 71,
  StatusUploading = 72,
  StatusEndUpload = 73,
  StatusProtocolClassId = 74,
  StatusEncoding = 75,
  StatusVerifiedMimeType = 76,
  StatusClassInstallLocation = 77,
  StatusDecoding = 78,
  StatusLoadingMimeHandler = 79,
  StatusContentDisposition = 80,
  StatusFilterReportMimeType = 81,
  StatusClsidCanInstantiate = 82,
  StatusIUnknownAvailable = 83,
  StatusDirectBind = 84,
  StatusRawMimeType = 85,
  StatusProxyDetecting = 86,
  StatusAcceptRanges = 87,
  PendingOperations = 88,
  SelectLanguageCaption = 89,
  SelectLanguageText = 90,
  Reserved91 = 91, Reserved92, Reserved93, Reserved94, Reserved95, Reserved96, Reserved97,
  Reserved98, Reserved99, Reserved100, Reserved101, Reserved102, Reserved103, Reserved104,
  Reserved105, Reserved106, Reserved107, Reserved108, Reserved109, Reserved110,
  Reserved111 = 111,
  FlashFailed = 112,
  FeatureLocal = 113,
  FeatureEntireLocal = 114,
  FeatureUnavailable = 115,
};

inline constexpr int kMessageSlots = 115;
inline constexpr int kFirstReservedSlot = 91;
inline constexpr int kLastReservedSlot = 111;

struct MessageEntry {
  Msg slot;
  std::string_view name;     // the enumerator's name
  std::string_view english;  // the built-in default
};

// The one catalogue: row i is slot i + 1.
const std::array<MessageEntry, kMessageSlots>& MessageCatalogue();

// The current text of a slot (UTF-8).
const std::string& Message(Msg slot);
// Reads message data into the table; see invariants 2, 3 and 5.
void LoadMessagesFromData(std::string_view ansiBytes, std::string_view userLanguage);
// Loads a message file (host path); false when it cannot be read.
bool LoadMessages(const std::string& hostPath, std::string_view userLanguage);
// Back to the built-in English texts.
void ResetMessages();

}  // namespace engine
