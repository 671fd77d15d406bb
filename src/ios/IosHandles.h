#pragma once
// Owners for every libimobiledevice and libplist handle: each handle is freed
// exactly once, by its owner, whichever way a function leaves.

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobile_image_mounter.h>
#include <libimobiledevice/service.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

namespace ios {

template <auto FreeFn>
struct HandleFree {
  template <typename T>
  void operator()(T handle) const {
    if (handle) FreeFn(handle);
  }
};

template <typename Handle, auto FreeFn>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, HandleFree<FreeFn>>;

using DeviceHandle = Owned<idevice_t, idevice_free>;
using LockdownHandle = Owned<lockdownd_client_t, lockdownd_client_free>;
using ServiceDescriptor = Owned<lockdownd_service_descriptor_t, lockdownd_service_descriptor_free>;
using ServiceHandle = Owned<service_client_t, service_client_free>;
using AfcHandle = Owned<afc_client_t, afc_client_free>;
using PlistHandle = Owned<plist_t, plist_free>;

// The image mounter is hung up before it is freed.
inline void hangupAndFreeMounter(mobile_image_mounter_client_t client) {
  mobile_image_mounter_hangup(client);
  mobile_image_mounter_free(client);
}
using MounterHandle = Owned<mobile_image_mounter_client_t, hangupAndFreeMounter>;

inline void freeDeviceList(idevice_info_t* list) {
  idevice_device_list_extended_free(list);
}
using DeviceList = Owned<idevice_info_t*, freeDeviceList>;

inline void freeAfcDictionary(char** info) {
  afc_dictionary_free(info);
}
using AfcDictionary = Owned<char**, freeAfcDictionary>;

inline void freeCString(char* text) {
  std::free(text);
}
using CString = Owned<char*, freeCString>;

}  // namespace ios
