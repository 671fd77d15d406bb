#pragma once
// Developer disk images: which back end serves a phone, where its image pair
// lives, and uploading and mounting the pair through libimobiledevice.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "core/Failure.h"

class DeviceModel;

namespace ios {

// What the product version of a phone asks for.
struct DriverChoice {
  enum class Kind {
    None,   // fewer than two version parts: nothing more is done
    Image,  // below 17: the image pair of folder `version` is mounted
    Tool,   // 17 and later: the device-services tool serves the phone
  };
  Kind kind = Kind::None;
  QString version;  // "major.minor" for Kind::Image
};
DriverChoice chooseDriver(const QString& productVersion);

// The back-end half of the wizard's version check, for the device record the
// wizard works on: logs "version: ...", marks the record as served by
// libimobiledevice (iosType 1) and, from 17 on, by the device-services tool
// (iosType 2) whose runner then gets the record's UDID and connection type.
// The wizard goes on from the returned choice (mount, or connect the tool).
DriverChoice applyDriverChoice(DeviceModel& record, const QString& productVersion);

// The version folder "Drivers"/VERSION in the application folder.
QString getDriverPath(const QString& version);

inline constexpr const char* kImageFileName = "inject.dmg";
inline constexpr const char* kSignatureFileName = "inject.dmg.signature";
inline constexpr int kSignatureLimit = 8192;

// Whether a developer image is mounted on the phone, asked of its image
// mounter. Unknown when the phone could not be asked (`why` then says why).
enum class ImageState { Mounted, NotMounted, Unknown };
ImageState lookupDeveloperImage(const char* udid, uint32_t options, std::string* why = nullptr);

// Bytes of the image read so far for the upload, and its size; called on the
// thread doing the upload.
using UploadProgress = std::function<void(uint64_t done, uint64_t total)>;

// mountDeveloperImage with the phone's answer looked at. Blocks for the whole
// upload: call it off the main thread. Each failure kind is one thing the
// wizard can act on:
//   kNeedsUser      iOS 16: developer mode must be turned on first
//   kLocked         the phone must be unlocked
//   kRefused        the phone refused the image or its signature
//   kCannotStart    the image or signature on this computer cannot be read
//   kNotConnected   the phone is gone or does not answer
//   kFailed         anything else
// The detail is the phone's or the system's own words.
Result<void> mountDeveloperImageChecked(const char* udid, const char* imagePath, const char* signaturePath,
                                        uint32_t options, const UploadProgress& progress = {});

}  // namespace ios

// Uploads the image and mounts it on the phone. Blocks for the whole upload.
// True when the mount request went through; every failure writes one
// "[ERROR]: ..." line to standard error.
bool mountDeveloperImage(const char* udid, const char* imagePath, const char* signaturePath,
                         uint32_t options);
