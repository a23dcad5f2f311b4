// Placeholder bodies; the real ones replace this file.
#include "monitor/history/history_store.h"

namespace kv90::history {

namespace {
[[noreturn]] void NotYet(const char* key) { throw HistoryError(key, "not available yet"); }
}  // namespace

std::vector<DatabaseEntry> ListDatabases(const std::string&, storage::FileOps&) { return {}; }
std::string NewDatabasePath(const std::string&, double, storage::FileOps&) { NotYet("msg_ErrorOnImportFromCSV"); }
void ExportCsv(const std::string&, const std::string&, const CsvOptions&, const Progress&, storage::FileOps&) {
  NotYet("msg_ExportFileNameIsNotValid");
}
ImportResult ImportCsv(const std::string&, const std::string&, const CsvOptions&, const GraphSettingsBlocks&,
                       const Progress&, storage::FileOps&) {
  NotYet("msg_ErrorOnImportFromCSV");
}
ImportResult ImportLoggerLines(const std::vector<std::string>&, const LoggerConfig&, int, const std::string&,
                               const GraphSettingsBlocks&, const Progress&, storage::FileOps&) {
  NotYet("msg_ErrorOnImportFromCSV");
}
GraphSettingsBlocks ReadGraphSettingsBlocks(const std::string&, storage::FileOps&) {
  return GraphSettingsBlocks(16);
}
void WriteGraphSettingsBlocks(const std::string&, const GraphSettingsBlocks&, storage::FileOps&) {}

}  // namespace kv90::history
