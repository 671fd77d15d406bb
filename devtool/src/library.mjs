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

import net from 'node:net';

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

// The phone's port as reached through the userspace tunnel: its control port
// (127.0.0.1:control) takes "PORT\n" and answers "LOCALPORT\n", a loopback
// port spliced to that port of the phone, or "ERROR why\n"; then it closes.
const CONTROL_LIMIT_MS = 5000;
export function forwardedPort(control, port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(control), '127.0.0.1');
    let answer = '';
    let settled = false;
    const settle = (error, local) => {
      if (settled) return;
      settled = true;
      socket.destroy();
      if (error) reject(error);
      else resolve(local);
    };
    const judge = () => {
      const line = answer.split('\n')[0].trim();
      const local = /^\d{1,5}$/.test(line) ? Number(line) : 0;
      if (local >= 1 && local <= 65535) settle(null, local);
      else settle(new Error(`the tunnel forwards no port ${port}: ${line.slice(0, 200) || 'no answer'}`));
    };
    socket.setTimeout(CONTROL_LIMIT_MS, () => settle(new Error(`the tunnel's control port ${control} did not answer`)));
    socket.on('connect', () => socket.write(`${Number(port)}\n`));
    socket.on('data', (chunk) => {
      answer += chunk;
      if (answer.includes('\n') || answer.length > 512) judge();
    });
    socket.on('end', judge);
    socket.on('error', (error) => settle(new Error(`the tunnel's control port ${control}: ${error.message}`)));
  });
}

// The library's services find their port through its tunnel registry; ours
// know the RSD address themselves and are given the service's port directly.
// With the userspace tunnel's control port (`forward`) the phone's port is
// reached through the loopback port the tunnel forwards to it.
export function atAddress(ServiceClass, host, port, forward) {
  return class extends ServiceClass {
    constructor() {
      super('trovela');
    }
    async resolveServiceAddress() {
      if (forward) return ['127.0.0.1', await forwardedPort(forward, port)];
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
