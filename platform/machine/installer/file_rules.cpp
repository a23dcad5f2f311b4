#include "platform/machine/installer/file_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/base/text.h"
#include "platform/machine/pe_version.h"

namespace machine::msi {

std::optional<FileVersion> ParseFileVersion(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts = base::Split(text, '.');
  if (parts.size() > 4) return std::nullopt;
  FileVersion v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    unsigned long n = 0;
    if (i < parts.size()) {
      if (parts[i].empty() || parts[i].size() > 5) return std::nullopt;
      for (char c : parts[i])
        if (c < '0' || c > '9') return std::nullopt;
      n = std::stoul(parts[i]);
      if (n > 0xFFFF) return std::nullopt;
    }
    v = (v << 16) | n;
  }
  return v;
}

std::string FileVersionText(FileVersion v) {
  return std::to_string(v >> 48) + "." + std::to_string((v >> 32) & 0xFFFF) + "." + std::to_string((v >> 16) & 0xFFFF) +
         "." + std::to_string(v & 0xFFFF);
}

std::optional<FileVersion> ReadFileVersion(const std::string& path, int* language) {
  // Never waits on a pipe or a device standing where a file is expected.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  char head[2] = {};
  std::string bytes;
  // Only a program image can carry a version: anything else is not read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, head, 2, 0) == 2 && head[0] == 'M' &&
      head[1] == 'Z') {
    // Version resources live in the first megabytes of real images.
    bytes.resize(static_cast<std::size_t>(std::min<off_t>(st.st_size, off_t{64} << 20)));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (bytes.empty()) return std::nullopt;
  auto v = ReadPeVersion(bytes);
  if (!v) return std::nullopt;
  if (language) *language = v->language;
  return static_cast<FileVersion>(v->major) << 48 | static_cast<FileVersion>(v->minor) << 32 |
         static_cast<FileVersion>(v->build) << 16 | v->revision;
}

ExistingFile ReadExistingFile(const std::string& path) {
  ExistingFile e;
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME | STATX_TYPE, &sx) != 0) return e;
  e.exists = true;
  if (!S_ISREG(sx.stx_mode)) return e;
  e.version = ReadFileVersion(path, &e.language);
  // Files the service writes get the time of their cabinet entry (or of
  // their source), which is older than their creation: a later time means
  // someone changed the file.  Without a creation time nothing counts as
  // changed.
  if (sx.stx_mask & STATX_BTIME) {
    auto ns = [](const statx_timestamp& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
    e.modified = ns(sx.stx_mtime) > ns(sx.stx_btime);
  }
  return e;
}

FileDecision DecideFile(const NewFile& in, const ExistingFile& ex, const std::string& mode) {
  if (!ex.exists) return FileDecision::Install;
  auto has = [&](char c) { return mode.find(c) != std::string::npos; };
  if (has('a')) return FileDecision::Install;
  if (has('p')) return FileDecision::KeepMissingOnly;
  if (in.companion) {
    // A companion file follows its parent: kept only when the parent on the
    // machine is newer.
    if (in.version && ex.version && *ex.version > *in.version) return FileDecision::KeepNewerOrEqual;
    return FileDecision::Install;
  }
  if (in.version) {
    if (!ex.version) return FileDecision::Install;  // versioned wins over unversioned
    const FileVersion a = *in.version, b = *ex.version;
    bool replace = has('d') ? a != b : has('e') ? b <= a : b < a;
    // Equal versions: a file with a language replaces one without, and a
    // file in the product's language one in another.
    if (!replace && a == b && !has('d') && in.language >= 0 && in.language != ex.language)
      replace = ex.language < 0 || in.language == in.productLanguage;
    return replace ? FileDecision::Install : FileDecision::KeepNewerOrEqual;
  }
  if (ex.version) return FileDecision::KeepVersioned;
  if (in.hashMatches) return FileDecision::KeepSameHash;
  if (ex.modified) return FileDecision::KeepModified;
  return FileDecision::Install;
}

const char* DecisionText(FileDecision d) {
  switch (d) {
    case FileDecision::Install: return "";
    case FileDecision::KeepMissingOnly: return "Won't Overwrite; the file exists and only missing files are installed";
    case FileDecision::KeepNewerOrEqual: return "Won't Overwrite; Existing file is of an equal or newer version";
    case FileDecision::KeepVersioned: return "Won't Overwrite; Existing file is versioned, the new one is not";
    case FileDecision::KeepModified: return "Won't Overwrite; Existing file is unversioned but modified";
    case FileDecision::KeepSameHash: return "Won't Overwrite; Existing file has the same hash";
  }
  return "";
}

}  // namespace machine::msi
