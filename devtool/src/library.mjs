// Everything the tool takes from appium-ios-remotexpc (pinned to one exact
// version in ../package.json) and appium-ios-tuntap, in one place.
//
// The package's "exports" field offers only its index, and the index exports
// the DVT service, the location instrument and the image mounter as types
// only, so those classes are imported from the package's own build files.
// These internal files are used (relative to the package's build/src/):
//   services/ios/dvt/index.js                             DVTSecureSocketProxyService, DTX over one socket
//   services/ios/dvt/instruments/location-simulation.js   LocationSimulation (simulateLocationWithLatitude:longitude:,
//                                                          stopLocationSimulation)
//   services/ios/mobile-image-mounter/index.js            MobileImageMounterService (personalized mount, TSS signing)
//   lib/tunnel/tunnel-rsd-discovery.js                    discoverServices (RSD handshake over HTTP/2; also in
//                                                          the index, which takes half a second longer to load)
// From the public index (tunnel only): createLockdownServiceByUDID and
// startCoreDeviceProxyTcp (lockdown, CoreDeviceProxy); from appium-ios-tuntap:
// connectToTunnelLockdown (TUN device and the TLS forwarder). A version bump
// must re-check these files.

const level = process.env.TROVELA_DEVTOOL_DEBUG ? 'debug' : 'silent';
process.env.APPIUM_IOS_REMOTEXPC_LOG_LEVEL = level;

const indexUrl = import.meta.resolve('appium-ios-remotexpc');
const internal = (relative) => import(new URL(relative, indexUrl).href);

const { logger } = await import('@appium/support');
// The library's loggers share one level; the tool prints its own lines only.
logger.getLogger('Trovela').level = level;

const discovery = await internal('./lib/tunnel/tunnel-rsd-discovery.js');
const dvt = await internal('./services/ios/dvt/index.js');
const location = await internal('./services/ios/dvt/instruments/location-simulation.js');
const mounter = await internal('./services/ios/mobile-image-mounter/index.js');

export const discoverServices = discovery.discoverServices;
export const DVTSecureSocketProxyService = dvt.DVTSecureSocketProxyService;
export const LocationSimulation = location.LocationSimulation;
export const MobileImageMounterService = mounter.default;
export const DTX_SERVICE = DVTSecureSocketProxyService.RSD_SERVICE_NAME;
export const MOUNTER_SERVICE = MobileImageMounterService.RSD_SERVICE_NAME;

// The library's services find their port through its tunnel registry; ours
// know the RSD address themselves and are given the service's port directly.
export function atAddress(ServiceClass, host, port) {
  return class extends ServiceClass {
    constructor() {
      super('trovela');
    }
    async resolveServiceAddress() {
      return [host, Number(port)];
    }
  };
}

// The lockdown and tunnel side, loaded by the tunnel command only.
export async function loadTunnelLibrary() {
  const remotexpc = await import('appium-ios-remotexpc');
  const tuntap = await import('appium-ios-tuntap');
  return {
    createLockdownServiceByUDID: remotexpc.createLockdownServiceByUDID,
    startCoreDeviceProxyTcp: remotexpc.startCoreDeviceProxyTcp,
    connectToTunnelLockdown: tuntap.connectToTunnelLockdown,
  };
}
