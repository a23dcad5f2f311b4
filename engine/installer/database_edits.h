// Edits of the product's installer database made just before it is handed
// to the installer service: the collected installer properties, a fresh
// identity for a further instance, the processor platform, the word count
// of an uncompressed image, translated shortcut and file-type texts.
//
// Invariants:
//  1. Values, names and texts reach SQL only as record parameters, never
//     spliced into the statement text; values keep their "$QUOTE$" form.
//  2. Every edit answers "" when it succeeded, else a message that names the
//     edit and the package; the caller ends the operation with it.  An edit
//     that fails leaves nothing half-written (one transaction per edit).
//  3. Paths are host paths.  No Qt here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/script/session.h"

namespace engine::installer {

// The collected property pairs written into the Property table (insert,
// then update, so the last value of a name wins); with a pending transform
// the component identifiers are renewed once per run and the package code
// and ProductCode take the new identity.  Empties the list on success.
std::string WriteProperties(const std::string& package, InstallerRequests& requests, const std::string& productCode,
                            const std::string& revisionCode);

// Template platform for "Win32" (Intel), "x64" (x64) or "ia64" (Intel64)
// and, when it changed, the 64-bit attribute (0x100) of every component.
std::string SetPlatform(const std::string& package, const std::string& target);

// Summary word count 8 (an uncompressed image with long file names).
std::string SetWordCount(const std::string& package);

// The three edits above in one transaction on one copy of the package (the
// installer operation's way: each copy and commit rewrites the whole file);
// `afterProperties` runs between the properties and the platform.
std::string ApplyEdits(const std::string& package, InstallerRequests& requests, const std::string& productCode,
                       const std::string& revisionCode, const std::string& platform,
                       const std::function<void()>& afterProperties = {});

// Shortcut names and descriptions by their folder property; ProgId
// descriptions and names by the stored file type.
std::string WriteShortcutTexts(const std::string& package, const std::vector<InstallerRequests::Text>& texts);
std::string WriteFileTypeTexts(const std::string& package, const std::vector<InstallerRequests::Text>& texts);

// A value as the Property table receives it: "$NEWLINE$" back to CR LF,
// every apostrophe as "$QUOTE$".
std::string PropertyValueForDatabase(const std::string& value);

}  // namespace engine::installer
