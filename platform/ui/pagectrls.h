// The further control kinds that wizard pages hold: rich edits, up-down
// arrows, animations, the file, folder, drive and filter boxes, the HTML
// viewer, the shell-browsing trio, the form shape and the bitmap button.
//
// Invariants:
//  1. Folder and file boxes hold Windows-form paths ("C:\Programs"); they
//     reach the disk only through the file-system map (SetFileSystemMap),
//     whose default takes a path as a host path unchanged.
//  2. Change events fire for the user's selection and for the program's own
//     SetDirectory / SetDrive / SetFileName, as the class library does.
//  3. The HTML viewer never follows a link by itself: OnHotSpotClick sees
//     every click first; a click it leaves unhandled loads a local page
//     only (never a program, never the network).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/stdctrls.h"

namespace ui {

// How folder controls reach the disk: Windows-form path -> host path,
// host path -> Windows-form path, and the drive letters that exist.
struct TFileSystemMap {
  std::function<std::string(const std::string& windowsPath)> toHost;
  std::function<std::string(const std::string& hostPath)> toWindows;
  std::function<std::vector<char>()> drives;
};
void SetFileSystemMap(TFileSystemMap map);
const TFileSystemMap& FileSystemMap();
bool WinDirectoryExists(const std::string& windowsPath);
bool WinFileExists(const std::string& windowsPath);

class TRichEdit : public TMemo {
 public:
  explicit TRichEdit(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  bool PlainText() const { return plainText_; }
  void SetPlainText(bool v) { plainText_ = v; }

 private:
  bool plainText_ = false;
};

class TUpDown : public TWinControl {
 public:
  explicit TUpDown(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  int Min() const;
  void SetMin(int v);
  int Max() const;
  void SetMax(int v);
  int Position() const;
  void SetPosition(int v);
  int Increment() const;
  void SetIncrement(int v);

  TNotifyEvent OnChanging;
};

// Shows nothing: there is no video clip player here.  Active is kept.
class TAnimate : public TControl {
 public:
  explicit TAnimate(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }

 private:
  bool active_ = false;
};

// A folder shown as the chain of its ancestors followed by its subfolders;
// choosing a line makes that folder the directory.
class TDirectoryListBox : public TListBox {
 public:
  explicit TDirectoryListBox(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  // Without a trailing backslash except for a drive root ("C:\").
  const std::string& Directory() const { return directory_; }
  void SetDirectory(std::string_view dir);
  // The full folder of each line.
  const std::vector<std::string>& LinePaths() const { return paths_; }

  TNotifyEvent OnChange;

 private:
  void Fill();
  std::string directory_;
  std::vector<std::string> paths_;
  bool filling_ = false;
};

class TFileListBox : public TListBox {
 public:
  explicit TFileListBox(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  const std::string& Directory() const { return directory_; }
  void SetDirectory(std::string_view dir);
  const std::string& Mask() const { return mask_; }
  void SetMask(std::string_view m);
  // The selected file with its folder, or empty.
  std::string FileName() const;
  void SetFileName(std::string_view path);

  TNotifyEvent OnChange;

 private:
  void Fill();
  std::string directory_;
  std::string mask_ = "*.*";
  bool filling_ = false;
};

class TDriveComboBox : public TComboBox {
 public:
  explicit TDriveComboBox(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  char Drive() const { return drive_; }
  void SetDrive(char d);
  void Loaded() override;

 private:
  void Fill();
  char drive_ = 'C';
  std::vector<char> drives_;
};

class TFilterComboBox : public TComboBox {
 public:
  explicit TFilterComboBox(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string_view f);
  // The mask of the chosen entry ("*.txt").
  std::string Mask() const;

 private:
  std::string filter_;
  std::vector<std::string> masks_;
};

// An HTML pane over QTextBrowser.
using THotSpotClickEvent = std::function<void(TComponent* Sender, const std::string& url, bool& handled)>;

class THTMLViewer : public TWinControl {
 public:
  explicit THTMLViewer(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  // Loads a host file; false when it cannot be read.
  bool LoadFromFile(const std::string& hostPath);
  void LoadFromString(std::string_view html);
  // Host path of the document shown (empty for text).
  const std::string& CurrentFile() const { return currentFile_; }
  std::string DocumentTitle() const;
  std::string PlainText() const;

  THotSpotClickEvent OnHotSpotClick;
  // Fired after a document was loaded.
  TNotifyEvent OnDocumentLoaded;

 private:
  std::string currentFile_;
};

// The shell-browsing controls, on the folder and file boxes above.
class TPTShellTree : public TDirectoryListBox {
 public:
  explicit TPTShellTree(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

class TPTShellList : public TFileListBox {
 public:
  explicit TPTShellList(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// A folder chosen from the chain of its ancestors.
class TPTShellCombo : public TComboBox {
 public:
  explicit TPTShellCombo(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  const std::string& Path() const { return path_; }
  void SetPath(std::string_view p);

 private:
  void Fill();
  std::string path_;
  std::vector<std::string> paths_;
};

// Lets the user drag a borderless form by its surface.
class TRzFormShape : public TControl {
 public:
  explicit TRzFormShape(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

 protected:
  bool WidgetEvent(QEvent* e) override;

 private:
  bool dragging_ = false;
  int dx_ = 0, dy_ = 0;
};

class TRzBmpButton : public TBitBtn {
 public:
  explicit TRzBmpButton(TComponent* owner);
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// Registers the classes above (called by the standard registrar).
void RegisterPageControlClasses();

// Folder helpers on Windows-form paths.
std::string WinExcludeTrailingBackslash(std::string_view p);
std::string WinParentFolder(std::string_view p);  // "" at a root

}  // namespace ui
