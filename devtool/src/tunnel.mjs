// "remote start-tunnel --udid UDID [--kernel [-t wifi]]"
//
// The lockdown tunnel of iOS 17.4 and later, in one of two ways:
//
// - The userspace tunnel (the default; no root): the tunnel helper
//   (TROVELA_DEVTOOL_TUNNEL, C++ on libimobiledevice) opens lockdown's
//   CoreDeviceProxy, carries the tunnel's packets through a network stack of its
//   own and prints "--rsd 127.0.0.1 RSDLOCAL --forward CONTROL": a loopback port
//   forwarded to the phone's RSD port, and a control port that forwards any
//   other port of the phone on request (library.mjs forwardedPort). The helper
//   stays while its standard input is open, so this tool keeps a pipe to it.
// - "--kernel": appium-ios-tuntap makes a TUN device (root and iproute2
//   needed, hence sudo) and forwards it over TLS with the pairing's host
//   certificate. Root is needed for that alone: the lockdown helper runs as
//   the user who ran sudo, and as soon as the TUN device is up the tool drops
//   to that user (the device's descriptor stays open) before it speaks to the
//   phone's services or reads the disk image, which the program fetched
//   beforehand as the user ("--image-folder PATH"; this tunnel never downloads).
//
// Either way the tunnel's RSD service lists the phone's developer services;
// when the instruments service is not among them the personalized disk image
// is mounted first. Then the tool prints the tunnel's line ("--rsd ADDRESS
// PORT", with " --forward CONTROL" for the userspace tunnel) and stays until
// the program that started it ends, a signal ends it, or the tunnel goes
// ("tunnel was closed"; the userspace helper says so itself and the tool ends
// with its status).
import { spawn, spawnSync } from 'node:child_process';

import { fetchPersonalizedImage, imageFilesIn } from './image.mjs';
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

// `as`: the user to run it as ({uid, gid}), when this tool runs as root.
function helperOutput(runHelperArgs, as = null) {
  const helper = process.env.TROVELA_DEVTOOL_LOCKDOWN;
  return new Promise((resolve) => {
    const child = spawn(helper, runHelperArgs, { stdio: ['ignore', 'pipe', 'inherit'], ...(as ?? {}) });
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

// `imageFiles`: the three files' paths (the userspace tunnel fetches them
// when missing; the kernel tunnel takes the program's folder).
async function mountPersonalizedImage(lib, address, rsdPort, forward, imageFiles) {
  const files = await imageFiles();
  const services = await lib.discoverServices(`tunnel-${address}`, address, rsdPort);
  const shim = services.find((s) => s.serviceName === lib.MOUNTER_SERVICE);
  if (!shim) throw new Error(`the phone lists no ${lib.MOUNTER_SERVICE}`);
  const Mounter = lib.atAddress(lib.MobileImageMounterService, address, shim.port, forward);
  const mounter = new Mounter();
  try {
    await mounter.mount(files.image, files.manifest, files.trustCache);
  } finally {
    await mounter.cleanup().catch(() => {});
  }
}

// The phone's iOS version checked for a lockdown tunnel; a status to end with, or null.
async function refuseUnlessTunnelable(udid, kind, as = null) {
  if (kind === 'wifi') {
    return fail("ERROR Wi-Fi tunnels are not supported here: this system's usbmuxd lists no network iPhones. " +
      'Connect the iPhone with a USB cable.');
  }
  if (kind !== 'usb') return fail(`ERROR unknown tunnel kind: ${kind}`, 2);

  // Lockdown refusals (locked, trust pending, gone) come from the helper in the runner's words.
  const version = await helperOutput(['product-version', udid], as);
  if (version.status !== 0) {
    if (version.error) return fail(`the lockdown helper could not start: ${messageOf(version.error)}`, 2);
    process.exitCode = version.status;
    return version.status;
  }
  const refusal = tunnelRefusal(version.out);
  return refusal ? fail(refusal) : null;
}

// The developer services listed by the tunnel's RSD port, the disk image
// mounted when the instruments service is missing.
async function reachDeveloperServices(lib, address, rsdPort, forward, imageFiles = () => fetchPersonalizedImage()) {
  const services = await lib.discoverServices(`tunnel-${address}`, address, rsdPort);
  if (services.some((s) => s.serviceName === lib.DTX_SERVICE)) return;
  say(process.stderr, 'Mounting the developer disk image');
  await mountPersonalizedImage(lib, address, rsdPort, forward, imageFiles);
  if (!(await waitForService(lib, address, rsdPort, lib.DTX_SERVICE, SERVICE_WAIT_MS))) {
    throw new Error(`the phone still lists no ${lib.DTX_SERVICE} after the mount`);
  }
}

export const TUNNEL_LINE = /^--rsd (\S+) (\d{1,5}) --forward (\d{1,5})$/;

// The userspace tunnel: the helper runs as long as this tool does.
export async function runUserspaceTunnel(udid, kind) {
  const refused = await refuseUnlessTunnelable(udid, kind);
  if (refused !== null) return refused;
  const helperPath = process.env.TROVELA_DEVTOOL_TUNNEL;
  if (!helperPath) return fail('the tunnel helper is not known (TROVELA_DEVTOOL_TUNNEL)', 2);

  const helper = spawn(helperPath, [udid], { stdio: ['pipe', 'pipe', 'inherit'] });
  let ending = false;
  const end = (status) => {
    if (ending) return;
    ending = true;
    // Its standard input ends with us; the signal makes it go at once.
    if (helper.exitCode === null && helper.signalCode === null) helper.kill('SIGTERM');
    process.exit(status);
  };
  helper.stdin.on('error', () => {});
  // The helper has said why on the standard error we share with it.
  helper.on('exit', (code) => end(code ?? 1));
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => end(0));
  watchProgram(() => end(0));

  const line = await new Promise((resolve) => {
    let out = '';
    helper.on('error', (error) => {
      fail(`ERROR the tunnel helper could not start: ${messageOf(error)}`, 2);
      end(2);
    });
    helper.stdout.setEncoding('utf8');
    helper.stdout.on('data', (chunk) => {
      out += chunk;
      for (;;) {
        const nl = out.indexOf('\n');
        if (nl < 0) break;
        const text = out.slice(0, nl).replace(/\r$/, '');
        out = out.slice(nl + 1);
        const found = TUNNEL_LINE.exec(text);
        if (found && found.slice(2).every((p) => Number(p) >= 1 && Number(p) <= 65535)) return resolve(found);
      }
      if (out.length > 4096) out = out.slice(-4096);
    });
  });
  helper.stdout.resume();  // anything later is not ours to read, but must not fill the pipe

  const [, address, rsdText, controlText] = line;
  try {
    const lib = await import('./library.mjs');
    await reachDeveloperServices(lib, address, Number(rsdText), Number(controlText));
    say(process.stdout, `--rsd ${address} ${Number(rsdText)} --forward ${Number(controlText)}`);
  } catch (error) {
    fail(`ERROR the developer services could not be reached through the tunnel: ${messageOf(error)}`);
    end(1);
  }
  return 0;
}

// A user or group id as sudo gives it (SUDO_UID, SUDO_GID); null when it is none.
function idOf(text) {
  return typeof text === 'string' && /^\d{1,10}$/.test(text) && Number(text) <= 0xfffffffe ? Number(text) : null;
}

// Who the kernel tunnel goes on as once its TUN device is up: the user who ran
// sudo. Null when there is nothing to drop: the tool does not run as root, or
// root started it without sudo. Throws when sudo's names for the user are unusable.
export function invokingUser(env = process.env) {
  if (process.geteuid() !== 0) return null;
  if (env.SUDO_UID === undefined && env.SUDO_GID === undefined) return null;
  const uid = idOf(env.SUDO_UID);
  const gid = idOf(env.SUDO_GID);
  if (uid === null || gid === null) {
    throw new Error('the kernel tunnel cannot tell which user to go on as: SUDO_UID/SUDO_GID name none ' +
      `(SUDO_UID "${env.SUDO_UID ?? ''}", SUDO_GID "${env.SUDO_GID ?? ''}")`);
  }
  return { uid, gid };
}

// Gives up root for good: the user's groups (or just the user's group when
// the user has no entry to take them from), then the group, then the user;
// real, effective and saved ids all. Returns why it failed, or null.
export function dropTo(user) {
  try {
    try {
      process.initgroups(user.uid, user.gid);
    } catch {
      process.setgroups([user.gid]);
    }
    process.setgid(user.gid);
    process.setuid(user.uid);
  } catch (error) {
    return messageOf(error);
  }
  const uids = [process.getuid(), process.geteuid()];
  const gids = [process.getgid(), process.getegid()];
  if (uids.some((id) => id !== user.uid) || gids.some((id) => id !== user.gid)) {
    return `the ids are uid ${uids.join('/')} gid ${gids.join('/')} instead of ${user.uid}/${user.gid}`;
  }
  if (user.uid !== 0) {
    try {
      process.setuid(0);
      return 'root could be taken back';
    } catch {
      // as it should be
    }
  }
  return null;
}

// The kernel tunnel, under sudo. `imageFolder`: where the program put the
// personalized disk image (it fetches it as the user before this starts); none
// when that failed, and then a phone that needs the image cannot be served.
export async function runTunnel(udid, kind, { imageFolder = null } = {}) {
  // Running at all means sudo took the password.
  say(process.stderr, HOST_KEY_LINE);
  let user;
  try {
    user = invokingUser();
  } catch (error) {
    return fail(`ERROR ${messageOf(error)}`);
  }
  const refused = await refuseUnlessTunnelable(udid, kind, user);
  if (refused !== null) return refused;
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

  // The TUN device is up and configured: root is needed no more. Its closer
  // only stops the forwarder and closes the device's descriptor (the device,
  // its address and its route go with it), which needs no root either.
  if (user) {
    const why = dropTo(user);
    if (why !== null) {
      await tunnel.closer().catch(() => {});
      return fail(`ERROR the tunnel could not give up root for user ${user.uid} (so it ends): ${why}`);
    }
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

  const imageFiles = async () => {
    if (!imageFolder) {
      throw new Error('the phone needs the developer disk image mounted, but the program had no image to give ' +
        '(it fetches the image before the tunnel starts; its log says why that failed)');
    }
    return imageFilesIn(imageFolder);
  };
  try {
    const rsdPort = tunnel.RsdPort;
    await reachDeveloperServices(lib, tunnel.Address, rsdPort, undefined, imageFiles);
    say(process.stdout, `--rsd ${tunnel.Address} ${rsdPort}`);
  } catch (error) {
    fail(`ERROR the developer services could not be reached through the tunnel: ${messageOf(error)}`);
    await end(1);
  }
  return 0;
}
