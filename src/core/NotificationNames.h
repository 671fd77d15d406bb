/*
 * Gathers the text names of the program's notices as compile-time constants, so the code that
 * posts a notice and the code that observes it spell it the same way. The first four use dotted
 * reverse-domain names. The rest share a Notification_ prefix, and the sudo and device-tool group
 * share a further PyTask part.
 */
#pragma once
// Names of the notices that travel on the default NotificationCenter.

namespace notification {
// inline constexpr gives each constant one definition that every file including this header
// shares, so no source file has to define it.
inline constexpr const char* kDeviceAdded = "com.trovela.device.KivoDeviceAddedNotification";
inline constexpr const char* kDeviceRemoved = "com.trovela.device.KivoDeviceRemovedNotification";
// The two Key names sit among the device notices as text like the others; nothing here ties them
// to a particular notice.
inline constexpr const char* kDeviceKeyUDID = "com.trovela.device.KivoDeviceNotificationKeyUDID";
inline constexpr const char* kDeviceKeyUSB = "com.trovela.device.KivoDeviceNotificationKeyUSB";
inline constexpr const char* kAndroidDevices = "Notification_AndroidDevices";
inline constexpr const char* kPassPassword = "Notification_PyTask_PassPassword";
inline constexpr const char* kErrorPassword = "Notification_PyTask_ErrorPassword";
// sudo refused for another reason than a wrong password, or could not start;
// object: the reason as text.
inline constexpr const char* kAdminRefused = "Notification_PyTask_AdminRefused";
inline constexpr const char* kToolNotFound = "Notification_PyTask_NoFound";
inline constexpr const char* kDevMode = "Notification_PyTask_DevMode";
inline constexpr const char* kConnected = "Notification_PyTask_Connected";
inline constexpr const char* kUnlock = "Notification_PyTask_Unlock";
inline constexpr const char* kDeviceTrust = "Notification_PyTask_DeviceTrust";
inline constexpr const char* kReConnect = "Notification_PyTask_ReConnect";
inline constexpr const char* kMessage = "Notification_Message";
inline constexpr const char* kHideMessage = "Notification_HideMessage";
inline constexpr const char* kMenu = "Notification_Menu";
inline constexpr const char* kMainMenu = "Notification_MainMenu";
inline constexpr const char* kGamepadInputUpdated = "Notification_GamepadInputUpdated";
}  // namespace notification
