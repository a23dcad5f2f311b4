// TPBExListview: a report-style list view (rows of a caption and sub-items
// under a header of captioned columns) that tells its owner when the user
// starts, continues and ends dragging a column border.
//
// The list sits on a QTreeWidget without a tree (flat rows, whole-row
// selection, read-only).  The three events come from the header's real
// drag: a press on the header arms it, the first size change of a section
// while the button is down raises OnBeginColumnResize and then
// OnColumnResize, each further change OnColumnResize, and the release
// OnEndColumnResize once with the final width.  Widths set by the program
// (SetColumnWidth) raise nothing.
//
// The column index reported is the list's own column: Qt's header names
// sections by their logical index, which stays the column's index when the
// user moves the column to another header position; the index is checked
// against the column captions (ColumnIndexFor) so that a header whose
// section carries another column's caption still maps to that column.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QTreeWidget;
class QHeaderView;

namespace kv90::app {

using TLVColumnResizeEvent = std::function<void(ui::TComponent* Sender, int columnindex, int columnwidth)>;

class TPBExListview : public ui::TWinControl {
 public:
  explicit TPBExListview(ui::TComponent* owner);
  ~TPBExListview() override;

  // ---- columns ----
  int AddColumn(const std::string& caption, int width);
  int ColumnCount() const;
  std::string ColumnCaption(int i) const;
  void SetColumnCaption(int i, const std::string& caption);
  int ColumnWidth(int i) const;
  void SetColumnWidth(int i, int width);
  // The list column for a header section index and its caption (rules above).
  int ColumnIndexFor(int section, const std::string& caption) const;

  // ---- rows ----
  int AddItem(const std::string& caption, const std::vector<std::string>& subItems);
  void Clear();
  int ItemCount() const;
  std::string ItemText(int row, int column) const;  // column 0 the caption
  int ItemIndex() const;                             // -1: none selected
  void SetItemIndex(int row);

  QTreeWidget* Tree() const;
  QHeaderView* Header() const;

  // ---- published events ----
  TLVColumnResizeEvent OnBeginColumnResize, OnEndColumnResize, OnColumnResize;
  // The user selected a row (click or keys); also after SetItemIndex.
  ui::TNotifyEvent OnChange;

 protected:
  // One per event, in this order: begin-resize, end-resize, resize.
  virtual void BeginColumnResize(int columnindex, int columnwidth);
  virtual void EndColumnResize(int columnindex, int columnwidth);
  virtual void ColumnResize(int columnindex, int columnwidth);

 private:
  class THeaderWatch;
  friend class THeaderWatch;
  void SectionResized(int section, int newSize);
  void HeaderPressed();
  void HeaderReleased();

  THeaderWatch* watch_ = nullptr;
  bool pressed_ = false;
  int tracking_ = -1;  // section being dragged, -1 none
  int trackWidth_ = -1;
  bool clearing_ = false;
};

}  // namespace kv90::app
