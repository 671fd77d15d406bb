// The connection wizard's 14 messages (and names that are none of them) with
// any body, over a device list whose names, serials and details are any text
// (a phone's owner chooses its name), with the screens' entry actions and a
// failed mount's detail in between. Every call text the wizard sends must be
// one plain call.
#include "FuzzSupport.h"
#include "MapFuzz.h"
#include "common/RecordingWebPage.h"

#include "ui/ConnectionWizard.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::init(argc, argv, true);
  // The companion app built with the program, never a download.
  qputenv("TROVELA_VENDOR_API_BASE", "");
  return 0;
}

namespace {

std::optional<QString> maybeText(fuzz::Reader& in) {
  if (in.byte() % 3 == 0) return std::nullopt;
  return in.text(80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  DeviceRegistry& center = DeviceRegistry::shared();
  std::vector<DeviceRef> devices;
  const int count = in.byte() % 5;
  for (int i = 0; i < count; ++i) {
    auto d = std::make_shared<DeviceModel>();
    const uint8_t flags = in.byte();
    d->setType(flags & 1 ? DeviceModel::kIOS : DeviceModel::kAndroid);
    d->setConnectType(flags & 2 ? DeviceModel::kWiFi : DeviceModel::kUSB);
    d->setTrustStatus(flags & 4 ? DeviceModel::kUnauthorized : DeviceModel::kAuthorized);
    d->setIosType(static_cast<DeviceModel::IosType>(flags >> 3 & 3));
    d->setUdid(in.text(40));
    d->setName(maybeText(in));
    d->setInfo(maybeText(in));
    devices.push_back(d);
  }
  center.setDevices(devices);
  center.setRunDevice(devices.empty() ? nullptr : devices.front());
  center.setDeviceChanged(true);

  RecordingWebPage page;
  {
    ConnectionWizard wizard(&page);
    wizard.showPassword = [] {};
    page.finishLoad(true);
    const QStringList& names = ConnectionWizard::messageNames();
    for (int ops = 0; !in.empty() && ops < 48; ++ops) {
      const uint8_t op = in.byte();
      if (op < 180) {
        const QString name = op % 16 < 14 ? names[op % 16] : in.text(40);
        page.post(name, fuzz::body(in));
      } else if (op < 200) {
        center.setDeviceChanged(true);
        wizard.showDevices();
      } else if (op < 230) {
        // Where the adb runner's and the installer's reports lead.
        wizard.setType(static_cast<wizard::Screen>(in.byte() % 13));
      } else if (op < 245) {
        wizard.mountFailed(static_cast<Failure::Kind>(in.byte() % 11), in.text());
      } else {
        wizard.setStartButtonEnable(in.byte() & 1);
      }
      fuzz::drainEvents();
      fuzz::checkCalls(page.calls);
      page.calls.clear();
    }
  }
  fuzz::drainEvents();
  fuzz::checkCalls(page.calls);
  center.setRunDevice(nullptr);
  center.setDevices({});
  return 0;
}
