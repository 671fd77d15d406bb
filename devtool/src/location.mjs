// "developer dvt simulate-location set --rsd ADDRESS PORT [--forward CONTROL] -- LAT LNG"
//
// With "--forward" (the userspace tunnel) ADDRESS PORT is a loopback port
// forwarded to the phone's RSD port, and the instruments service's port is
// reached through the tunnel's control port CONTROL (library.mjs forwardedPort).
// One DVT session for the whole run: the first position is set at once, then
// every line "LAT LNG" on standard input is one more set on the same channel.
// Lines that arrive while a set is under way are not queued: only the newest
// is sent next. SIGINT (or SIGTERM, or the end of standard input, or the end
// of the program that started us) clears the simulation and ends with status 0.
// A session that breaks ends the tool with "ERROR tunnel was closed".
import { watchProgram } from './lifeline.mjs';
import { TUNNEL_CLOSED, fail, messageOf, say } from './texts.mjs';

// A phone answers its RSD port at once; a port that says nothing useful is given up soon.
const RSD_LIMIT_MS = 4000;
const CLEAR_REPLY_LIMIT_MS = 1000;

export function parseCoordinate(latText, lngText) {
  const number = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
  if (!number.test(latText ?? '') || !number.test(lngText ?? '')) return null;
  const latitude = Number(latText);
  const longitude = Number(lngText);
  if (Math.abs(latitude) > 90 || Math.abs(longitude) > 180) return null;
  return { latitude, longitude };
}

function within(ms, promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The RSD handshake, then the DVT connection and its location channel.
export async function openLocationSession(lib, host, port, forward) {
  const services = await within(RSD_LIMIT_MS, lib.discoverServices(`rsd-${host}-${port}`, host, Number(port)),
    `service discovery at ${host} port ${port}`);
  const hub = services.find((s) => s.serviceName === lib.DTX_SERVICE);
  if (!hub) {
    const error = new Error(`the phone lists no ${lib.DTX_SERVICE}: the developer disk image is not mounted`);
    error.noInstruments = true;
    throw error;
  }
  const Dvt = lib.atAddress(lib.DVTSecureSocketProxyService, host, hub.port, forward);
  const dvt = new Dvt();
  await within(RSD_LIMIT_MS, dvt.connect(), `the instruments service at ${host} port ${hub.port}`);
  const location = new lib.LocationSimulation(dvt);
  await location.initialize();
  return { dvt, location };
}

// Stops the simulation and waits (briefly) for the phone to confirm, so the
// request is not lost when the connection closes right after it.
export async function clearLocation(session) {
  const channel = session.location.requireChannel();
  const id = await channel.call('stopLocationSimulation')();
  await within(CLEAR_REPLY_LIMIT_MS, channel.receiveReply(id), 'clearing the location').catch(() => {});
}

const USAGE = 'usage: developer dvt simulate-location set --rsd ADDRESS PORT [--forward CONTROL] -- LAT LNG';

function portOf(text) {
  const port = /^\d{1,5}$/.test(text ?? '') ? Number(text) : 0;
  return port >= 1 && port <= 65535 ? port : null;
}

export async function runLocation(lib, args) {
  const dash = args.indexOf('--');
  const rsdAt = args.indexOf('--rsd');
  if (dash < 0 || args.length !== dash + 3) return fail(USAGE, 2);
  if (rsdAt < 0 || rsdAt > dash - 3) return fail('no tunnel to the phone: start the tunnel first (--rsd ADDRESS PORT is missing)', 2);
  // The tunnel's words: "--rsd ADDRESS PORT", or with the control port after them.
  const tunnelWords = dash - rsdAt;
  if (tunnelWords !== 3 && !(tunnelWords === 5 && args[rsdAt + 3] === '--forward')) return fail(USAGE, 2);
  const host = args[rsdAt + 1];
  const port = portOf(args[rsdAt + 2]);
  if (!port) return fail(`not a port: ${args[rsdAt + 2]}`, 2);
  const forward = tunnelWords === 5 ? portOf(args[rsdAt + 4]) : undefined;
  if (forward === null) return fail(`not a port: ${args[rsdAt + 4]}`, 2);
  const first = parseCoordinate(args[dash + 1], args[dash + 2]);
  if (!first) {
    say(process.stderr, `not a coordinate: ${args[dash + 1]} ${args[dash + 2]}`);
    process.exitCode = 2;
    return 2;
  }

  let session;
  try {
    session = await openLocationSession(lib, host, port, forward);
  } catch (error) {
    fail(`no location service at ${host} port ${port}: ${messageOf(error)}`);
    process.exit(1);
  }

  let newest = first;  // the position still to send
  let busy = null;     // the set under way
  let ending = false;
  let pending = '';

  const finish = async (status, line) => {
    if (ending) return;
    ending = true;
    process.stdin.pause();
    if (busy) await busy.catch(() => {});
    if (status === 0) {
      try {
        await clearLocation(session);
      } catch (error) {
        say(process.stderr, `could not clear the simulated location: ${messageOf(error)}`);
      }
    } else if (line) {
      fail(line, status);
    }
    await session.dvt.close().catch(() => {});
    process.exit(status);
  };

  const pump = () => {
    if (busy || ending || !newest) return;
    const next = newest;
    newest = null;
    busy = session.location.set(next).then(
      () => {
        busy = null;
        pump();
      },
      (error) => {
        busy = null;
        finish(1, `${TUNNEL_CLOSED}: ${messageOf(error)}`);
      });
  };

  session.dvt.socket?.on('close', () => finish(1, `${TUNNEL_CLOSED}: the phone ended the session`));
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => finish(0));
  watchProgram(() => finish(0));

  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const words = line.trim().split(/\s+/);
      const position = words.length === 2 ? parseCoordinate(words[0], words[1]) : null;
      if (position) newest = position;
      else if (line.trim()) say(process.stderr, `ignored, not "LATITUDE LONGITUDE": ${line.trim().slice(0, 80)}`);
    }
    pump();
  });
  process.stdin.on('end', () => finish(0));
  pump();
  return 0;
}
