/*
 * Picks the back end for a phone from its product version and mounts a developer disk image pair
 * through libimobiledevice. chooseDriver turns a version text into a DriverChoice, and
 * applyDriverChoice writes that choice onto a DeviceModel and hands the device-services tool
 * runner the phone's UDID. lookupDeveloperImage and mountDeveloperImageChecked both open the same
 * chain of handles: device, then lockdown, then the image mounter service. The mount then uploads
 * the image either through the mounter (from iOS 7) or through AFC, mounts it from the staging
 * path, and sorts the phone's answer into Failure kinds. mountDeveloperImage reduces that result
 * to a bool.
 */
#include "ios/DeveloperImage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/Console.h"
#include "core/UserData.h"
#include "core/DeviceModel.h"
#include "tunnel/DeviceToolRunner.h"
#include "ios/DeviceLines.h"
#include "ios/IosHandles.h"

namespace ios {

// For example, "16.4.1" gives Image with "16.4", "17.0" gives Tool, and "16" alone gives None
// because there is only one part.
DriverChoice chooseDriver(const QString& productVersion) {
  const QStringList parts = productVersion.split(QLatin1Char('.'));
  if (parts.size() < 2) return {};
  // Read like an integer value of a text: leading digits count, anything else is 0.
  bool ok = false;
  int major = parts[0].toInt(&ok);
  // A first part that is not a number reads as 0, so a text like "x.1" chooses Image with the
  // folder "x.1".
  if (!ok) major = 0;
  if (major < 17) return {DriverChoice::Kind::Image, parts[0] + QLatin1Char('.') + parts[1]};
  return {DriverChoice::Kind::Tool, {}};
}

DriverChoice applyDriverChoice(DeviceModel& record, const QString& productVersion) {
  consoleLog(lcIos(), QStringLiteral("version: %1").arg(productVersion));
  // The record is marked kBefore17 first, so a None choice also leaves it marked; only Tool
  // overwrites the mark.
  record.setIosType(DeviceModel::kBefore17);
  DriverChoice choice = chooseDriver(productVersion);
  if (choice.kind == DriverChoice::Kind::Tool) {
    record.setIosType(DeviceModel::kFrom17);
    // The runner is given the record's UDID and connection type only after the record is marked
    // kFrom17.
    DeviceToolRunner::sharedInstance().setUdid(record.udid());
    DeviceToolRunner::sharedInstance().setConnectType(record.connectType());
  }
  return choice;
}

QString getDriverPath(const QString& version) {
  // For example, "16.4" gives the data folder followed by "/Drivers/16.4". dataFolder creates the
  // data folder itself, but the Drivers subfolder is not created here.
  return userdata::dataFolder() + QStringLiteral("/Drivers/") + version;
}

}  // namespace ios

namespace {

// libimobiledevice changed how the image mounter takes a signature without
// changing the version it reports: 1.3.0 as released takes `const char*` and a
// 16-bit length, later snapshots of 1.3.0 (Debian 13's) `const unsigned char*`
// and an unsigned int. The types are read off the header we compile against,
// so either builds without a cast that hides a mismatch.
template <typename Result, typename... Params>
std::tuple<Params...> parametersOf(Result (*)(Params...));
// parametersOf is only declared; it is used inside decltype and never called. ParameterOf is the
// zero-based Nth parameter type of the function's declared pointer type.
template <auto Function, std::size_t N>
using ParameterOf = std::tuple_element_t<N, decltype(parametersOf(Function))>;

// PointerAt and LengthAt are zero-based parameter positions. Upload uses 3 and 4 and mount uses 2
// and 3, which are the signature pointer and its length in each call.
template <auto Function, std::size_t PointerAt, std::size_t LengthAt>
struct SignatureArgs {
  using Pointer = ParameterOf<Function, PointerAt>;
  using Length = ParameterOf<Function, LengthAt>;
  static Pointer pointer(const std::vector<char>& bytes) { return reinterpret_cast<Pointer>(bytes.data()); }
  // n is at most kSignatureLimit (8192), so it fits the 16-bit length as well as the unsigned int
  // one.
  static Length length(std::size_t n) { return static_cast<Length>(n); }
};
using UploadSignature = SignatureArgs<&mobile_image_mounter_upload_image, 3, 4>;
using MountSignature = SignatureArgs<&mobile_image_mounter_mount_image, 2, 3>;

// File closes on every return path. A null FILE is never passed to the deleter, because unique_ptr
// skips it.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

constexpr const char* kImageType = "Developer";
constexpr const char* kStagingFolder = "PublicStaging";
constexpr const char* kStagingName = "staging.image";
// The chunk size for the AFC copy loop.
constexpr size_t kAfcBlock = 8192;

// What the image mounter's upload reads from: the open image, and whom to
// tell how far it got.
struct UploadSource {
  std::FILE* file;
  // The image size from stat. It is used only as the total in progress reports.
  uint64_t total;
  uint64_t done;
  // This points at the caller's function, which may be empty; readImageBlock checks for both null
  // and empty.
  const ios::UploadProgress* progress;
};

// The mounter's upload calls this repeatedly and gets back the bytes read; 0 ends the upload at
// end of file. With 8192-byte reads, progress goes (8192, total), then (16384, total), and so on.
ssize_t readImageBlock(void* buffer, size_t length, void* userData) {
  auto* source = static_cast<UploadSource*>(userData);
  const size_t amount = std::fread(buffer, 1, length, source->file);
  source->done += amount;
  if (source->progress && *source->progress) (*source->progress)(source->done, source->total);
  return static_cast<ssize_t>(amount);
}

// Returns an empty string when the dict is null, the key is missing or the value is not a string,
// so callers cannot tell these apart from an empty value.
std::string dictString(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* raw = nullptr;
  plist_get_string_val(node, &raw);
  ios::CString text(raw);
  return text ? std::string(text.get()) : std::string();
}

// Opens a service through lockdown, giving its descriptor; false when lockdown
// refused or gave no usable port.
bool startService(lockdownd_client_t lockdown, const char* name, ios::ServiceDescriptor* out) {
  lockdownd_service_descriptor_t raw = nullptr;
  lockdownd_error_t result = lockdownd_start_service(lockdown, name, &raw);
  // The descriptor goes into out before the result is checked, so out holds whatever lockdown gave
  // even when the call failed.
  out->reset(raw);
  return result == LOCKDOWN_E_SUCCESS && *out && (*out)->port != 0;
}

// Copies the image into the staging file on the phone, then closes the file handle on both the
// success and the failure path.
bool uploadThroughAfc(afc_client_t afc, std::FILE* image, const char* imagePath, const char* target) {
  ios::printDeviceLine("[INFO]: Uploading %s --> afc:///%s", imagePath, target);
  char** rawInfo = nullptr;
  afc_error_t infoResult = afc_get_file_info(afc, kStagingFolder, &rawInfo);
  // Held only so the answer is released; its content is never read.
  ios::AfcDictionary info(rawInfo);
  if (infoResult != AFC_E_SUCCESS) {
    // A failed mkdir only warns. Opening the target below is what decides whether the upload can
    // go on.
    if (afc_make_directory(afc, kStagingFolder) != AFC_E_SUCCESS)
      ios::printDeviceLine("[WARNING]: Could not create directory '%s' on device!", kStagingFolder);
  }

  uint64_t handle = 0;
  // A zero handle counts as a failure even when the call reports success.
  if (afc_file_open(afc, target, AFC_FOPEN_WRONLY, &handle) != AFC_E_SUCCESS || !handle) {
    ios::printDeviceLine("[ERROR]: afc_file_open on '%s' failed!", target);
    return false;
  }
  std::vector<char> block(kAfcBlock);
  for (;;) {
    size_t amount = std::fread(block.data(), 1, block.size(), image);
    if (amount == 0) break;
    uint32_t total = 0;
    // afc_file_write may write fewer bytes than asked. For example, with amount 8192 and a first
    // write of 5000, total becomes 5000 and the next call asks for 3192.
    while (total < amount) {
      uint32_t written = 0;
      if (afc_file_write(afc, handle, block.data() + total, static_cast<uint32_t>(amount - total),
                         &written) != AFC_E_SUCCESS) {
        ios::printDeviceLine("[ERROR]: AFC Write error!");
        // The break leaves total below amount, and the check after the loop turns that into a
        // failure.
        break;
      }
      total += written;
    }
    if (total != amount) {
      ios::printDeviceLine("[ERROR]: wrote only %d of %d", static_cast<int>(total), static_cast<int>(amount));
      afc_file_close(afc, handle);
      return false;
    }
  }
  afc_file_close(afc, handle);
  return true;
}

}  // namespace

namespace ios {

namespace {
using Kind = Failure::Kind;

Failure failed(Kind kind, const std::string& detail) {
  return Failure{kind, QString::fromStdString(detail)};
}

// A file of the pair that cannot be read: its line (`format` takes the path
// and the system's words) and the failure naming it.
Failure unreadable(const char* format, const char* path) {
  // errno is saved first, because printDeviceLine runs before the second strerror call and could
  // change errno.
  const int code = errno;
  printDeviceLine(format, path, std::strerror(code));
  return failed(Kind::kCannotStart, std::string(path) + ": " + std::strerror(code));
}

// What a MountImage answer says.
Result<void> mountOutcomeOf(plist_t answer) {
  // "Complete" is the only success. Otherwise the detail prefers DetailedError, then Error, then
  // "no answer".
  const std::string status = dictString(answer, "Status");
  if (status == "Complete") return {};
  const std::string error = dictString(answer, "Error");
  const std::string detailed = dictString(answer, "DetailedError");
  const std::string why = detailed.empty() ? (error.empty() ? std::string("no answer") : error) : detailed;
  ios::printDeviceLine("[ERROR]: mount refused: %s", why.c_str());
  // iOS 16 refuses developer images until developer mode is on; a locked
  // phone refuses any mount. Other refusals are about the image pair itself.
  if (error == "DeveloperModeIsNotEnabled" ||
      detailed.find("Developer mode is not enabled") != std::string::npos)
    return failed(Kind::kNeedsUser, why);
  if (error.find("DeviceLocked") != std::string::npos || detailed.find("locked") != std::string::npos)
    return failed(Kind::kLocked, why);
  if (error.empty() && detailed.empty()) return failed(Kind::kFailed, why);
  return failed(Kind::kRefused, why);
}

}  // namespace

ImageState lookupDeveloperImage(const char* udid, uint32_t options, std::string* why) {
  // The reason is stored only when the caller passed a place for it; every failure answers
  // Unknown.
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return ImageState::Unknown;
  };
  ios::DeviceHandle device;
  ios::LockdownHandle lockdown;
  ios::MounterHandle mounter;
  idevice_t rawDevice = nullptr;
  if (idevice_new_with_options(&rawDevice, udid, static_cast<idevice_options>(options)) !=
          IDEVICE_E_SUCCESS ||
      !rawDevice)
    return fail("No device found.");
  device.reset(rawDevice);
  lockdownd_client_t rawLockdown = nullptr;
  const lockdownd_error_t lockdownResult =
      lockdownd_client_new_with_handshake(device.get(), &rawLockdown, "deviceimagemounter");
  // The handle takes the client before the result is checked, so a client returned along with an
  // error is still released.
  lockdown.reset(rawLockdown);
  if (lockdownResult != LOCKDOWN_E_SUCCESS || !lockdown)
    return fail("Could not connect to lockdown, error code " +
                std::to_string(static_cast<int>(lockdownResult)));
  ios::ServiceDescriptor descriptor;
  if (!startService(lockdown.get(), "com.apple.mobile.mobile_image_mounter", &descriptor))
    return fail("Could not start mobile_image_mounter service!");
  mobile_image_mounter_client_t rawMounter = nullptr;
  if (mobile_image_mounter_new(device.get(), descriptor.get(), &rawMounter) != MOBILE_IMAGE_MOUNTER_E_SUCCESS)
    return fail("Could not connect to mobile_image_mounter!");
  mounter.reset(rawMounter);
  plist_t rawResult = nullptr;
  const mobile_image_mounter_error_t looked =
      mobile_image_mounter_lookup_image(mounter.get(), kImageType, &rawResult);
  ios::PlistHandle result(rawResult);
  if (looked != MOBILE_IMAGE_MOUNTER_E_SUCCESS || !result)
    return fail("lookup_image returned " + std::to_string(static_cast<int>(looked)));
  // Phones from iOS 7 list the signatures of the mounted images; older ones
  // answer with "ImagePresent".
  if (plist_t list = plist_dict_get_item(result.get(), "ImageSignature");
      list && plist_get_node_type(list) == PLIST_ARRAY)
    return plist_array_get_size(list) > 0 ? ImageState::Mounted : ImageState::NotMounted;
  if (plist_t present = plist_dict_get_item(result.get(), "ImagePresent");
      present && plist_get_node_type(present) == PLIST_BOOLEAN) {
    uint8_t value = 0;
    plist_get_bool_val(present, &value);
    return value ? ImageState::Mounted : ImageState::NotMounted;
  }
  // An answer with neither key cannot say whether an image is mounted, so the state is Unknown.
  return fail("the phone's answer names no image");
}

}  // namespace ios

namespace ios {

// The steps run in this order: device, lockdown, version probe, mounter, AFC when needed, the
// local files, upload, mount, answer. progress is called only on the mounter upload path.
Result<void> mountDeveloperImageChecked(const char* udid, const char* imagePath, const char* signaturePath,
                                        uint32_t options, const UploadProgress& progress) {
  // Declared in the order they are opened, so they are released in reverse:
  // image mounter (hung up first), AFC, lockdown, device.
  ios::DeviceHandle device;
  ios::LockdownHandle lockdown;
  ios::AfcHandle afc;
  ios::MounterHandle mounter;

  idevice_t rawDevice = nullptr;
  if (idevice_new_with_options(&rawDevice, udid, static_cast<idevice_options>(options)) !=
          IDEVICE_E_SUCCESS ||
      !rawDevice) {
    ios::printDeviceLine("[ERROR]: No device found.");
    return failed(Kind::kNotConnected, "No device found.");
  }
  device.reset(rawDevice);

  lockdownd_client_t rawLockdown = nullptr;
  lockdownd_error_t lockdownResult =
      lockdownd_client_new_with_handshake(device.get(), &rawLockdown, "deviceimagemounter");
  lockdown.reset(rawLockdown);
  if (lockdownResult != LOCKDOWN_E_SUCCESS || !lockdown) {
    ios::printDeviceLine("[ERROR]: Could not connect to lockdown, error code %d.",
                         static_cast<int>(lockdownResult));
    // A phone with a passcode and no trust yet refuses the handshake as locked.
    if (lockdownResult == LOCKDOWN_E_PASSWORD_PROTECTED) return failed(Kind::kLocked, "Device is locked.");
    return failed(Kind::kNotConnected, "Could not connect to lockdown, error code " +
                                           std::to_string(static_cast<int>(lockdownResult)));
  }

  // Phones from 7 on take the image through the image mounter itself; older
  // ones (or a version we cannot read) through AFC.
  bool useMounterUpload = false;
  {
    plist_t rawVersion = nullptr;
    // The result is not checked. A failed read leaves rawVersion null, which keeps the AFC path.
    lockdownd_get_value(lockdown.get(), nullptr, "ProductVersion", &rawVersion);
    ios::PlistHandle version(rawVersion);
    if (version && plist_get_node_type(version.get()) == PLIST_STRING) {
      char* rawText = nullptr;
      plist_get_string_val(version.get(), &rawText);
      ios::CString text(rawText);
      int major = 0, minor = 0;
      // %*d is not counted in the result, so "16.4" also scans as 2. "7.1.2" selects the mounter
      // upload, while "6.1.6" or a bare "17" (which scans as 1) stays on AFC.
      if (text && std::sscanf(text.get(), "%d.%d.%*d", &major, &minor) == 2 && major >= 7)
        useMounterUpload = true;
    }
  }

  {
    // The descriptor is scoped to this block, so it goes away once the mounter client exists.
    ios::ServiceDescriptor descriptor;
    if (!startService(lockdown.get(), "com.apple.mobile.mobile_image_mounter", &descriptor)) {
      ios::printDeviceLine("[ERROR]: Could not start mobile_image_mounter service!");
      return failed(Kind::kFailed, "Could not start mobile_image_mounter service!");
    }
    mobile_image_mounter_client_t rawMounter = nullptr;
    if (mobile_image_mounter_new(device.get(), descriptor.get(), &rawMounter) !=
        MOBILE_IMAGE_MOUNTER_E_SUCCESS) {
      ios::printDeviceLine("[ERROR]: Could not connect to mobile_image_mounter!");
      return failed(Kind::kFailed, "Could not connect to mobile_image_mounter!");
    }
    mounter.reset(rawMounter);
  }

  if (!useMounterUpload) {
    ios::ServiceDescriptor descriptor;
    if (!startService(lockdown.get(), "com.apple.afc", &descriptor)) {
      ios::printDeviceLine("[ERROR]: Could not start com.apple.afc!");
      return failed(Kind::kFailed, "Could not start com.apple.afc!");
    }
    afc_client_t rawAfc = nullptr;
    if (afc_client_new(device.get(), descriptor.get(), &rawAfc) != AFC_E_SUCCESS) {
      ios::printDeviceLine("[ERROR]: Could not connect to AFC!");
      return failed(Kind::kFailed, "Could not connect to AFC!");
    }
    afc.reset(rawAfc);
  }

  // Only the image's size is used later, as the upload length. The signature is stat'ed just to
  // report a missing file early.
  struct stat imageStat {};
  struct stat signatureStat {};
  if (stat(imagePath, &imageStat) != 0) return unreadable("[ERROR]: stat: %s: %s", imagePath);
  if (stat(signaturePath, &signatureStat) != 0) return unreadable("[ERROR]: stat: %s: %s", signaturePath);

  // Only the first 8192 bytes of a signature are ever sent.
  std::vector<char> signature(ios::kSignatureLimit);
  size_t signatureLength = 0;
  {
    File file(std::fopen(signaturePath, "rb"));
    if (!file) return unreadable("[ERROR]: opening signature file '%s': %s", signaturePath);
    // A 10000-byte file gives a signatureLength of 8192. A length of 0, whether from an empty file
    // or a read error, is rejected below.
    signatureLength = std::fread(signature.data(), 1, signature.size(), file.get());
  }
  if (signatureLength == 0) {
    ios::printDeviceLine("[ERROR]: Could not read signature from file '%s'", signaturePath);
    return failed(Kind::kCannotStart, std::string(signaturePath) + ": empty");
  }

  File image(std::fopen(imagePath, "rb"));
  if (!image) return unreadable("[ERROR]: opening image file '%s': %s", imagePath);

  // target is "PublicStaging/staging.image" (27 characters) and mountPath is the same file's path
  // on the phone (53 characters), so both fit their buffers.
  char target[64];
  char mountPath[128];
  if (std::snprintf(target, sizeof target, "%s/%s", kStagingFolder, kStagingName) <= 0 ||
      std::snprintf(mountPath, sizeof mountPath, "%s/%s", "/private/var/mobile/Media", target) <= 0) {
    ios::printDeviceLine("[ERROR]: Out of memory!?");
    return failed(Kind::kFailed, "Out of memory");
  }

  if (useMounterUpload) {
    ios::printDeviceLine("[INFO]: Uploading %s", imagePath);
    // Its result is not looked at: the mount request below tells.
    UploadSource source{image.get(), static_cast<uint64_t>(imageStat.st_size), 0, &progress};
    // The mounter upload takes the image size, the signature and readImageBlock with source.
    // source lives only in this block, which is enough because the upload call finishes before the
    // block ends.
    mobile_image_mounter_upload_image(mounter.get(), kImageType, static_cast<size_t>(imageStat.st_size),
                                      UploadSignature::pointer(signature),
                                      UploadSignature::length(signatureLength), readImageBlock, &source);
  } else if (!uploadThroughAfc(afc.get(), image.get(), imagePath, target)) {
    return failed(Kind::kFailed, "AFC upload failed");
  }
  // The local image is closed before the mount request, since only the phone's copy is used from
  // here on.
  image.reset();

  plist_t rawResult = nullptr;
  mobile_image_mounter_error_t mountResult =
      mobile_image_mounter_mount_image(mounter.get(), mountPath, MountSignature::pointer(signature),
                                       MountSignature::length(signatureLength), kImageType, &rawResult);
  ios::PlistHandle result(rawResult);
  if (mountResult != MOBILE_IMAGE_MOUNTER_E_SUCCESS) {
    ios::printDeviceLine("[ERROR]: mount_image returned %d", static_cast<int>(mountResult));
    // Only a lost connection maps to kNotConnected; every other library error is kFailed.
    return failed(mountResult == MOBILE_IMAGE_MOUNTER_E_CONN_FAILED ? Kind::kNotConnected : Kind::kFailed,
                  "mount_image returned " + std::to_string(static_cast<int>(mountResult)));
  }
  // The library reports success as soon as the phone answered; the answer
  // itself says whether the image was taken.
  return mountOutcomeOf(result.get());
}

}  // namespace ios

bool mountDeveloperImage(const char* udid, const char* imagePath, const char* signaturePath,
                         uint32_t options) {
  // Runs with no progress function; any Failure kind gives false.
  return ios::mountDeveloperImageChecked(udid, imagePath, signaturePath, options).ok();
}
