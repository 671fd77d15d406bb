// "remote start-tunnel --udid UDID [-t wifi]"
//
// The lockdown tunnel of iOS 17.4 and later: lockdown starts CoreDeviceProxy,
// appium-ios-tuntap makes a TUN device (root and iproute2 needed) and forwards
// it over TLS with the pairing's host certificate. The tunnel's RSD service
// lists the phone's developer services; when the instruments service is not
// among them the personalized disk image is mounted first. Then the tool prints
// "--rsd ADDRESS PORT" and stays until the program that started it ends, a
// signal ends it, or the phone goes ("tunnel was closed").
import { spawn, spawnSync } from 'node:child_process';

import { fetchPersonalizedImage } from './image.mjs';
import { watchProgram } from './lifeline.mjs';
import { HOST_KEY_LINE, TUNNEL_CLOSED, fail, messageOf, say } from './texts.mjs';

const SERVICE_WAIT_MS = 15000;

export function versionParts(text) {
  const parts = String(text).trim().split('.').map((p) => Number.parseInt(p, 10));
  return parts.every((n) => Number.isInteger(n) && n >= 0) ? [parts[0], parts[1] ?? 0, parts[2] ?? 0] : null;
}

// What an iOS version means for the lockdown tunnel; null when it has one.
export function tunnelRefusal(version) {
  const v = versionParts(version);
  if (!v) return `ERROR the phone reported an unreadable iOS version "${version}"`;
  if (v[0] < 17) return `ERROR iOS ${version} needs no tunnel: versions before 17 are driven directly`;
  if (v[0] === 17 && v[1] < 4) {
    return `ERROR iOS ${version} has no lockdown tunnel (it came with iOS 17.4); iOS 17.0 to 17.3 need the phone's USB ` +
      'network interface and a kernel driver this system lacks. Update the iPhone to iOS 17.4 or later.';
  }
  return null;
}

function helperOutput(runHelperArgs) {
  const helper = process.env.TROVELA_DEVTOOL_LOCKDOWN;
  return new Promise((resolve) => {
    const child = spawn(helper, runHelperArgs, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', (error) => resolve({ status: 2, out: '', error }));
    child.on('exit', (code) => resolve({ status: code ?? 1, out: out.trim() }));
  });
}

async function waitForService(lib, address, port, name, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const services = await lib.discoverServices(`tunnel-${address}`, address, port);
    if (services.some((s) => s.serviceName === name)) return services;
    if (Date.now() > until) return null;
    await new Promise((r) => setTimeout(r, 1000));
  }
}

async function mountPersonalizedImage(lib, address, rsdPort) {
  const services = await lib.discoverServices(`tunnel-${address}`, address, rsdPort);
  const shim = services.find((s) => s.serviceName === lib.MOUNTER_SERVICE);
  if (!shim) throw new Error(`the phone lists no ${lib.MOUNTER_SERVICE}`);
  const files = await fetchPersonalizedImage();
  const Mounter = lib.atAddress(lib.MobileImageMounterService, address, shim.port);
  const mounter = new Mounter();
  try {
    await mounter.mount(files.image, files.manifest, files.trustCache);
  } finally {
    await mounter.cleanup().catch(() => {});
  }
}

export async function runTunnel(udid, kind) {
  // Running at all means sudo took the password.
  say(process.stderr, HOST_KEY_LINE);
  if (kind === 'wifi') {
    return fail("ERROR Wi-Fi tunnels are not supported here: this system's usbmuxd lists no network iPhones. " +
      'Connect the iPhone with a USB cable.');
  }
  if (kind !== 'usb') return fail(`ERROR unknown tunnel kind: ${kind}`, 2);

  // Lockdown refusals (locked, trust pending, gone) come from the helper in the runner's words.
  const version = await helperOutput(['product-version', udid]);
  if (version.status !== 0) {
    if (version.error) return fail(`the lockdown helper could not start: ${messageOf(version.error)}`, 2);
    process.exitCode = version.status;
    return version.status;
  }
  const refusal = tunnelRefusal(version.out);
  if (refusal) return fail(refusal);
  if (spawnSync('ip', ['-V'], { stdio: 'ignore' }).error) {
    return fail('ERROR the tunnel needs the "ip" command of iproute2: install the package iproute2');
  }

  const lib = await import('./library.mjs');
  let tunnel;
  try {
    const { createLockdownServiceByUDID, startCoreDeviceProxyTcp, connectToTunnelLockdown } = await lib.loadTunnelLibrary();
    const { lockdownService, device } = await createLockdownServiceByUDID(udid);
    const proxy = await startCoreDeviceProxyTcp(lockdownService, device.DeviceID, udid);
    tunnel = await connectToTunnelLockdown(proxy.socket, { cert: proxy.cert, key: proxy.key }, {
      onDead: (reason) => {
        fail(`${TUNNEL_CLOSED}: ${reason}`);
        process.exit(1);
      },
    });
  } catch (error) {
    const why = messageOf(error);
    if (process.getuid?.() !== 0 && /permission|EPERM|EACCES|TUN/i.test(why)) {
      return fail(`ERROR the tunnel needs root rights for its TUN device (run through sudo): ${why}`);
    }
    return fail(`ERROR the tunnel could not be opened: ${why}`);
  }

  let ending = false;
  const end = async (status) => {
    if (ending) return;
    ending = true;
    await tunnel.closer().catch(() => {});
    process.exit(status);
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => end(0));
  watchProgram(() => end(0));

  try {
    const rsdPort = tunnel.RsdPort;
    let services = await lib.discoverServices(`tunnel-${tunnel.Address}`, tunnel.Address, rsdPort);
    if (!services.some((s) => s.serviceName === lib.DTX_SERVICE)) {
      say(process.stderr, 'Mounting the developer disk image');
      await mountPersonalizedImage(lib, tunnel.Address, rsdPort);
      services = await waitForService(lib, tunnel.Address, rsdPort, lib.DTX_SERVICE, SERVICE_WAIT_MS);
      if (!services) throw new Error(`the phone still lists no ${lib.DTX_SERVICE} after the mount`);
    }
    say(process.stdout, `--rsd ${tunnel.Address} ${rsdPort}`);
  } catch (error) {
    fail(`ERROR the developer services could not be reached through the tunnel: ${messageOf(error)}`);
    await end(1);
  }
  return 0;
}
