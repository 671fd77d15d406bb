#pragma once
// The wizard page's messages and where each goes: the page ("html/ui.html")
// posts to 14 names, and WizardPageBridge.cpp holds the one table from each
// name to the WizardPageHandler operation that handles it, with the body read
// into that operation's arguments. A message the page gains is one line of
// that table (and, when no operation fits, one operation here).

#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/ScreenKinds.h"

// What the wizard page's messages ask of the wizard (ConnectionWizard
// implements it).
class WizardPageHandler {
 public:
  virtual ~WizardPageHandler() = default;
  // "CallbackToHome", "CallbackBackToWait", "CallbackBeforeUsbDebug",
  // "CallbackConnectHelp": go to that screen.
  virtual void setType(wizard::Screen screen) = 0;
  // "CallbackWelcomeDis", "CallbackConnectWaitWifi", "CallbackDeviceListDisplay",
  // "CallbackDeviceListWifi": a help popup of that size.
  virtual void showPopup(popup::Type type, int width, int height) = 0;
  virtual void leaveWelcome() = 0;  // "CallbackWelcomeNext": wait for a phone
  // "CallbackDeviceNext" ("position,usb"): the phone at `position` of the
  // shown list (from 0), over USB when the page says 1.
  virtual void chooseDevice(int position, bool usb) = 0;
  virtual void tryAgain() = 0;  // "CallbackDeviceTrustNext", "CallbackFailedOk"
  virtual void finish() = 0;    // "CallbackBackApkOpenNext": on to the map
};

namespace wizardpage {

// The 14 message names, in the table's order.
const QStringList& messageNames();
// Hands one message to its operation; false (and nothing done) for a name
// that is not one of ours. "CallbackConnectingOk" is ours and does nothing.
bool dispatch(WizardPageHandler& handler, const QString& name, const QVariant& body);

}  // namespace wizardpage
