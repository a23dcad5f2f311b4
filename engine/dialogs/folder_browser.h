// The folder dialog of the pages: folders of the machine the engine
// installs onto, shown and answered in Windows form ("C:\Program Files"),
// reached through the machine's drive mapping.
#pragma once

#include <string>

class QWidget;

namespace engine::dialogs {

// Lets the user choose an existing folder, starting at `start` (Windows
// form); true with the folder in `chosen`.  A file-dialog hook of the
// component layer (tests, silent runs) answers instead when one is set.
bool BrowseForFolder(QWidget* owner, const std::string& start, std::string& chosen);

}  // namespace engine::dialogs
