// Session helpers: the caption rule and the support-folder removal.
#include "engine/script/session.h"

#include <filesystem>
#include <system_error>

#include "engine/script/variables.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"

namespace engine {

namespace fs = std::filesystem;

// The branding check ignores letter case, so "true" also drops the suffix, and it returns TITLE
// even when TITLE is empty. With TITLE "Demo" and ZEKOLOGO unset the result is "Demo - " plus the
// product wizard text. Without a variable store, TITLE reads as empty and only the wizard text is
// returned.
std::string Session::Caption() const {
  const std::string product = "Corvane";
  std::string title = variables ? variables->Get("TITLE") : std::string();
  if (variables && base::SameText(variables->Get("ZEKOLOGO"), "TRUE")) return title;
  if (!title.empty()) return title + " - " + product + " Wizard";
  return product + " Wizard";
}

namespace {
// Deletes everything inside `dir`; entries that resist are left for the
// next round.  Files are made writable first (the host's "normal
// attributes").
void DeleteContents(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // The entries are collected before anything is removed, so deletions do not disturb the
  // directory iteration. A folder that cannot be opened sets `ec`, which ends the loop with no
  // entries.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const fs::path& p : entries) {
    std::error_code e2;
    // Adding owner rights lets a read-only file or folder be removed. The failure is kept in `e2`
    // and ignored, so a stubborn entry is simply left behind.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, e2);
    // `symlink_status` does not follow links, so a link to a folder is removed as a link and its
    // target's contents are never deleted.
    if (fs::is_directory(fs::symlink_status(p, e2))) {
      DeleteContents(p);
      fs::remove(p, e2);
    } else {
      fs::remove(p, e2);
    }
  }
}
}  // namespace

void RemoveSupportFolder(Session& session) {
  if (session.supportFolder.empty()) return;
  std::string host = machine::Machine::Current().ToHost(session.supportFolder);
  if (host.empty()) return;
  std::error_code ec;
  fs::path dir(host);
  if (!fs::is_directory(dir, ec)) return;
  // Each round retries whatever resisted the round before. The final remove fails quietly into
  // `ec` if anything is still inside.
  for (int round = 0; round < 3; ++round) DeleteContents(dir);
  fs::remove(dir, ec);
}

void InstallerRequests::AddDatabaseProperty(std::string name, std::string value) {
  // `at` moves past the 9-character marker, so the search never rescans inserted text. Example:
  // "a\r\nb\r\n" becomes "a$NEWLINE$b$NEWLINE$".
  for (std::size_t at = 0; (at = value.find("\r\n", at)) != std::string::npos;) {
    value.replace(at, 2, "$NEWLINE$");
    at += 9;
  }
  databaseProperties.emplace_back(std::move(name), std::move(value));
}

}  // namespace engine
