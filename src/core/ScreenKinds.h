#pragma once
// Names for the numbers the screens pass around: the wizard's screens, the
// popup pages, the menu tags. The numbers are the ones the pages, the
// notifications ("menuType") and the tests see, so each name keeps its value.
// (Device kinds, iOS kinds and connection kinds are DeviceModel's.)

namespace wizard {
// What the connection wizard shows (ConnectionWizard::setType).
enum Screen : int {
  kLoading = 0,  // the page is loading
  kWelcome = 1,
  kWaitingForPhone = 2,  // no phone connected yet
  kConnectionHelp = 3,
  kDeviceList = 4,
  kConnecting = 5,      // the chosen phone is being made ready
  kTrust = 6,           // iPhone: trust this computer (shown as a popup)
  kAllowDebugging = 7,  // Android: allow USB debugging from this computer
  kInstallingApp = 8,   // Android: installing the companion app
  kDebuggingHelp = 9,   // Android: how to turn USB debugging on
  kAppInstalled = 10,   // Android: companion app installed and being opened
  kInstallFailed = 11,  // Android: companion app install failed
};
}  // namespace wizard

namespace popup {
// The pages of the popup window (PopupWindow::setType).
enum Type : int {
  kDisclaimer = 0,
  kAbout = 1,
  kWifi = 2,           // connecting over Wi-Fi
  kDeviceDisplay = 3,  // how the phone is displayed
  kWifiOn = 4,
  kDeveloperMode = 5,
  kTrust = 6,
  kUnlock = 7,
  kReconnect = 8,
  kUnknown = 9,      // other problem
  kController = 10,  // game controller test
};
}  // namespace popup

namespace menu {
// The tags of the menu commands, carried as "menuType" in the menu notifications.
enum Tag : int {
  kWifiHelp = 1,  // the title bar's Wi-Fi button
  kGuide = 3,
  kCheckUpdate = 4,
  kControllerTest = 5,
  kSocial = 6,
  kAbout = 7,
  kQuit = 8,
  kFaq = 9,
  kContact = 10,
  kOpenLogFolder = 11,
  kSupport = 12,   // the support submenu
  kLanguage = 13,  // the language submenu; as "menuType": the language was changed
  // 14 to 22: the languages (core/Languages.h)
};
}  // namespace menu
