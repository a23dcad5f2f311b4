// The rollback journal of one installation.
//
//  1. Every change is recorded (appended to the journal file and written
//     through) before it is made; a replaced or deleted file is first moved
//     (or, for files edited in place, copied) into the journal's backup folder.
//     A folder is recorded once made, and rolls back with all it holds, so
//     files written into folders this installation made need no entries.
//  2. Rollback undoes the entries newest first and is idempotent: an entry
//     whose change never happened undoes to nothing.
//  3. Commit deletes the backups and then the journal.
//  4. A journal left behind by a process that died is rolled back by the next
//     installation (RecoverStale), which holds the machine's install lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/machine/registry.h"

namespace machine {
class Machine;
}

namespace machine::msi {

class Journal {
 public:
  // Opens a new journal under <machine>/installer/journal/.
  explicit Journal(const Machine& m);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Before a file is created or replaced at `path`: moves an existing file
  // aside (move = true) or copies it (move = false, for edits in place).
  bool BeforeWriteFile(const std::string& path, bool move);
  // Before a file is deleted: moves it aside (the deletion is the move).
  bool RemoveFile(const std::string& path);
  // Creates the folder and its missing parents, recording each one created
  // (and adding it to `created`, parents first).
  bool CreateFolders(const std::string& path, std::vector<std::string>* created = nullptr);
  // Removes an empty folder, recording it.
  bool RemoveFolder(const std::string& path);
  // Registry changes through the service's registry, recorded first.
  RegResult SetValue(Registry& reg, RegRoot root, const std::string& key, const std::string& name,
                     const RegValue& v, unsigned view);
  // Records a value (and the keys above it that are missing) before the
  // caller changes it, for writes of several values at once.
  bool RecordValue(Registry& reg, RegRoot root, const std::string& key, const std::string& name, unsigned view);
  RegResult DeleteValue(Registry& reg, RegRoot root, const std::string& key, const std::string& name,
                        unsigned view);
  RegResult CreateKey(Registry& reg, RegRoot root, const std::string& key, unsigned view);
  // Deletes a key with no values and no subkeys (else leaves it).
  RegResult DeleteEmptyKey(Registry& reg, RegRoot root, const std::string& key, unsigned view);
  // Records the whole key (values and existence) before something else
  // rewrites it.
  bool SnapshotKey(Registry& reg, RegRoot root, const std::string& key, unsigned view);

  // A point in the journal: rollback reports it (newest first, between the
  // undoing of what came after it and what came before).
  bool Mark(const std::string& id);

  void Commit();
  void Rollback(const std::function<void(const std::string&)>& onMark = {});

  // Rolls back every journal left in the machine folder.
  static void RecoverStale(const Machine& m);

 private:
  Journal(const Machine& m, std::string path, bool replay);
  bool Append(const std::vector<std::string>& fields);
  std::string NewBackup();
  static void Undo(const Machine& m, const std::vector<std::string>& f);
  static void RollbackFile(const Machine& m, const std::string& path,
                           const std::function<void(const std::string&)>& onMark = {});

  const Machine& machine_;
  std::string path_;
  std::string backupDir_;
  int fd_ = -1;
  int backups_ = 0;
};

}  // namespace machine::msi
