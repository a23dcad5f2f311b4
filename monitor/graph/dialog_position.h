// Where the graph dialogs appear: centred on the form that owns the dialog
// component (the form's own owner is the component, not a form), else on
// the screen; never above or left of the screen's usable area.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/ui/forms.h"

namespace kv90::graph {

inline void CenterOnOwnerForm(ui::TForm* form, const ui::TComponent* owner) {
  ui::TForm* of = nullptr;
  for (const ui::TComponent* c = owner; c && !of; c = c->Owner())
    if (auto* ctl = dynamic_cast<const ui::TControl*>(c)) of = ctl->ParentForm();
  if (!of || !of->Widget()->isVisible()) {
    form->SetPosition(ui::TPosition::poScreenCenter);
    return;
  }
  form->SetPosition(ui::TPosition::poDesigned);
  const QRect a = of->Widget()->frameGeometry();
  int l = a.x() + (a.width() - form->Width()) / 2;
  int t = a.y() + (a.height() - form->Height()) / 2;
  if (QScreen* s = of->Widget()->screen()) {
    const QRect area = s->availableGeometry();
    l = std::max(area.x(), std::min(l, area.right() - form->Width()));
    t = std::max(area.y(), std::min(t, area.bottom() - form->Height()));
  }
  form->Widget()->move(l, t);
}

}  // namespace kv90::graph
