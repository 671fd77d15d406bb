#pragma once
// The plain connection screen the program shows until the web wizard takes
// its place: the list of phones, and a button that goes to the map with the
// chosen one. It follows the screen numbers of the wizard (2 waiting, 4 list).

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "ui/DriverInstaller.h"
#include "ui/WizardView.h"

class SimpleWizard : public WizardView {
  Q_OBJECT
 public:
  explicit SimpleWizard(QWidget* parent = nullptr);
  int type() const override { return type_; }
  void setType(int type) override;
  void showDevices() override;
  void setDelegate(WizardDelegate* delegate) override { delegate_ = delegate; }
  QListWidget* list() const { return list_; }
  DriverInstaller& installer() { return installer_; }
  QPushButton* startButton() const { return start_; }

 private:
  void start();
  void say(qint64 type, const char* title, const char* detail);
  int type_ = 2;
  DriverInstaller installer_;
  WizardDelegate* delegate_ = nullptr;
  QLabel* title_;
  QListWidget* list_;
  QPushButton* start_;
};
