// Property names the installer defines or controls itself.  Script
// variables with these names never travel to the installation in the
// hand-over file: they would override the installer's own state.  Names the
// engine passes on purpose (SourceDir, ADDLOCAL, ...) are not filtered.
#pragma once

#include <cstddef>
#include <string_view>

namespace engine::installer {

// True when the name, compared without regard to case, is reserved.
bool IsReservedProperty(std::string_view name);
// Entries of the list, repeats included.
std::size_t ReservedPropertyCount();

}  // namespace engine::installer
