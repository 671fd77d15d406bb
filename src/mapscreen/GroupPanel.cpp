/*
 * Shows one row per member of the PhoneGroup it is given and an "Add phone…" button. Each
 * PhoneGroup::changed signal and each change of the allowed width rebuild every row from scratch.
 * The add menu is refilled from the group's candidates on every click. Clicks on a row's buttons
 * and on a menu entry go straight back to the group as remove, retry or add. After each rebuild
 * the panel takes its new size and emits resized, so whatever places it can move it again.
 */
#include "mapscreen/GroupPanel.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "mapscreen/PhoneGroup.h"

namespace {
// Used both as the layout's side margins and in rebuild's width sums, so the two stay in step.
constexpr int kMargin = 8, kSpacing = 6;

QString stateColor(PhoneGroup::State state) {
  switch (state) {
    case PhoneGroup::State::kReady: return QStringLiteral("#1e7e34");
    case PhoneGroup::State::kConnecting: return QStringLiteral("#555555");
    case PhoneGroup::State::kFailed: return QStringLiteral("#b00020");
    case PhoneGroup::State::kGone: return QStringLiteral("#8a6d00");
  }
  return {};
}
}  // namespace

GroupPanel::GroupPanel(PhoneGroup& group, QWidget* parent) : QFrame(parent), group_(group) {
  setObjectName(QStringLiteral("groupPanel"));
  setStyleSheet(QStringLiteral("#groupPanel { background: rgba(248,250,251,220); border-radius: 4px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, 4, kMargin, 4);
  column->setSpacing(2);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(2);
  column->addLayout(rows_);
  addButton_ = new QPushButton(localized(QStringLiteral("group_add_phone")), this);
  addButton_->setObjectName(QStringLiteral("addPhone"));
  column->addWidget(addButton_, 0, Qt::AlignHCenter);
  // Refilled on each click so the menu lists the phones that could join at that moment, then
  // popped up under the button's lower left corner.
  connect(addButton_, &QPushButton::clicked, this, [this] {
    fillAddMenu();
    addMenu_->popup(addButton_->mapToGlobal(QPoint(0, addButton_->height())));
  });
  connect(&group_, &PhoneGroup::changed, this, &GroupPanel::rebuild);
  rebuild();
}

void GroupPanel::fillAddMenu() {
  // The menu is made once, parented to the panel; clear drops the previous entries before the new
  // ones go in.
  if (!addMenu_) addMenu_ = new QMenu(this);
  addMenu_->clear();
  const auto phones = group_.candidates();
  // With no candidates the menu holds a single disabled line instead of being empty.
  if (phones.empty()) {
    addMenu_->addAction(localized(QStringLiteral("group_no_other_phone")))->setEnabled(false);
    return;
  }
  for (const DeviceRef& device : phones)
    addMenu_->addAction(displayName(*device), this, [this, device] { group_.add(device); });
}

void GroupPanel::setMaximumRowWidth(int width) {
  // Never narrower than 160. An unchanged width returns at once, so repeated placement calls with
  // the same band do not rebuild the rows.
  width = std::max(width, 160);
  if (width == rowWidth_) return;
  rowWidth_ = width;
  rebuild();
}

void GroupPanel::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* cell = row->takeAt(0)) {
        // The remove button may be the one whose click got us here: it goes
        // once its signal is done.
        if (QWidget* w = cell->widget()) {
          // Hidden and unparented now, so the old row disappears and no longer counts in
          // adjustSize below, even though the widget itself is deleted later.
          w->hide();
          w->setParent(nullptr);
          w->deleteLater();
        }
        delete cell;
      }
    }
    delete item;
  }
  for (const auto& m : group_.members()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    const QString name = displayName(*m->device);
    auto* remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("memberRemove"));
    remove->setText(QStringLiteral("×"));
    remove->setAutoRaise(true);
    remove->setToolTip(localized(QStringLiteral("group_remove")));
    remove->setAccessibleName(localized(QStringLiteral("group_remove")) + QStringLiteral(": ") + name);
    connect(remove, &QToolButton::clicked, this, [this, device = m->device] { group_.remove(device); });
    // A join that failed can be tried again once the user has seen to why.
    QToolButton* retry = nullptr;
    // A retry button is made only for a failed member whose dispatch is empty.
    if (m->state == PhoneGroup::State::kFailed && !m->dispatch) {
      retry = new QToolButton(this);
      retry->setObjectName(QStringLiteral("memberRetry"));
      retry->setText(localized(QStringLiteral("retry")));
      retry->setAutoRaise(true);
      retry->setAccessibleName(localized(QStringLiteral("retry")) + QStringLiteral(": ") + name);
      connect(retry, &QToolButton::clicked, this, [this, device = m->device] { group_.retry(device); });
    }
    // What is left of the row beside its buttons: the name gets what the
    // state leaves, at least half; both are shortened to fit.
    int buttons = remove->sizeHint().width() + kSpacing;
    if (retry) buttons += retry->sizeHint().width() + kSpacing;
    const QString stateText = PhoneGroup::stateText(*m);
    // For example, with rowWidth_ 420, a remove button 24 wide, a 200-pixel name and a 250-pixel
    // state: buttons 30, room 420-16-30-6 = 368. The name gets min(202, max(184, 116)) = 184, and
    // the state gets the other 184. Room never falls below 80.
    const int room = std::max(80, rowWidth_ - 2 * kMargin - buttons - kSpacing);
    const int nameWidth = std::min(fontMetrics().horizontalAdvance(name) + 2,
                                   std::max(room / 2, room - fontMetrics().horizontalAdvance(stateText) - 2));
    auto* nameLabel = new QLabel(this);
    nameLabel->setObjectName(QStringLiteral("memberName"));
    nameLabel->setToolTip(name);
    nameLabel->setText(nameLabel->fontMetrics().elidedText(name, Qt::ElideMiddle, nameWidth));
    auto* state = new QLabel(this);
    state->setObjectName(QStringLiteral("memberState"));
    state->setToolTip(stateText);
    state->setText(state->fontMetrics().elidedText(stateText, Qt::ElideRight, room - nameWidth));
    state->setStyleSheet(QStringLiteral("color: %1;").arg(stateColor(m->state)));
    row->addWidget(nameLabel);
    row->addWidget(state, 1);
    if (retry) row->addWidget(retry);
    row->addWidget(remove);
    rows_->addLayout(row);
    // Shown now, so the panel's size below counts them.
    for (QWidget* w : {static_cast<QWidget*>(nameLabel), static_cast<QWidget*>(state),
                       static_cast<QWidget*>(retry), static_cast<QWidget*>(remove)})
      if (w) w->show();
  }
  // The panel is resized to its new rows before resized is emitted, so a listener reads the final
  // size.
  adjustSize();
  emit resized();
}
