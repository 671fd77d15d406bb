#include "ios/DeveloperImage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Console.h"
#include "core/DataCenter.h"
#include "core/DeviceModel.h"
#include "tunnel/PyTask.h"
#include "ios/IosHandles.h"

namespace ios {

DriverChoice chooseDriver(const QString& productVersion) {
  const QStringList parts = productVersion.split(QLatin1Char('.'));
  if (parts.size() < 2) return {};
  // Read like an integer value of a text: leading digits count, anything else is 0.
  bool ok = false;
  int major = parts[0].toInt(&ok);
  if (!ok) major = 0;
  if (major < 17) return {DriverChoice::Kind::Image, parts[0] + QLatin1Char('.') + parts[1]};
  return {DriverChoice::Kind::Tool, {}};
}

DriverChoice applyDriverChoice(DeviceModel& record, const QString& productVersion) {
  consoleLog(QStringLiteral("version: %1").arg(productVersion));
  record.setIosType(1);
  DriverChoice choice = chooseDriver(productVersion);
  if (choice.kind == DriverChoice::Kind::Tool) {
    record.setIosType(2);
    PyTask::sharedInstance().setUdid(record.udid());
    PyTask::sharedInstance().setConnectType(record.connectType());
  }
  return choice;
}

QString getDriverPath(const QString& version) {
  return DataCenter::shared().getAppFolderURL() + QStringLiteral("/Drivers/") + version;
}

}  // namespace ios

namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

constexpr const char* kImageType = "Developer";
constexpr const char* kStagingFolder = "PublicStaging";
constexpr const char* kStagingName = "staging.image";
constexpr size_t kAfcBlock = 8192;

ssize_t readImageBlock(void* buffer, size_t length, void* userData) {
  return static_cast<ssize_t>(std::fread(buffer, 1, length, static_cast<std::FILE*>(userData)));
}

// Opens a service through lockdown, giving its descriptor; false when lockdown
// refused or gave no usable port.
bool startService(lockdownd_client_t lockdown, const char* name, ios::ServiceDescriptor* out) {
  lockdownd_service_descriptor_t raw = nullptr;
  lockdownd_error_t result = lockdownd_start_service(lockdown, name, &raw);
  out->reset(raw);
  return result == LOCKDOWN_E_SUCCESS && *out && (*out)->port != 0;
}

bool uploadThroughAfc(afc_client_t afc, std::FILE* image, const char* imagePath,
                      const char* target) {
  std::fprintf(stderr, "[INFO]: Uploading %s --> afc:///%s\n", imagePath, target);
  char** rawInfo = nullptr;
  afc_error_t infoResult = afc_get_file_info(afc, kStagingFolder, &rawInfo);
  ios::AfcDictionary info(rawInfo);
  if (infoResult != AFC_E_SUCCESS) {
    if (afc_make_directory(afc, kStagingFolder) != AFC_E_SUCCESS)
      std::fprintf(stderr, "[WARNING]: Could not create directory '%s' on device!\n",
                   kStagingFolder);
  }

  uint64_t handle = 0;
  if (afc_file_open(afc, target, AFC_FOPEN_WRONLY, &handle) != AFC_E_SUCCESS || !handle) {
    std::fprintf(stderr, "[ERROR]: afc_file_open on '%s' failed!\n", target);
    return false;
  }
  std::vector<char> block(kAfcBlock);
  for (;;) {
    size_t amount = std::fread(block.data(), 1, block.size(), image);
    if (amount == 0) break;
    uint32_t total = 0;
    while (total < amount) {
      uint32_t written = 0;
      if (afc_file_write(afc, handle, block.data() + total, static_cast<uint32_t>(amount - total),
                         &written) != AFC_E_SUCCESS) {
        std::fprintf(stderr, "[ERROR]: AFC Write error!\n");
        break;
      }
      total += written;
    }
    if (total != amount) {
      std::fprintf(stderr, "[ERROR]: wrote only %d of %d\n", static_cast<int>(total),
                   static_cast<int>(amount));
      afc_file_close(afc, handle);
      return false;
    }
  }
  afc_file_close(afc, handle);
  return true;
}

}  // namespace

bool mountDeveloperImage(const char* udid, const char* imagePath, const char* signaturePath,
                         uint32_t options) {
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
    std::fprintf(stderr, "[ERROR]: No device found.\n");
    return false;
  }
  device.reset(rawDevice);

  lockdownd_client_t rawLockdown = nullptr;
  lockdownd_error_t lockdownResult =
      lockdownd_client_new_with_handshake(device.get(), &rawLockdown, "deviceimagemounter");
  lockdown.reset(rawLockdown);
  if (lockdownResult != LOCKDOWN_E_SUCCESS || !lockdown) {
    std::fprintf(stderr, "[ERROR]: Could not connect to lockdown, error code %d.\n",
                 static_cast<int>(lockdownResult));
    return false;
  }

  // Phones from 7 on take the image through the image mounter itself; older
  // ones (or a version we cannot read) through AFC.
  bool useMounterUpload = false;
  {
    plist_t rawVersion = nullptr;
    lockdownd_get_value(lockdown.get(), nullptr, "ProductVersion", &rawVersion);
    ios::PlistHandle version(rawVersion);
    if (version && plist_get_node_type(version.get()) == PLIST_STRING) {
      char* rawText = nullptr;
      plist_get_string_val(version.get(), &rawText);
      ios::CString text(rawText);
      int major = 0, minor = 0;
      if (text && std::sscanf(text.get(), "%d.%d.%*d", &major, &minor) == 2 && major >= 7)
        useMounterUpload = true;
    }
  }

  {
    ios::ServiceDescriptor descriptor;
    if (!startService(lockdown.get(), "com.apple.mobile.mobile_image_mounter", &descriptor)) {
      std::fprintf(stderr, "[ERROR]: Could not start mobile_image_mounter service!\n");
      return false;
    }
    mobile_image_mounter_client_t rawMounter = nullptr;
    if (mobile_image_mounter_new(device.get(), descriptor.get(), &rawMounter) !=
        MOBILE_IMAGE_MOUNTER_E_SUCCESS) {
      std::fprintf(stderr, "[ERROR]: Could not connect to mobile_image_mounter!\n");
      return false;
    }
    mounter.reset(rawMounter);
  }

  if (!useMounterUpload) {
    ios::ServiceDescriptor descriptor;
    if (!startService(lockdown.get(), "com.apple.afc", &descriptor)) {
      std::fprintf(stderr, "[ERROR]: Could not start com.apple.afc!\n");
      return false;
    }
    afc_client_t rawAfc = nullptr;
    if (afc_client_new(device.get(), descriptor.get(), &rawAfc) != AFC_E_SUCCESS) {
      std::fprintf(stderr, "[ERROR]: Could not connect to AFC!\n");
      return false;
    }
    afc.reset(rawAfc);
  }

  struct stat imageStat {};
  struct stat signatureStat {};
  if (stat(imagePath, &imageStat) != 0) {
    std::fprintf(stderr, "[ERROR]: stat: %s: %s\n", imagePath, std::strerror(errno));
    return false;
  }
  if (stat(signaturePath, &signatureStat) != 0) {
    std::fprintf(stderr, "[ERROR]: stat: %s: %s\n", signaturePath, std::strerror(errno));
    return false;
  }

  // Only the first 8192 bytes of a signature are ever sent.
  std::vector<char> signature(ios::kSignatureLimit);
  size_t signatureLength = 0;
  {
    File file(std::fopen(signaturePath, "rb"));
    if (!file) {
      std::fprintf(stderr, "[ERROR]: opening signature file '%s': %s\n", signaturePath,
                   std::strerror(errno));
      return false;
    }
    signatureLength = std::fread(signature.data(), 1, signature.size(), file.get());
  }
  if (signatureLength == 0) {
    std::fprintf(stderr, "[ERROR]: Could not read signature from file '%s'\n", signaturePath);
    return false;
  }

  File image(std::fopen(imagePath, "rb"));
  if (!image) {
    std::fprintf(stderr, "[ERROR]: opening image file '%s': %s\n", imagePath, std::strerror(errno));
    return false;
  }

  char target[64];
  char mountPath[128];
  if (std::snprintf(target, sizeof target, "%s/%s", kStagingFolder, kStagingName) <= 0 ||
      std::snprintf(mountPath, sizeof mountPath, "%s/%s", "/private/var/mobile/Media", target) <= 0) {
    std::fprintf(stderr, "[ERROR]: Out of memory!?\n");
    return false;
  }

  if (useMounterUpload) {
    std::fprintf(stderr, "[INFO]: Uploading %s\n", imagePath);
    // Its result is not looked at: the mount request below tells.
    mobile_image_mounter_upload_image(mounter.get(), kImageType,
                                      static_cast<size_t>(imageStat.st_size), signature.data(),
                                      static_cast<uint16_t>(signatureLength), readImageBlock,
                                      image.get());
  } else if (!uploadThroughAfc(afc.get(), image.get(), imagePath, target)) {
    return false;
  }
  image.reset();

  plist_t rawResult = nullptr;
  mobile_image_mounter_error_t mountResult =
      mobile_image_mounter_mount_image(mounter.get(), mountPath, signature.data(),
                                       static_cast<uint16_t>(signatureLength), kImageType,
                                       &rawResult);
  ios::PlistHandle result(rawResult);
  if (mountResult != MOBILE_IMAGE_MOUNTER_E_SUCCESS) {
    std::fprintf(stderr, "[ERROR]: mount_image returned %d\n", static_cast<int>(mountResult));
    return false;
  }
  return true;
}
