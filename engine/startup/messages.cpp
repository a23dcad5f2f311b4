// Engine message table: see messages.h.
#include "engine/startup/messages.h"

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace engine {
namespace {

// Builds one catalogue row from a slot enumerator and its English default; `#slot` turns the
// enumerator's name into the name field, so M(UnitKB, "KB") gives {Msg::UnitKB, "UnitKB", "KB"}.
#define M(slot, text) MessageEntry{Msg::slot, #slot, text}
// Rows must appear in slot order, one per slot. A surplus row fails to compile, and a missing row
// leaves a value-initialised entry with slot 0. The static_assert below rejects that, along with
// any reordered or duplicated row.
constexpr std::array<MessageEntry, kMessageSlots> kCatalogue = {{
    M(CommonControls, "Please install the common controls update from Microsoft before attempting to install this product."),
    M(ResourceNotFound, "Setup resource not found"),
    M(ResourceDecompression, "Setup resource decompression failure"),
    M(DatabaseNotFound, "Setup database not found"),
    M(RuntimeErrorInInstall, "Runtime error in install: "),
    M(UnitBytes, "bytes"),
    M(UnitKB, "KB"),
    M(UnitMB, "MB"),
    M(GetUndefinedVariable, "Attempting to get value of undefined variable "),
    M(SetUndefinedVariable, "Attempting to set value of undefined variable "),
    M(Copying, "Copying: "),
    M(CopyFailed, "Unable to copy installation data to local folders"),
    M(DownloadingWebMedia, "Downloading Web Media: "),
    M(DownloadFailed, "Unable to download installation data from the web"),
    M(ExtractingWebMedia, "Extracting Web Media: "),
    M(ExtractFailed, "Unable to extract installation data downloaded from the web"),
    M(LocateSources, "Please locate your original setup sources to continue operation"),
    M(SourcesRequired, "Original setup sources required to complete operation, sources not found"),
    M(GeneralSetupFailure, "General setup failure"),
    M(RuntimeErrorInScript, "Runtime error in setup script:"),
    M(PercentComplete, "% complete"),
    M(BytesReceived, "bytes received"),
    M(WizardCaption, "Corvane Wizard"),
    M(Preparing, "Corvane is preparing the Corvane Wizard which will install this application. Please wait."),
    M(RetryDownloadCaption, "Retry Download?"),
    M(RetryDownloadText, "Downloading of installation data from the web has failed. Would you like to try again?"),
    M(ProxyInformation, " Proxy Information (optional) "),
    M(ProxyServer, "Proxy &Server:"),
    M(ProxyPort, "Proxy &Port:"),
    M(RetryDownloadNote, "If you choose No, setup will exit. However, you will be able to resume your download from where it left off when you re-run setup."),
    M(ButtonYes, "&Yes"),
    M(ButtonNo, "&No"),
    M(RetryExtractionCaption, "Retry Extraction?"),
    M(RetryExtractionText, "Extraction of installation data downloaded from the web has failed. What would you like to do?"),
    M(RetryExtractionDownload, "&Download a fresh copy of the installation data."),
    M(RetryExtractionAgain, "Try to &extract the existing download data again."),
    M(RetryExtractionNote, "If you choose Cancel, setup will exit. Your existing download data will be preserved."),
    M(ButtonOK, "&OK"),
    M(ButtonCancel, "&Cancel"),
    M(ConfirmCancel, "Are you sure you want to cancel?"),
    M(ProxyUser, "Proxy &User:"),
    M(ProxyPassword, "Proxy Pass&word:"),
    M(CaptionFatalError, "Fatal Error"),
    M(CaptionError, "Error"),
    M(CaptionWarning, "Warning"),
    M(CaptionMessage, "Message"),
    M(CaptionFilesInUse, "Files in Use"),
    M(CaptionOutOfDiskSpace, "Out of Disk Space"),
    M(ResumeDownloadText, "Downloading of installation data from the web has failed. Please make sure you are connected to the Internet."),
    M(ResumeDownloadQuestion, "Would you like to:"),
    M(ResumeDownloadResume, "Try to &resume the broken download?"),
    M(ResumeDownloadNew, "Download a &new copy of the data instead?"),
    M(ResumeDownloadNote, "If you choose Cancel, setup will exit. However, you will be able to resume your download from where it left off when you re-run setup."),
    M(Slot54, ""),
    M(StatusFindingResource, "Locating resource"),
    M(StatusConnecting, "Connecting to"),
    M(StatusRedirecting, "Redirecting to"),
    M(StatusBeginDownloadData, "Beginning data transfer"),
    M(StatusDownloadingData, "Transferring data"),
    M(StatusEndDownloadData, "Finishing data transfer"),
    M(StatusBeginDownloadComponents, "Beginning component download"),
    M(StatusInstallingComponents, "Installing components"),
    M(StatusEndDownloadComponents, "Finishing component download"),
    M(StatusUsingCachedCopy, "Resuming broken download"),
    M(StatusSendingRequest, "Requesting data"),
    M(StatusClassIdAvailable, "CLASSID available"),
    M(StatusMimeTypeAvailable, "Download data recognized"),
    M(StatusCacheFileNameAvailable, "Saving download information"),
    M(StatusBeginSyncOperation, "Beginning synchronous operation"),
    M(StatusEndSyncOperation, "Finishing synchronous operation"),
    M(StatusBeginUpload, "Beginning data upload"),
    M(StatusUploading, "Uploading data"),
    M(StatusEndUpload, "Finishing data upload"),
    M(StatusProtocolClassId, "Protocol CLASSID"),
    M(StatusEncoding, "Encoding"),
    M(StatusVerifiedMimeType, "Download data recognized and verified"),
    M(StatusClassInstallLocation, "Class install location"),
    M(StatusDecoding, "Decoding"),
    M(StatusLoadingMimeHandler, "Loading data handler"),
    M(StatusContentDisposition, "Content disposition attach"),
    M(StatusFilterReportMimeType, "Download data filtered"),
    M(StatusClsidCanInstantiate, "CLSID can instantiate"),
    M(StatusIUnknownAvailable, "COM services unavailable"),
    M(StatusDirectBind, "Direct bind"),
    M(StatusRawMimeType, "Unrecognized download data"),
    M(StatusProxyDetecting, "Detecting proxy information"),
    M(StatusAcceptRanges, "Accept ranges"),
    M(PendingOperations, "A previously executed setup still has pending operations on the system. Please restart your computer before attempting to install this product."),
    M(SelectLanguageCaption, "Select Setup Language"),
    M(SelectLanguageText, "Please select the language to use during the installation:"),
    M(Reserved91, ""), M(Reserved92, ""), M(Reserved93, ""), M(Reserved94, ""), M(Reserved95, ""),
    M(Reserved96, ""), M(Reserved97, ""), M(Reserved98, ""), M(Reserved99, ""), M(Reserved100, ""),
    M(Reserved101, ""), M(Reserved102, ""), M(Reserved103, ""), M(Reserved104, ""), M(Reserved105, ""),
    M(Reserved106, ""), M(Reserved107, ""), M(Reserved108, ""), M(Reserved109, ""), M(Reserved110, ""),
    M(Reserved111, ""),
    M(FlashFailed, "Unable to play Flash movie"),
    M(FeatureLocal, "Will be &installed on local hard drive"),
    M(FeatureEntireLocal, "&Entire feature will be installed on local hard drive"),
    M(FeatureUnavailable, "Entire feature will be &unavailable"),
}};
#undef M

// Evaluated at compile time. Row i must carry slot i + 1, so row 0 is CommonControls (1) and row
// 114 is FeatureUnavailable (115); a skipped or repeated enumerator shifts every later row and
// fails.
constexpr bool CatalogueInOrder() {
  for (int i = 0; i < kMessageSlots; ++i)
    if (static_cast<int>(kCatalogue[static_cast<std::size_t>(i)].slot) != i + 1) return false;
  return true;
}
static_assert(CatalogueInOrder(), "the catalogue lists every slot once, in slot order");

using Table = std::array<std::string, kMessageSlots + 1>;

// Index 0 is never written and stays empty, so a slot's enum value indexes the table directly.
// Slot54 and the reserved slots 91 to 111 get the empty strings the catalogue gives them.
Table Defaults() {
  Table t{};
  for (const MessageEntry& e : kCatalogue) t[static_cast<std::size_t>(e.slot)] = std::string(e.english);
  return t;
}

// A function-local static built from the defaults on first use. Message, ResetMessages and the
// loader all share it, and loads overwrite its strings in place.
Table& TheTable() {
  static Table table = Defaults();
  return table;
}

// Lines of ANSI data: CR LF, lone LF or lone CR end a line; a final line
// ending adds no empty line.
class LineReader {
 public:
  // Only a view is kept, so the caller's buffer must outlive the reader.
  explicit LineReader(std::string_view data) : data_(data) {}
  bool AtEnd() const { return pos_ >= data_.size(); }
  // Returns the text before the next CR or LF and moves past that one line ending. "a\r\nb\rc\n"
  // yields "a", "b", "c" and then AtEnd; "a\n\nb" yields "a", "", "b".
  std::string_view Next() {
    const std::size_t start = pos_;
    std::size_t i = start;
    while (i < data_.size() && data_[i] != '\r' && data_[i] != '\n') ++i;
    std::string_view line = data_.substr(start, i - start);
    if (i < data_.size()) {
      // CR LF counts as a single ending; a lone CR or a lone LF skips just one byte.
      if (data_[i] == '\r' && i + 1 < data_.size() && data_[i + 1] == '\n') ++i;
      ++i;
    }
    // With no terminator left, i equals the size, so AtEnd turns true; after a final line ending
    // it is also true, and no empty last line is produced.
    pos_ = i;
    return line;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

const std::array<MessageEntry, kMessageSlots>& MessageCatalogue() { return kCatalogue; }

// Values outside 1 to 115 return one shared empty string instead of indexing outside the table.
// The reference points into the table, so its text changes when a later load or reset replaces the
// slot.
const std::string& Message(Msg slot) {
  const int i = static_cast<int>(slot);
  static const std::string kEmpty;
  if (i < 1 || i > kMessageSlots) return kEmpty;
  return TheTable()[static_cast<std::size_t>(i)];
}

// Discards every loaded text, including slots a partial load wrote.
void ResetMessages() { TheTable() = Defaults(); }

// The table is not reset first. A slot that no block reaches keeps its previous text, either
// English or from an earlier load.
void LoadMessagesFromData(std::string_view ansiBytes, std::string_view userLanguage) {
  Table& table = TheTable();
  // Data that is valid UTF-8 is taken as such (a Czech or Polish file cannot
  // be Windows-1252); any other is Windows-1252.
  if (ansiBytes.substr(0, 3) == "\xEF\xBB\xBF") ansiBytes.remove_prefix(3);
  // Decided once for the whole data after the mark is removed. A single byte that is not valid
  // UTF-8 anywhere makes every line, including the language names, go through the Windows-1252
  // conversion.
  const bool utf8 = base::IsValidUtf8(ansiBytes);
  auto text = [utf8](std::string_view line) { return utf8 ? std::string(line) : base::Cp1252ToUtf8(line); };
  LineReader in(ansiBytes);
  // Consumes at most 115 lines, one per slot, and stops early at the end of the data. Lines for
  // slots 91 to 111 are read but not stored, which keeps the next four lines aligned with slots
  // 112 to 115.
  auto readBlock = [&] {
    for (int slot = 1; slot <= kMessageSlots && !in.AtEnd(); ++slot) {
      std::string_view line = in.Next();
      if (slot >= kFirstReservedSlot && slot <= kLastReservedSlot) continue;
      table[static_cast<std::size_t>(slot)] = text(line);
    }
  };
  // The first block has no name line and is always applied.
  readBlock();
  // Both sides are upper-cased, so "german" matches a "GERMAN" name line. An empty user language
  // never matches, so every block is applied and the last one wins.
  const std::string wanted = base::UpperCase(userLanguage);
  // Each pass reads one name line, then applies its block, then stops if the name matched. With
  // blocks FRENCH and GERMAN, "french" stops after the French block, while "italian" ends with the
  // German block.
  while (!in.AtEnd()) {
    const std::string name = base::UpperCase(text(in.Next()));
    readBlock();
    if (!wanted.empty() && name == wanted) break;
  }
}

// A read failure returns false with the table untouched. Any bytes that are read, even none, are
// loaded and give true.
bool LoadMessages(const std::string& hostPath, std::string_view userLanguage) {
  const auto bytes = base::ReadFileBytes(hostPath);
  if (!bytes) return false;
  LoadMessagesFromData(*bytes, userLanguage);
  return true;
}

}  // namespace engine
