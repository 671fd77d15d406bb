/*
 * Lists the devices DataCenter holds, storing each row's udid and connect type. On Start it finds
 * the device matching the selected row and makes it the run device. Devices other than a type-1
 * device with an iOS handle go straight on through the delegate. For the rest, ProductVersion is
 * read and passed to the DriverInstaller, whose signals either go on through the delegate or post
 * a message and restore the button text.
 */
#include "ui/SimpleWizard.h"

#include <QVBoxLayout>

#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "ios/KivoDevice.h"

#include <QPointer>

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
  connect(&installer_, &DriverInstaller::mounted, this, [this] {
    if (delegate_) delegate_->nextFromWebUI();
  });
  connect(&installer_, &DriverInstaller::mountFailed, this,
          [this] { say(2, "simple_unlock", "simple_unlock_detail"); });
  connect(&installer_, &DriverInstaller::needsTool, this, [this] { say(2, "simple_ios17", "simple_ios17_detail"); });
  connect(&installer_, &DriverInstaller::progress, this, [this](double f) {
    // For example, a fraction of 0.427 shows "42 %", the cast truncating rather than rounding.
    start_->setText(QStringLiteral("%1 %").arg(static_cast<int>(f * 100)));
  });
  // Starts on screen 2 when no device is known yet, otherwise on 4.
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
    // start() matches both values, so one udid listed under two connect types stays two separate
    // rows.
    item->setData(Qt::UserRole, d->udid());
    item->setData(Qt::UserRole + 1, d->connectType());
  }
  // The first row is preselected, and an empty list disables Start.
  if (list_->count() > 0) list_->setCurrentRow(0);
  start_->setEnabled(list_->count() > 0);
  // The flag is cleared once the list shows the current devices.
  DataCenter::shared().setDeviceChanged(false);
}

void SimpleWizard::say(qint64 type, const char* title, const char* detail) {
  MBInfoModel message;
  message.type = type;
  message.showTime = 4;
  message.title = localized(QString::fromLatin1(title));
  message.detail = localized(QString::fromLatin1(detail));
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kMessage), QVariant::fromValue(message));
  // Resetting the text undoes any percentage left by the progress signal.
  start_->setText(localized(QStringLiteral("march")));
}

void SimpleWizard::start() {
  QListWidgetItem* item = list_->currentItem();
  if (!item) return;
  for (const DeviceRef& d : DataCenter::shared().devices()) {
    if (d->udid() != item->data(Qt::UserRole).toString() ||
        d->connectType() != item->data(Qt::UserRole + 1).toLongLong())
      continue;
    DataCenter::shared().setRunDevice(d);
    if (d->type() != 1 || !d->iOSDevice()) {
      if (delegate_) delegate_->nextFromWebUI();
      return;
    }
    // An iPhone: its version decides; below 17 the developer image is fetched
    // when missing and mounted before the map comes.
    QPointer<SimpleWizard> self(this);
    // The answer comes back later. self guards against the wizard being destroyed first, and an
    // error or invalid value posts the simple_trust message instead of checking the driver.
    KivoDevice::loadProperty(d->iOSDevice(), QStringLiteral("ProductVersion"), std::nullopt,
                             [self](QVariant value, std::optional<ios::KivoError> error) {
                               if (!self) return;
                               if (error || !value.isValid()) {
                                 self->say(2, "simple_trust", "simple_trust_detail");
                                 return;
                               }
                               self->installer_.checkDriver(value.toString());
                             });
    // Only the first matching device is used; if it has gone since the list was built, nothing
    // happens and no message is shown.
    return;
  }
}
