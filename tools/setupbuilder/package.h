// Prepares a product's installer package for the setup engine: the
// package's identity follows the setup's codes (so a run of the cached setup
// is maintenance), the installer service's built-in hand-over action reads
// the engine's values before the folders are costed, and files carried in
// the package's cabinets are marked compressed (the engine sets the word
// count of an uncompressed image before it installs).
#pragma once

#include <string>

namespace setupbuilder {

// Throws BuildError naming what failed.  Idempotent.
void PreparePackage(const std::string& msiPath, const std::string& productCode, const std::string& revisionCode);

}  // namespace setupbuilder
