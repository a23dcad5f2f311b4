// The machine's global assembly cache (C:\Windows\assembly\GAC_MSIL, GAC_32,
// GAC_64, GAC: <name>\<version>__<token>\<name>.dll) and the assemblies an
// installer package lists (its MsiAssembly and MsiAssemblyName tables).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine::actions {

// (name, version) of every assembly component of the package, in table
// order; nullopt when the package cannot be opened or read.
std::optional<std::vector<std::pair<std::string, std::string>>> PackageAssemblies(const std::string& hostPath);

// Removes every version folder of the named assembly and version from the
// machine's assembly cache; 0 when none is left there, 1 when one could not
// be removed, 87 for a name or version that is not a plain folder name.
int RemoveFromAssemblyCache(const std::string& name, const std::string& version);

}  // namespace engine::actions
