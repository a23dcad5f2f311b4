// The CSV text of the history view, free of files: the header line and its
// device table, one data line, the export line, the sampling interval, and
// the single-byte code pages.
//
// The parsers work on the bytes of a line: everything they look at (the
// words DATE, TIME and ADR, digits, separators) is ASCII, which the
// single-byte code pages and UTF-8 share, so a line never needs decoding.
// Only the database name (DevName) carries other characters; it is kept
// as the code page's bytes, one per character.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/comm/logger_config.h"

namespace kv90::history {

// ---- code pages ---------------------------------------------------------------
enum class CodePage { Windows1250, Windows1252 };
// "windows-1250", "cp1250", "1250" (any case) and the same for 1252.
std::optional<CodePage> ParseCodePage(std::string_view name);
// Single-byte text -> UTF-8 (bytes the code page leaves undefined become U+FFFD).
std::string SingleByteToUtf8(std::string_view bytes, CodePage cp);
// UTF-8 -> single-byte text; characters the code page lacks become '?'.
std::string Utf8ToSingleByte(std::string_view utf8, CodePage cp);

// DevName: the text bytes (low byte of each word, up to a zero byte), and
// back (at most five bytes).
std::string DevNameBytes(const std::array<std::uint8_t, 10>& raw);
std::array<std::uint8_t, 10> DevNameFromBytes(std::string_view bytes);

// ---- header -----------------------------------------------------------------------
// True when the line holds "DATE", "TIME" and "ADR".
bool IsHeaderLine(std::string_view line);

struct CsvHeader {
  LoggerConfig Config;            // devices built from the columns (DevName etc. left zero)
  int ColumnCount = 0;            // non-empty columns of the header line
  int DateColumn = -1, TimeColumn = -1;
  std::vector<int> ValueColumns;  // column index of channel k, in channel order
  std::vector<int> ChannelDevice; // device index of channel k
};

enum class HeaderStatus { Ok, BadAddress, BadLayout };
struct HeaderResult {
  HeaderStatus Status = HeaderStatus::Ok;
  std::string Detail;  // the offending column or what is wrong
};

// Builds the device table from a header line.  BadAddress when a column's
// address is not a number of 0..65535; BadLayout when a column is not of
// the "ADR<address>_<code>" form, DATE or TIME is missing, a code fits no
// rule, or the table does not give one channel per column (or holds more
// than 16 devices).
HeaderResult ParseCsvHeader(std::string_view line, CsvHeader& out);

// ---- data lines ----------------------------------------------------------------------
// "yyyy.MM.dd" (also with "/" or "-") and "hh:mm:ss"; nullopt when not a
// real date or time.
std::optional<double> ParseCsvDate(std::string_view s);
std::optional<double> ParseCsvTime(std::string_view s);
// A value with "," (or ".") as decimal separator, optionally in double
// quotes; `decimals` gets the digits after the separator.  An empty cell is
// the status code -22000 (the export writes formats 8 and above empty).
std::optional<double> ParseCsvValue(std::string_view s, int& decimals);

// One data line: its time and one value per channel (`values` and
// `decimals` sized to the channel count).  False with `why` when the line
// is not a data line of this header.
bool ParseCsvRow(std::string_view line, const CsvHeader& h, double& time, std::vector<double>& values,
                 std::vector<int>& decimals, std::string* why = nullptr);

// ---- export ----------------------------------------------------------------------------
// "DATE; TIME; ADR<address>_<channel name>; ..." (no line end).
std::string CsvHeaderLine(const LoggerConfig& cfg);
// Appends one value cell as the export writes it: "," as decimal separator,
// padded to the decimals of `format`; empty for a format of 8 or more;
// values of -22000 and below as plain text.
void AppendCsvValue(std::string& out, double value, int format);
// Appends "yyyy.MM.dd; hh:mm:ss".
void AppendCsvDateTime(std::string& out, double time);
// The same written at `p`, which must have room for kMaxCsvValueText
// (kMaxCsvDateTimeText) bytes: the writers may use all of it as scratch.
// They return the end of the text.
constexpr std::size_t kMaxCsvValueText = 40;
constexpr std::size_t kMaxCsvDateTimeText = 24;
char* WriteCsvValue(char* p, double value, int format);
char* WriteCsvDateTime(char* p, double time);

// ---- interval and blocks ------------------------------------------------------------------
// The most frequent difference between consecutive times (seconds, whole
// seconds); differences within one second of an earlier one count for it;
// the first wins a tie.  0 when there is no positive difference.
int DetectIntervalSeconds(const std::vector<double>& times);
// True when `t` lies within one second of `prev` + `intervalSeconds`.
bool ContinuesBlock(double prev, double t, int intervalSeconds);

// The value format after the file showed `decimals` decimals for one of the
// device's channels: the width (2 or 4 bytes) kept, decimals raised to at
// most 3; formats of 8 and above unchanged.
std::uint16_t RaisedFormat(std::uint16_t format, int decimals);

}  // namespace kv90::history
