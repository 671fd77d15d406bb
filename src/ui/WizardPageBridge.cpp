/*
 * Maps each message name the wizard page can send to a WizardPageHandler call. dispatch looks the
 * name up in kRoutes, hands the handler and the body to that row's function, and reports whether
 * the name was known. Only CallbackDeviceNext reads the body; every other row ignores it.
 */
#include "ui/WizardPageBridge.h"

#include "core/MessageTable.h"
namespace wizardpage {

namespace {

using Handle = void (*)(WizardPageHandler& h, const QVariant& body);
// Captureless lambdas convert to the Handle function pointer, so rows must not capture anything.
struct Route {
  const char* name;
  Handle handle;
};

// Every message of the wizard page, and where it goes.
const Route kRoutes[] = {
    {"CallbackWelcomeNext", [](WizardPageHandler& h, const QVariant&) { h.leaveWelcome(); }},
    {"CallbackWelcomeDis",
     [](WizardPageHandler& h, const QVariant&) { h.showPopup(popup::kDisclaimer, 600, 250); }},
    {"CallbackToHome", [](WizardPageHandler& h, const QVariant&) { h.setType(wizard::kWelcome); }},
    {"CallbackConnectWaitWifi",
     [](WizardPageHandler& h, const QVariant&) { h.showPopup(popup::kWifiOn, 700, 460); }},
    {"CallbackDeviceListDisplay",
     [](WizardPageHandler& h, const QVariant&) { h.showPopup(popup::kDeviceDisplay, 900, 460); }},
    {"CallbackDeviceListWifi",
     [](WizardPageHandler& h, const QVariant&) { h.showPopup(popup::kWifiOn, 700, 460); }},
    {"CallbackDeviceNext",
     [](WizardPageHandler& h, const QVariant& body) {
       // A body of "3, 1" splits into "3" and " 1", which are trimmed to give chooseDevice(3,
       // true). A second value other than 1 gives false, a non-number reads as 0, and extra fields
       // are ignored.
       const QStringList fields = body.toString().split(QLatin1Char(','));
       // With fewer than two fields, the message is dropped.
       if (fields.size() < 2) return;
       h.chooseDevice(fields[0].trimmed().toInt(), fields[1].trimmed().toInt() == 1);
     }},
    {"CallbackDeviceTrustNext", [](WizardPageHandler& h, const QVariant&) { h.tryAgain(); }},
    {"CallbackBackToWait",
     [](WizardPageHandler& h, const QVariant&) { h.setType(wizard::kWaitingForPhone); }},
    {"CallbackConnectingOk", [](WizardPageHandler&, const QVariant&) {}},
    {"CallbackFailedOk", [](WizardPageHandler& h, const QVariant&) { h.tryAgain(); }},
    {"CallbackBackApkOpenNext", [](WizardPageHandler& h, const QVariant&) { h.finish(); }},
    {"CallbackBeforeUsbDebug",
     [](WizardPageHandler& h, const QVariant&) { h.setType(wizard::kDebuggingHelp); }},
    {"CallbackConnectHelp",
     [](WizardPageHandler& h, const QVariant&) { h.setType(wizard::kConnectionHelp); }},
};

}  // namespace

const QStringList& messageNames() {
  // Built once from kRoutes, in table order.
  static const QStringList names = messagetable::names(kRoutes);
  return names;
}

bool dispatch(WizardPageHandler& handler, const QString& name, const QVariant& body) {
  const Route* route = messagetable::find(kRoutes, name);
  // An unknown name leaves the handler untouched and returns false; CallbackConnectingOk is known,
  // so it returns true while doing nothing.
  if (!route) return false;
  route->handle(handler, body);
  return true;
}

}  // namespace wizardpage
