// Helpers shared by the parts of the history store.
#pragma once

#include <string>
#include <string_view>

#include "monitor/history/history_store.h"

namespace kv90::history {

// "<path without .dat><ext>", e.g. the ".rdc" beside a ".dat".
std::string CompanionPath(const std::string& datPath, const char* ext);
// The length of the graph settings block at the start of `bytes`; 0 with
// `error` when it does not parse.
std::size_t SettingsBlockLength(std::string_view bytes, std::string& error);
// The 16 flags and the blocks of the devices below `deviceCount` (each
// checked to be one whole settings block; HistoryError with `key` if not).
std::string EncodeSettingsTail(const GraphSettingsBlocks& blocks, int deviceCount, const char* key);
// Removes a database's files (and the temporary files of its writers).
void RemoveDatabaseFiles(const std::string& datPath, storage::FileOps& ops);

}  // namespace kv90::history
