// One installation, repair, advertisement or removal of a package: the
// properties, the sequence of actions and the plan they build, and its
// execution with rollback.  Internal to the installer service.
#pragma once

#include <functional>
#include <map>
#include <unordered_map>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/installer/msi_text.h"
#include "platform/machine/installer/package.h"
#include "platform/machine/installer/plan.h"

namespace machine {
class Machine;
}

namespace machine::msi {

class Journal;

// Where messages go: the external handler (through its filter) and the log.
struct Messenger {
  std::function<int(unsigned type, const std::string& text)> send;  // returns the answer
  std::function<void(const std::string& line)> log;                 // a line for the log only
};

class Session {
 public:
  Session(const Machine& m, PackageData package, Messenger messenger);
  ~Session();

  // Sets the properties for `commandLine`; kSuccess or an error code.
  unsigned Prepare(const std::string& commandLine);
  // Runs the sequence: plans, then executes at InstallFinalize (or at the end).
  unsigned Run();
  // Runs the sequence up to execution and returns the plan (for tests).
  unsigned PlanOnly(Plan& out);

  const std::map<std::string, std::string>& properties() const { return props_; }
  std::string Property(std::string_view name) const;
  void SetProperty(const std::string& name, const std::string& value);
  bool rebootRequired() const { return reboot_; }
  const std::string& lastError() const { return lastError_; }
  std::string productCode() const { return Property("ProductCode"); }

 private:
  struct Feature {
    std::string parent;
    int level = 1;
    int installed = -1;  // -1 unknown, 3 local
    int action = -1;
  };
  struct Component {
    std::string directory;
    std::string condition;
    std::string keyPath;
    int attributes = 0;
    int installed = -1;
    int action = -1;
  };
  struct FileInfo {
    std::string component;
    std::string name;  // long name
    std::int64_t size = 0;
    int attributes = 0;
    int sequence = 0;
    std::string version;  // a version, or the key of its companion parent
    std::string language;
  };

  unsigned RunSequence(bool execute);
  unsigned DoAction(const std::string& name, bool execute);
  unsigned CustomAction(const std::string& name);
  unsigned ReadHandOver();
  unsigned LaunchConditions();
  unsigned CostFinalize();
  unsigned ResolveDirectories();
  unsigned InstallValidate();
  unsigned FindRelatedProducts();
  unsigned MigrateFeatureStates();
  unsigned ResolveStates();
  unsigned RemoveExistingProducts(bool execute);
  unsigned Execute();

  void PlanCreateFolders();
  unsigned PlanInstallFiles();
  unsigned PlanRegistry();
  unsigned PlanIni();
  unsigned PlanShortcuts();
  unsigned PlanEnvironment();
  void PlanRegisterProduct();
  void PlanRemoval();
  // tables.cpp
  unsigned AppSearch();
  std::string Locate(const std::string& signature, int guard) const;
  std::string Located(const std::string& signature, const std::string& value, int type, int depth) const;
  std::string FindSigned(const std::string& signature, const std::string& windowsDir, int depth) const;
  bool MatchesSignature(const std::string& signature, const std::string& hostFile) const;
  void PlanRemoveFileRows(int installMode, std::vector<Step>& files, std::vector<Step>& folders);
  void PlanRemoveFiles();
  unsigned PlanDuplicateFiles();
  unsigned PlanServices();
  void PlanServiceControl(bool start);
  unsigned PlanClassInfo(const std::string& action);
  void ReportSelfReg(const std::string& action);
  void AddRegistryWrite(const std::string& action, RegRoot root, const std::string& key, const std::string& name,
                        const RegValue& value, unsigned view);

  ConditionContext Conditions() const;
  FormatContext Formats() const;
  std::string Format(std::string_view text) const;
  ConditionResult Evaluate(std::string_view condition) const;
  std::string DirectoryPath(const std::string& dir) const;  // Windows form, trailing '\'
  std::string Host(const std::string& windowsPath) const;
  std::string FilePath(const std::string& fileKey) const;   // Windows form
  bool ComponentInstalling(const std::string& component) const;
  unsigned RegView(const std::string& component) const;
  bool PerMachine() const;
  std::string ReinstallMode() const;  // lower case, "omus" when not given
  // The file rules for a file whose place is taken (`existing` says whether
  // it is): true when the file on the machine stays.
  bool KeepExisting(const std::string& fileKey, const std::string& hostPath, bool& existing);

  int Send(unsigned type, const std::string& text);
  unsigned Fail(const std::string& message, unsigned code = 1603);
  // A failure of the service itself (its records cannot be kept): FATALEXIT.
  unsigned FailFatal(const std::string& message);
  // An in-script custom action run as the plan executes: the error text of
  // one that fails (type 19), else "".
  std::string ScriptAction(const Step& s);
  // Asks the handler about files to replace or delete that a running process
  // holds open (FILESINUSE) until none is, or it answers ignore; false when
  // it cancels.
  bool FilesInUse(const std::vector<std::string>& hostPaths);
  void ActionStart(const std::string& name);
  bool Cancelled() const { return cancelled_; }

  const Machine& m_;
  PackageData pkg_;
  Messenger messenger_;
  std::map<std::string, std::string> props_;
  std::set<std::string> fixedDirs_;     // directory properties set before resolution
  std::map<std::string, std::string> dirs_;
  std::map<std::string, Feature> features_;
  std::map<std::string, Component> components_;
  std::map<std::string, FileInfo> files_;
  // MsiFileHash rows by file key, made on the first look (a repair looks
  // once per file).
  std::unordered_map<std::string, const std::vector<std::string>*> fileHashRows_;
  bool fileHashIndexed_ = false;
  std::vector<std::string> manifest_;   // lines of the installed product (removal, repair)
  Plan plan_;
  bool planned_ = false;
  bool removing_ = false;
  bool advertising_ = false;
  bool repairing_ = false;
  bool reboot_ = false;
  bool cancelled_ = false;
  bool executed_ = false;
  bool nested_ = false;                 // removing an older product for a newer one
  std::vector<std::string> migrateFrom_;  // older products whose feature states carry over
  std::string lastError_;
};

// Manifest of an installed product: what its installation made.
std::string ManifestPath(const Machine& m, const std::string& productCode);
std::string CachedPackagePath(const Machine& m, const std::string& productCode);

}  // namespace machine::msi
