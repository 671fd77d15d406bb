#pragma once
// The map's list of the other phones it moves (PhoneGroup): one row per phone
// with its name, its state (ready, connecting, failed and why, gone) and a
// button that takes it out, and "Add phone…", whose menu lists the attached
// phones that could join. It sits under the phone's name and the GPX bar.

#include <QFrame>
#include <QPointer>

class PhoneGroup;
class QMenu;
class QPushButton;
class QVBoxLayout;

class GroupPanel : public QFrame {
  Q_OBJECT
 public:
  GroupPanel(PhoneGroup& group, QWidget* parent);

  QPushButton* addButton() const { return addButton_; }
  // The menu "Add phone…" opened last (none until then); one action per phone.
  QMenu* addMenu() const { return addMenu_; }
  // Fills the menu with the phones that could join now.
  void fillAddMenu();
  // The widest the panel may be (the band it sits in): names and states are
  // shortened to fit, their whole texts in the tooltips.
  void setMaximumRowWidth(int width);

 signals:
  void resized();

 private:
  void rebuild();

  PhoneGroup& group_;
  int rowWidth_ = 420;
  QVBoxLayout* rows_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPointer<QMenu> addMenu_;
};
