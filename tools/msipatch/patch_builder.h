// Builds patches (.msp) and transforms (.mst) from two versions of a
// package: the files that changed go into a cabinet inside the patch.
#pragma once

#include <string>

namespace msipatch {

struct PatchOptions {
  std::string basePath;    // the installed version's package
  std::string targetPath;  // the updated package
  std::string outPath;
  std::string patchCode;   // "{GUID}"; a new one when empty
};

// Writes the patch; false with a message.  `summary` tells what went in.
bool CreatePatch(const PatchOptions& o, std::string& summary, std::string& error);

// Writes the transform that turns the base package into the target.
bool CreateTransform(const PatchOptions& o, std::string& error);

}  // namespace msipatch
