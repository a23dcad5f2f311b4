// Fixed version information of PE files (.exe, .dll), read from the file's
// resource section without loading it: the VS_FIXEDFILEINFO of the first
// RT_VERSION resource, and its first translation (language identifier).
//
// The writer makes the smallest PE image that carries such a resource: the
// stand-in system files of a machine folder and test fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine {

struct FileVersion {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
  int language = -1;  // the first translation's language identifier; -1 when none
};

// The file version of a PE image in memory / on the host; nullopt when the
// bytes are not a PE image or carry no version resource.  Never reads
// outside the bytes, whatever they hold.
std::optional<FileVersion> ReadPeVersion(std::string_view bytes);
std::optional<FileVersion> ReadPeFileVersion(const std::string& hostPath);

// A minimal 32-bit PE image (one .rsrc section) with the given version and
// translation.
std::string MakeVersionedPe(const FileVersion& version);

}  // namespace machine
