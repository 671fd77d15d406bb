// Trovela's device-services tool for iPhones on iOS 17 and later.
//
//   amfi developer-mode-status --udid UDID        "true\n" or "false\n"
//   amfi reveal-developer-mode --udid UDID        shows the developer-mode setting on the phone
//   remote start-tunnel --udid UDID               the userspace tunnel; prints "--rsd 127.0.0.1 PORT --forward CONTROL" once up
//   remote start-tunnel --udid UDID --kernel [-t wifi] [--image-folder PATH]
//                                                 the kernel (TUN, root) tunnel; prints "--rsd ADDRESS PORT" once up
//   developer dvt simulate-location set --rsd ADDRESS PORT [--forward CONTROL] -- LAT LNG
//                                                 one location session fed by standard input
//   image fetch-personalized                      fetches the personalized developer disk image into the
//                                                 data folder (start-tunnel does this when it must)
//
// The two amfi commands run the lockdown helper (TROVELA_DEVTOOL_LOCKDOWN),
// which speaks to the phone through libimobiledevice; the userspace tunnel runs
// the tunnel helper (TROVELA_DEVTOOL_TUNNEL). See docs/devtool.md.
//
// Any command takes "--usbmuxd ADDRESS" (the value of USBMUXD_SOCKET_ADDRESS):
// sudo resets the environment, so the program names its usbmuxd this way.
import { spawn } from 'node:child_process';

import { fail, messageOf } from './texts.mjs';

// Takes "NAME VALUE" out of the arguments; the value, or undefined.
function takeOption(list, name) {
  const at = list.indexOf(name);
  if (at < 0) return undefined;
  const [, value] = list.splice(at, 2);
  return value ?? '';
}

const args = process.argv.slice(2);
const usbmuxd = takeOption(args, '--usbmuxd');
// Read by libimobiledevice (the helpers inherit it) and by the Node library.
if (usbmuxd) process.env.USBMUXD_SOCKET_ADDRESS = usbmuxd;
const command = `${args[0] ?? ''} ${args[1] ?? ''}`;

const usage = `usage: main COMMAND ...
Trovela's device-services tool for iPhones on iOS 17 and later. Trovela runs it;
it can also be run by hand:

  amfi developer-mode-status --udid UDID        prints true or false
  amfi reveal-developer-mode --udid UDID        shows the developer-mode setting on the phone
  remote start-tunnel --udid UDID               opens the tunnel as this user; prints
                                                "--rsd 127.0.0.1 PORT --forward CONTROL" once up
  remote start-tunnel --udid UDID --kernel [-t wifi] [--image-folder PATH]
                                                opens the tunnel on a TUN device (run through sudo;
                                                goes on as the user once the device is up);
                                                prints "--rsd ADDRESS PORT" once up; mounts the
                                                disk image from PATH when the phone needs it
  developer dvt simulate-location set --rsd ADDRESS PORT [--forward CONTROL] -- LAT LNG
                                                sets the location, then one more per line
                                                "LAT LNG" on standard input; its end clears it
  image fetch-personalized                      fetches the personalized developer disk image
                                                and prints its folder
  --help                                        prints this text
Any command also takes --usbmuxd ADDRESS (what USBMUXD_SOCKET_ADDRESS says).
`;

function udidOf(list) {
  const at = list.indexOf('--udid');
  return at >= 0 && list[at + 1] ? list[at + 1] : null;
}

async function runHelper(helperArgs) {
  const helper = process.env.TROVELA_DEVTOOL_LOCKDOWN;
  if (!helper) return fail('the lockdown helper is not known (TROVELA_DEVTOOL_LOCKDOWN)', 2);
  return new Promise((resolve) => {
    const child = spawn(helper, helperArgs, { stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', (error) => resolve(fail(`the lockdown helper could not start: ${messageOf(error)}`, 2)));
    child.on('exit', (code) => resolve(code ?? 1));
  });
}

async function main() {
  if (args.length === 0 || args[0] === '--help' || args[0] === '-h' || args[0] === 'help') {
    // Asked for, it goes to standard output; missing, it is a usage error.
    (args.length === 0 ? process.stderr : process.stdout).write(usage);
    return args.length === 0 ? 2 : 0;
  }
  switch (command) {
    case 'amfi developer-mode-status':
    case 'amfi reveal-developer-mode': {
      const udid = udidOf(args);
      if (!udid) return fail(`usage: amfi ${args[1]} --udid UDID`, 2);
      return runHelper([args[1], udid]);
    }
    case 'remote start-tunnel': {
      const imageFolder = takeOption(args, '--image-folder');
      const udid = udidOf(args);
      if (!udid || imageFolder === '') {
        return fail('usage: remote start-tunnel --udid UDID [--kernel [-t wifi] [--image-folder PATH]]', 2);
      }
      const t = args.indexOf('-t');
      const kind = t >= 0 ? args[t + 1] : 'usb';
      const { runTunnel, runUserspaceTunnel } = await import('./tunnel.mjs');
      return args.includes('--kernel') ? runTunnel(udid, kind, { imageFolder }) : runUserspaceTunnel(udid, kind);
    }
    case 'developer dvt':
      if (args[2] !== 'simulate-location' || args[3] !== 'set') break;
      {
        const lib = await import('./library.mjs');
        const { runLocation } = await import('./location.mjs');
        return runLocation(lib, args.slice(4));
      }
    case 'image fetch-personalized': {
      const { fetchPersonalizedImage } = await import('./image.mjs');
      try {
        const files = await fetchPersonalizedImage();
        process.stdout.write(`${files.folder}\n`);
        return 0;
      } catch (error) {
        return fail(`the developer disk image could not be fetched: ${messageOf(error)}`);
      }
    }
    default:
      break;
  }
  const status = fail(`unknown command: ${args.join(' ')}`, 2);
  process.stderr.write(usage);
  return status;
}

main().then(
  (status) => {
    if (typeof status === 'number' && status !== 0) process.exitCode = status;
  },
  (error) => {
    fail(messageOf(error));
    process.exit(1);
  });
