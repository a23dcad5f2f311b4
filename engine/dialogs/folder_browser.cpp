/*
 * Lets the user choose an existing folder of the target machine, with every path in Windows form.
 * When the component layer's file-dialog hook is set, the hook answers in host paths, which are
 * mapped back. Otherwise a modal dialog lists the subfolders of one folder at a time. Activating
 * an entry, the Up button or the drive box each move to another folder through the `show` lambda.
 * That lambda keeps the shared `current` string, the list, the path field and the drive box in
 * step. The answer counts only if it names an existing folder.
 */
#include "engine/dialogs/folder_browser.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pagectrls.h"

namespace engine::dialogs {

namespace fs = std::filesystem;

namespace {

// Returns the names of the direct subdirectories, sorted with base::CompareText. It returns
// nothing when the path has no host mapping or cannot be read. Entries whose type check fails are
// skipped.
std::vector<std::string> SubFolders(const std::string& win) {
  std::vector<std::string> out;
  const std::string host = machine::Machine::Current().ToHost(win);
  std::error_code ec;
  if (host.empty()) return out;
  for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return base::CompareText(a, b) < 0; });
  return out;
}

}  // namespace

bool BrowseForFolder(QWidget* owner, const std::string& start, std::string& chosen) {
  machine::Machine& m = machine::Machine::Current();
  if (ui::FileDialogHooked()) {
    // The hook speaks host paths, as the component layer's dialogs do.
    std::string folder;
    if (!ui::SelectDirectory("", m.ToHost(start), folder) || folder.empty()) return false;
    // A host answer starting with '/' is mapped to Windows form; any other answer is passed
    // through unchanged.
    chosen = folder[0] == '/' ? m.ToWindows(folder) : folder;
    return true;
  }
  QDialog dlg(owner);
  dlg.setObjectName("BrowseForFolder");
  dlg.setWindowTitle("Browse for Folder");
  auto* layout = new QVBoxLayout(&dlg);
  auto* top = new QHBoxLayout;
  auto* drives = new QComboBox;
  drives->addItems({"C:", "Z:"});
  auto* up = new QPushButton("Up");
  top->addWidget(new QLabel("Look in:"));
  top->addWidget(drives);
  top->addStretch();
  top->addWidget(up);
  layout->addLayout(top);
  auto* list = new QListWidget;
  list->setObjectName("Folders");
  layout->addWidget(list);
  auto* path = new QLineEdit;
  path->setObjectName("Folder");
  layout->addWidget(path);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  dlg.resize(420, 360);

  std::string current;
  auto show = [&](const std::string& folder) {
    current = ui::WinExcludeTrailingBackslash(folder);
    path->setText(QString::fromStdString(current));
    list->clear();
    for (const std::string& n : SubFolders(current)) list->addItem(QString::fromStdString(n));
    // Signals are blocked so that setting the index does not fire currentIndexChanged, which would
    // call show again and jump to a drive root.
    drives->blockSignals(true);
    // Index 1 is chosen only when the path starts with 'z' or 'Z'; every other path, including an
    // empty one, selects index 0.
    drives->setCurrentIndex(!current.empty() && std::toupper(static_cast<unsigned char>(current[0])) == 'Z' ? 1 : 0);
    drives->blockSignals(false);
  };
  std::string first = ui::WinExcludeTrailingBackslash(start);
  while (!first.empty() && !ui::WinDirectoryExists(first)) first = ui::WinParentFolder(first);
  show(first.empty() ? "C:\\" : first);
  QObject::connect(list, &QListWidget::itemActivated, &dlg, [&](QListWidgetItem* item) {
    std::string next = current;
    // The separator is added only when missing, so "C:\Tools" and the entry "Bin" give
    // "C:\Tools\Bin".
    if (next.back() != '\\') next += '\\';
    show(next + item->text().toStdString());
  });
  QObject::connect(up, &QPushButton::clicked, &dlg, [&] {
    const std::string parent = ui::WinParentFolder(current);
    if (!parent.empty()) show(parent);
  });
  QObject::connect(drives, &QComboBox::currentIndexChanged, &dlg,
                   [&](int i) { show(i == 1 ? "Z:\\" : "C:\\"); });
  QObject::connect(path, &QLineEdit::textChanged, &dlg, [&](const QString& t) {
    // OK stays enabled only while the field names an existing folder; the path that show writes is
    // checked the same way.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(ui::WinDirectoryExists(t.toStdString()));
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  if (dlg.exec() != QDialog::Accepted) return false;
  const std::string answer = ui::WinExcludeTrailingBackslash(path->text().toStdString());
  // The folder is checked again after the dialog closes, so a folder that no longer exists is not
  // returned.
  if (!ui::WinDirectoryExists(answer)) return false;
  chosen = answer;
  return true;
}

}  // namespace engine::dialogs
