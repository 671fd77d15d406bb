#include "ui/SimpleWizard.h"

#include <QVBoxLayout>

#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"

SimpleWizard::SimpleWizard(QWidget* parent) : WizardView(parent) {
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  QFont font = title_->font();
  font.setPointSize(16);
  title_->setFont(font);
  list_ = new QListWidget(this);
  start_ = new QPushButton(localized(QStringLiteral("march")), this);
  layout->addWidget(title_);
  layout->addWidget(list_, 1);
  layout->addWidget(start_, 0, Qt::AlignRight);
  connect(start_, &QPushButton::clicked, this, &SimpleWizard::start);
  setType(DataCenter::shared().devices().empty() ? 2 : 4);
}

void SimpleWizard::setType(int type) {
  type_ = type;
  title_->setText(type == 2 ? localized(QStringLiteral("wizard_waiting")) : localized(QStringLiteral("wizard_choose")));
  showDevices();
}

void SimpleWizard::showDevices() {
  list_->clear();
  for (const DeviceRef& d : DataCenter::shared().devices()) {
    auto* item = new QListWidgetItem(displayName(*d), list_);
    item->setData(Qt::UserRole, d->udid());
    item->setData(Qt::UserRole + 1, d->connectType());
  }
  if (list_->count() > 0) list_->setCurrentRow(0);
  start_->setEnabled(list_->count() > 0);
  DataCenter::shared().setDeviceChanged(false);
}

void SimpleWizard::start() {
  QListWidgetItem* item = list_->currentItem();
  if (!item) return;
  for (const DeviceRef& d : DataCenter::shared().devices()) {
    if (d->udid() == item->data(Qt::UserRole).toString() &&
        d->connectType() == item->data(Qt::UserRole + 1).toLongLong()) {
      DataCenter::shared().setRunDevice(d);
      if (delegate_) delegate_->nextFromWebUI();
      return;
    }
  }
}
