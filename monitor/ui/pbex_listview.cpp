/*
 * Presents a QTreeWidget as a flat, read-only list with whole-row single selection, whose columns
 * are added one by one and whose rows are a caption plus sub-items. A THeaderWatch installed on
 * the header viewport turns left-button presses and releases into HeaderPressed and
 * HeaderReleased, which set and clear pressed_. While pressed_ is set, each sectionResized signal
 * goes through SectionResized, which raises the begin and resize events. The release then raises
 * the end event with the last tracked width. Selection changes raise OnChange, except while Clear
 * runs or the control is being destroyed.
 */
#include "monitor/ui/pbex_listview.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeWidget>

namespace kv90::app {
namespace {
// Both conversions go through UTF-8, so captions with non-ASCII letters keep them in either
// direction.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }
}  // namespace

// Sees the header viewport's mouse buttons before the header does.
class TPBExListview::THeaderWatch : public QObject {
 public:
  explicit THeaderWatch(TPBExListview* owner) : owner_(owner) {}
  // Only the left button arms or ends a drag. Returning false lets the header still handle the
  // event, so the resize itself happens as usual.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
      owner_->HeaderPressed();
    else if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
      owner_->HeaderReleased();
    return false;
  }

 private:
  TPBExListview* owner_;
};

TPBExListview::TPBExListview(ui::TComponent* owner) : ui::TWinControl(owner, new QTreeWidget) {
  QTreeWidget* t = Tree();
  t->setRootIsDecorated(false);
  t->setItemsExpandable(false);
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The list starts with no columns; AddColumn appends them.
  t->setColumnCount(0);
  // With no stretching and a minimum of zero, each width is exactly what the program or the user
  // set, down to zero.
  t->header()->setStretchLastSection(false);
  t->header()->setSectionsMovable(true);
  t->header()->setMinimumSectionSize(0);
  fillsBackground_ = true;
  SetColor(ui::clWindow);
  SetBounds(0, 0, 250, 150);
  watch_ = new THeaderWatch(this);
  t->header()->viewport()->installEventFilter(watch_);
  // Every section size change, including ones made by the program, arrives here; SectionResized
  // drops those not made while the header is pressed.
  QObject::connect(t->header(), &QHeaderView::sectionResized, t,
                   [this](int section, int, int newSize) { SectionResized(section, newSize); });
  // The selection, not the current item: a mouse click moves the current
  // item before it selects the row.
  QObject::connect(t, &QTreeWidget::itemSelectionChanged, t, [this] {
    // Clear sets clearing_, so emptying the list raises no OnChange, and neither does destruction.
    if (!Destroying() && !clearing_) ui::Fire(OnChange, this);
  });
}

TPBExListview::~TPBExListview() {
  BeginDestroy();
  // Signals are blocked before the items and header are torn down, so none of the lambdas above
  // run during teardown. The filter is detached from the viewport before its object is deleted.
  Widget()->blockSignals(true);
  Tree()->header()->blockSignals(true);
  Tree()->header()->viewport()->removeEventFilter(watch_);
  delete watch_;
}

QTreeWidget* TPBExListview::Tree() const { return static_cast<QTreeWidget*>(Widget()); }
QHeaderView* TPBExListview::Header() const { return Tree()->header(); }

// Returns the previous column count as the new index; with two columns, the new one is 2.
int TPBExListview::AddColumn(const std::string& caption, int width) {
  QTreeWidget* t = Tree();
  const int n = t->columnCount();
  t->setColumnCount(n + 1);
  QTreeWidgetItem* h = t->headerItem();
  h->setText(n, Q(caption));
  t->setColumnWidth(n, width);
  return n;
}

int TPBExListview::ColumnCount() const { return Tree()->columnCount(); }

std::string TPBExListview::ColumnCaption(int i) const {
  return i >= 0 && i < ColumnCount() ? S(Tree()->headerItem()->text(i)) : std::string();
}

void TPBExListview::SetColumnCaption(int i, const std::string& caption) {
  if (i >= 0 && i < ColumnCount()) Tree()->headerItem()->setText(i, Q(caption));
}

int TPBExListview::ColumnWidth(int i) const { return i >= 0 && i < ColumnCount() ? Tree()->columnWidth(i) : 0; }

void TPBExListview::SetColumnWidth(int i, int width) {
  if (i < 0 || i >= ColumnCount()) return;
  // A program's change is no drag: the events stay silent.
  const bool wasPressed = pressed_;
  pressed_ = false;
  Tree()->setColumnWidth(i, std::max(0, width));
  pressed_ = wasPressed;
}

// The section is kept when its own caption matches; otherwise the first column with that caption
// is used, and -1 when no column has it.
int TPBExListview::ColumnIndexFor(int section, const std::string& caption) const {
  if (section >= 0 && section < ColumnCount() && ColumnCaption(section) == caption) return section;
  for (int i = 0; i < ColumnCount(); ++i)
    if (ColumnCaption(i) == caption) return i;
  return -1;
}

int TPBExListview::AddItem(const std::string& caption, const std::vector<std::string>& subItems) {
  auto* item = new QTreeWidgetItem(Tree());
  item->setText(0, Q(caption));
  // Sub-item i goes into column i + 1, because column 0 holds the caption.
  for (std::size_t i = 0; i < subItems.size(); ++i) item->setText(static_cast<int>(i) + 1, Q(subItems[i]));
  // The new item is appended last, so its row is the count minus one.
  return Tree()->topLevelItemCount() - 1;
}

void TPBExListview::Clear() {
  clearing_ = true;
  Tree()->clear();
  clearing_ = false;
}

int TPBExListview::ItemCount() const { return Tree()->topLevelItemCount(); }

std::string TPBExListview::ItemText(int row, int column) const {
  QTreeWidgetItem* item = Tree()->topLevelItem(row);
  return item ? S(item->text(column)) : std::string();
}

int TPBExListview::ItemIndex() const {
  const auto selected = Tree()->selectedItems();
  // Under single selection, the first selected item is the only one.
  return selected.isEmpty() ? -1 : Tree()->indexOfTopLevelItem(selected.first());
}

void TPBExListview::SetItemIndex(int row) {
  QTreeWidgetItem* item = row >= 0 ? Tree()->topLevelItem(row) : nullptr;
  // A negative or out-of-range row, for example 5 in a list of 3, clears both the selection and
  // the current item.
  if (!item) {
    Tree()->clearSelection();
    Tree()->setCurrentItem(nullptr);
    return;
  }
  // Selecting the whole row emits itemSelectionChanged, which is how OnChange follows
  // SetItemIndex.
  Tree()->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Tree()->scrollToItem(item);
}

void TPBExListview::HeaderPressed() {
  pressed_ = true;
  // Resetting on every press means a click without a drag leaves tracking_ at -1, so its release
  // raises nothing.
  tracking_ = -1;
  trackWidth_ = -1;
}

void TPBExListview::SectionResized(int section, int newSize) {
  if (!pressed_ || Destroying()) return;
  const int column = ColumnIndexFor(section, ColumnCaption(section));
  // For example, dragging section 2 from 100 through 120 to 140 raises begin(2,120),
  // resize(2,120), resize(2,140), and on release end(2,140).
  if (tracking_ != section) {
    tracking_ = section;
    BeginColumnResize(column, newSize);
  }
  trackWidth_ = newSize;
  ColumnResize(column, newSize);
}

void TPBExListview::HeaderReleased() {
  pressed_ = false;
  if (tracking_ < 0 || Destroying()) return;
  const int section = tracking_;
  // tracking_ is cleared before the event, so a repeated release raises no second end.
  tracking_ = -1;
  EndColumnResize(ColumnIndexFor(section, ColumnCaption(section)), trackWidth_);
}

void TPBExListview::BeginColumnResize(int columnindex, int columnwidth) {
  if (OnBeginColumnResize) OnBeginColumnResize(this, columnindex, columnwidth);
}

void TPBExListview::EndColumnResize(int columnindex, int columnwidth) {
  if (OnEndColumnResize) OnEndColumnResize(this, columnindex, columnwidth);
}

void TPBExListview::ColumnResize(int columnindex, int columnwidth) {
  if (OnColumnResize) OnColumnResize(this, columnindex, columnwidth);
}

}  // namespace kv90::app
