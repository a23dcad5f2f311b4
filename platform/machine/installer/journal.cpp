/*
 * Records each change of an installation as a line of hex-encoded fields appended to a journal
 * file named by process id and a new GUID, and replays those lines newest first to undo them. The
 * public methods first read the current state (lstat, registry reads), append an entry, and make
 * the change only if the append succeeded. Backups are numbered files in a folder named after the
 * journal plus ".bak", numbered by a counter that BeforeWriteFile and RemoveFile share. Rollback
 * and RecoverStale both go through RollbackFile, which parses the file, hands each entry to Undo
 * and reports "mark" entries.
 */
#include "platform/machine/installer/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"

namespace machine::msi {
namespace {

// Journal lines: fields hex-encoded, separated by blanks.
std::string Hex(std::string_view s) {
  // Two lowercase hex digits per byte, so "Ab" becomes "4162"; blanks and newlines inside paths or
  // values cannot break the line and field layout.
  static const char* d = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2 + 1);
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  // An empty field is written as "-", so no field is ever zero characters wide; '-' is never a hex
  // digit, so Unhex can map it back to an empty string.
  return out.empty() ? "-" : out;
}

std::string Unhex(std::string_view s) {
  if (s == "-") return {};
  // Accepts only the lowercase digits Hex writes, taking them in pairs, so "4162" decodes to "Ab".
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(v(s[i]) * 16 + v(s[i + 1]));
  return out;
}

// A registry value as one field: type, then its data.
std::string EncodeValue(const RegValue& v) {
  // The field is "<type number>:<data>"; a MultiString {"a","b"} becomes "<type>:a\0b\0", each
  // string ending in a NUL, which the later hex encoding carries through the journal line.
  std::string out = std::to_string(static_cast<unsigned>(v.type)) + ":";
  switch (v.type) {
    case RegType::String:
    case RegType::ExpandString: return out + v.text;
    case RegType::MultiString: {
      std::string j;
      for (const auto& s : v.strings) j += s + '\0';
      return out + j;
    }
    case RegType::DWord:
    case RegType::QWord: return out + std::to_string(v.number);
    default: return out + v.bytes;
  }
}

// Splits at the first colon only, so string data may itself contain colons; std::stoul and
// std::stoull throw on a malformed field, and RollbackFile catches that.
RegValue DecodeValue(const std::string& s) {
  std::size_t colon = s.find(':');
  unsigned type = static_cast<unsigned>(std::stoul(s.substr(0, colon)));
  std::string data = s.substr(colon + 1);
  switch (static_cast<RegType>(type)) {
    case RegType::String: return RegValue::String(data);
    case RegType::ExpandString: return RegValue::ExpandString(data);
    case RegType::MultiString: {
      std::vector<std::string> parts;
      std::size_t b = 0;
      for (std::size_t i = 0; i < data.size(); ++i)
        if (data[i] == '\0') {
          parts.push_back(data.substr(b, i - b));
          b = i + 1;
        }
      return RegValue::MultiString(parts);
    }
    case RegType::DWord: return RegValue::DWord(static_cast<std::uint32_t>(std::stoull(data)));
    case RegType::QWord: return RegValue::QWord(std::stoull(data));
    case RegType::Binary: return RegValue::Binary(data);
    default: return RegValue::Raw(type, data);
  }
}

std::string JournalDir(const Machine& m) { return m.Root() + "/installer/journal"; }

}  // namespace

Journal::Journal(const Machine& m) : machine_(m) {
  std::string dir = JournalDir(m);
  base::ForceDirectories(dir);
  // The process id plus a GUID keeps journals of concurrent or later installations apart, and the
  // ".jnl" suffix is what RecoverStale looks for.
  path_ = dir + "/" + std::to_string(getpid()) + "-" + base::NewGuid() + ".jnl";
  backupDir_ = path_ + ".bak";
  // O_EXCL ensures the journal is a fresh file; when the open fails, fd_ stays negative, ok() is
  // false and every Append fails, so no recorded change goes ahead.
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ >= 0) base::ForceDirectories(backupDir_);
}

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

bool Journal::Append(const std::vector<std::string>& fields) {
  if (fd_ < 0) return false;
  std::string line;
  for (const auto& f : fields) {
    if (!line.empty()) line += ' ';
    line += Hex(f);
  }
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  // Loops over short writes and retries on EINTR; any other write error returns false, and callers
  // then leave their change undone.
  while (left) {
    ssize_t n = write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Pre-increment, so the first backup of a journal is "<journal>.bak/1".
std::string Journal::NewBackup() { return backupDir_ + "/" + std::to_string(++backups_); }

bool Journal::BeforeWriteFile(const std::string& path, bool move) {
  struct stat st;
  // A path that does not exist gets a "created" entry, so rollback unlinks whatever is written
  // there; lstat examines a symlink itself rather than its target.
  if (lstat(path.c_str(), &st) != 0) return Append({"created", path});
  if (S_ISDIR(st.st_mode)) return false;
  std::string bak = NewBackup();
  // The entry is appended before the move or copy, so a crash in between leaves an entry whose
  // backup is missing, which Undo skips.
  if (!Append({"backup", path, bak})) return false;
  if (move) return rename(path.c_str(), bak.c_str()) == 0;
  std::error_code ec;
  return std::filesystem::copy_file(path, bak, std::filesystem::copy_options::overwrite_existing, ec);
}

bool Journal::RemoveFile(const std::string& path) {
  struct stat st;
  // A file that is already gone needs no entry and counts as removed.
  if (lstat(path.c_str(), &st) != 0) return true;
  std::string bak = NewBackup();
  if (!Append({"backup", path, bak})) return false;
  return rename(path.c_str(), bak.c_str()) == 0;
}

bool Journal::CreateFolders(const std::string& path, std::vector<std::string>* created) {
  if (path.empty() || base::DirectoryExists(path)) return true;
  std::string parent = base::ExtractFileDir(path);
  // Parents are made first, so both the entries and `created` run from the outermost folder
  // inward; recursion stops where ExtractFileDir returns an empty string or the path itself.
  if (!parent.empty() && parent != path && !CreateFolders(parent, created)) return false;
  // Recorded once made (a folder that appeared meanwhile is not ours to
  // remove); a crash in between leaves at most an empty folder.
  if (mkdir(path.c_str(), 0755) != 0) return errno == EEXIST;
  if (!Append({"mkdir", path})) return false;
  if (created) created->push_back(path);
  return true;
}

bool Journal::RemoveFolder(const std::string& path) {
  if (!base::DirectoryExists(path)) return true;
  // If rmdir then fails, the entry's undo is a mkdir of a folder that still exists.
  if (!Append({"rmdir", path})) return false;
  return rmdir(path.c_str()) == 0;
}

RegResult Journal::SetValue(Registry& reg, RegRoot root, const std::string& key, const std::string& name,
                            const RegValue& v, unsigned view) {
  // When recording fails, the registry is left untouched and kRegIoFailed is returned.
  if (!RecordValue(reg, root, key, name, view)) return kRegIoFailed;
  return reg.SetValue(root, key, name, v, view);
}

bool Journal::RecordValue(Registry& reg, RegRoot root, const std::string& key, const std::string& name,
                          unsigned view) {
  // For key "A\B\C" with only "A" present, "A\B" and then "A\B\C" are recorded; rollback runs
  // newest first, so the deeper key is deleted first, and each one only if it is empty.
  if (!reg.KeyExists(root, key, view)) {
    // Record every missing key from the top, so rollback deletes those it made.
    std::vector<std::string> parts = base::Split(key, '\\');
    std::string k;
    for (const auto& p : parts) {
      k += (k.empty() ? "" : "\\") + p;
      if (!reg.KeyExists(root, k, view))
        Append({"regkey", std::to_string(static_cast<unsigned>(root)), k, std::to_string(view)});
    }
  }
  RegValue old;
  // A missing value is recorded as "absent" so rollback deletes it; an encoded value always has
  // "type:" in front, so it can never read "absent".
  bool existed = reg.GetValue(root, key, name, old, view) == kRegOk;
  return Append({"regval", std::to_string(static_cast<unsigned>(root)), key, name, std::to_string(view),
                 existed ? EncodeValue(old) : std::string("absent")});
}

RegResult Journal::DeleteValue(Registry& reg, RegRoot root, const std::string& key, const std::string& name,
                               unsigned view) {
  RegValue old;
  // No value means nothing to delete and nothing to record.
  if (reg.GetValue(root, key, name, old, view) != kRegOk) return kRegOk;
  if (!Append({"regval", std::to_string(static_cast<unsigned>(root)), key, name, std::to_string(view),
               EncodeValue(old)}))
    return kRegIoFailed;
  return reg.DeleteValue(root, key, name, view);
}

RegResult Journal::CreateKey(Registry& reg, RegRoot root, const std::string& key, unsigned view) {
  // Missing prefixes are recorded exactly as in RecordValue.
  if (reg.KeyExists(root, key, view)) return kRegOk;
  std::vector<std::string> parts = base::Split(key, '\\');
  std::string k;
  for (const auto& p : parts) {
    k += (k.empty() ? "" : "\\") + p;
    if (!reg.KeyExists(root, k, view))
      Append({"regkey", std::to_string(static_cast<unsigned>(root)), k, std::to_string(view)});
  }
  return reg.CreateKey(root, key, view);
}

RegResult Journal::DeleteEmptyKey(Registry& reg, RegRoot root, const std::string& key, unsigned view) {
  if (!reg.KeyExists(root, key, view)) return kRegOk;
  // A key with any subkey or value is left in place without an entry and reported as kRegOk.
  if (!reg.SubKeys(root, key, view).empty() || !reg.ValueNames(root, key, view).empty()) return kRegOk;
  // Undo recreates the key empty, which is how it was before the deletion.
  if (!Append({"regkeydel", std::to_string(static_cast<unsigned>(root)), key, std::to_string(view)}))
    return kRegIoFailed;
  return reg.DeleteKey(root, key, view);
}

bool Journal::SnapshotKey(Registry& reg, RegRoot root, const std::string& key, unsigned view) {
  if (!reg.KeyExists(root, key, view)) {
    // The topmost missing key goes on rollback with all that is under it.
    std::vector<std::string> parts = base::Split(key, '\\');
    std::string k;
    for (const auto& p : parts) {
      k += (k.empty() ? "" : "\\") + p;
      // Only the first missing prefix is recorded, and Undo deletes it with everything under it.
      if (!reg.KeyExists(root, k, view))
        return Append({"regtree", std::to_string(static_cast<unsigned>(root)), k, std::to_string(view)});
    }
    return true;
  }
  // Recorded last value first: rollback undoes newest first, so the values
  // come back in their order.
  std::vector<std::string> valueNames = reg.ValueNames(root, key, view);
  for (auto it = valueNames.rbegin(); it != valueNames.rend(); ++it) {
    const std::string& name = *it;
    RegValue old;
    if (reg.GetValue(root, key, name, old, view) == kRegOk &&
        !Append({"regval", std::to_string(static_cast<unsigned>(root)), key, name, std::to_string(view),
                 EncodeValue(old)}))
      return false;
  }
  // Values added later are removed on rollback: the key's value list now.
  std::string names;
  // Written after the values, so rollback meets this entry first: it deletes values added since,
  // and the "regval" entries then restore the old ones.
  for (const std::string& name : reg.ValueNames(root, key, view)) names += name + '\0';
  return Append({"regnames", std::to_string(static_cast<unsigned>(root)), key, std::to_string(view), names});
}

void Journal::Commit() {
  // With fd_ at -1, any later Append fails.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  std::error_code ec;
  std::filesystem::remove_all(backupDir_, ec);
  unlink(path_.c_str());
}

bool Journal::Mark(const std::string& id) { return Append({"mark", id}); }

void Journal::Rollback(const std::function<void(const std::string&)>& onMark) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // RollbackFile also deletes the journal file and its backup folder.
  RollbackFile(machine_, path_, onMark);
}

void Journal::Undo(const Machine& m, const std::vector<std::string>& f) {
  if (f.empty()) return;
  const std::string& kind = f[0];
  Registry reg(m, true);
  // Any entry field that is not a number makes std::stoul throw; RollbackFile skips that entry.
  auto root = [&](const std::string& s) { return static_cast<RegRoot>(std::stoul(s)); };
  if (kind == "created" && f.size() >= 2) {
    unlink(f[1].c_str());
  } else if (kind == "backup" && f.size() >= 3) {
    struct stat st;
    // The backup is moved back only if it exists, so an entry written just before a crash, with no
    // move after it, leaves the file where it is.
    if (lstat(f[2].c_str(), &st) == 0) rename(f[2].c_str(), f[1].c_str());
  } else if (kind == "mkdir" && f.size() >= 2) {
    // A folder this installation made goes with all it holds: files written
    // into new folders are not journaled one by one.
    std::error_code ec;
    std::filesystem::remove_all(f[1], ec);
  } else if (kind == "rmdir" && f.size() >= 2) {
    mkdir(f[1].c_str(), 0755);
  } else if (kind == "regkey" && f.size() >= 4) {
    unsigned view = static_cast<unsigned>(std::stoul(f[3]));
    // Only an empty key is deleted, so content added by others, or by later entries that failed,
    // keeps the key.
    if (reg.SubKeys(root(f[1]), f[2], view).empty() && reg.ValueNames(root(f[1]), f[2], view).empty())
      reg.DeleteKey(root(f[1]), f[2], view);
  } else if (kind == "regtree" && f.size() >= 4) {
    reg.DeleteKey(root(f[1]), f[2], static_cast<unsigned>(std::stoul(f[3])));
  } else if (kind == "regkeydel" && f.size() >= 4) {
    reg.CreateKey(root(f[1]), f[2], static_cast<unsigned>(std::stoul(f[3])));
  } else if (kind == "regval" && f.size() >= 6) {
    unsigned view = static_cast<unsigned>(std::stoul(f[4]));
    // "absent" means the value did not exist before, so restoring means deleting it.
    if (f[5] == "absent")
      reg.DeleteValue(root(f[1]), f[2], f[3], view);
    else
      reg.SetValue(root(f[1]), f[2], f[3], DecodeValue(f[5]), view);
  } else if (kind == "regnames" && f.size() >= 5) {
    unsigned view = static_cast<unsigned>(std::stoul(f[3]));
    // The field holds the NUL-terminated names the key had at snapshot time; every value now on
    // the key that is not among them is deleted.
    std::vector<std::string> keep;
    std::size_t b = 0;
    for (std::size_t i = 0; i < f[4].size(); ++i)
      if (f[4][i] == '\0') {
        keep.push_back(f[4].substr(b, i - b));
        b = i + 1;
      }
    for (const std::string& name : reg.ValueNames(root(f[1]), f[2], view))
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) reg.DeleteValue(root(f[1]), f[2], name, view);
  }
}

void Journal::RollbackFile(const Machine& m, const std::string& path,
                           const std::function<void(const std::string&)>& onMark) {
  auto text = base::ReadFileBytes(path);
  std::vector<std::vector<std::string>> entries;
  // A missing or unreadable journal yields no entries, but the journal and its backup folder are
  // still removed.
  if (text) {
    for (const std::string& line : base::Split(*text, '\n')) {
      if (line.empty()) continue;
      std::vector<std::string> f;
      for (const std::string& h : base::Split(line, ' ')) f.push_back(Unhex(h));
      entries.push_back(std::move(f));
    }
  }
  // Newest first; marks are reported in that same sequence, between the undo of what followed them
  // and what preceded them.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->size() >= 2 && (*it)[0] == "mark") {
      if (onMark) onMark((*it)[1]);
      continue;
    }
    try {
      Undo(m, *it);
    } catch (...) {
      // A damaged entry (a journal cut short by a crash) is skipped.
    }
  }
  std::error_code ec;
  // Same backup-folder name the constructor derives from the journal path.
  std::filesystem::remove_all(path + ".bak", ec);
  unlink(path.c_str());
}

void Journal::RecoverStale(const Machine& m) {
  std::string dir = JournalDir(m);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> files;
  // All names are collected before any rollback, because RollbackFile deletes files in the
  // directory being read; "x.jnl.bak" folders end in ".bak" and do not match.
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jnl") == 0) files.push_back(dir + "/" + n);
  }
  closedir(d);
  for (const std::string& f : files) RollbackFile(m, f);
}

}  // namespace machine::msi
