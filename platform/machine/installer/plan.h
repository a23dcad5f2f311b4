// The plan of an installation: typed steps as plain data, built from the
// package's tables and the properties before anything on the machine
// changes, then executed in order with every change journaled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/installer_service.h"
#include "platform/machine/registry.h"

namespace machine::msi {

enum class StepKind {
  CreateFolder,     // path
  InstallFile,      // path <- fileKey from media (cabinet) or source (uncompressed)
  WriteText,        // path <- text (shortcut records, launchers, the manifest)
  CopyFile,         // path <- source (the cached package)
  DuplicateFile,    // path <- source (an installed file's copy, part of the product)
  RemoveFile,       // path
  RemoveFolder,     // path, when empty
  WriteRegistry,    // root/key/name <- value (mode: 0 set, 1 append, 2 prepend, 3 only if absent)
  CreateKey,        // root/key
  RemoveRegistry,   // root/key/name
  RemoveKey,        // root/key, when empty
  WriteIni,         // path [section] entry <- text (iniAction: 0 set, 1 if absent, 3 add tag)
  RemoveIni,        // path [section] entry (iniAction 2 line, 4 tag text)
  RegisterProduct,  // product
  UnregisterProduct,
  CustomAction,     // action (the custom action), caType, source, text (target), caData; mode 0 deferred,
                    // 1 rollback, 2 commit
};

struct Step {
  StepKind kind = StepKind::CreateFolder;
  std::string action;   // the sequence action that planned it
  std::string data;     // what the progress shows for it
  std::string path;     // host path
  std::string fileKey;
  std::string media;    // "#stream" (embedded), a cabinet's host path, or "" (uncompressed)
  std::string source;   // host path of an uncompressed source or a copied file
  std::int64_t size = 0;
  bool replaces = false;  // a file is there already (planned by the file rules)
  RegRoot root = RegRoot::LocalMachine;
  std::string key, name;
  RegValue value;
  unsigned view = 0;
  int mode = 0;
  std::string section, entry, text;
  ProductRecord product;
  std::vector<std::pair<std::string, std::uint32_t>> dwords;  // extra uninstall values
  int caType = 0;       // a custom action's type
  std::string caData;   // its CustomActionData
};

struct Plan {
  std::vector<Step> steps;
};

}  // namespace machine::msi
