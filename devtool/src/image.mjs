// The personalized developer disk image of iOS 17 and later: three files,
// fetched once into the program's data folder and mounted through the tunnel.
// The phone gets the image signed for itself by Apple's signing server (the
// library asks it at mount time) and checks that signature before it mounts.
//
// The tool runs under sudo, which resets the environment. So it reads the
// environment of the program that started it (/proc/PID/environ; root may, and
// so may the program's own user): TROVELA_DISK_IMAGE_URL there replaces the
// built-in source (TROVELA_DEVTOOL_DISK_IMAGE_URL, set by the launcher from the
// build's setting), and XDG_DATA_HOME or HOME there give the data folder, as
// the program itself finds it. Without that environment the invoking user is
// found from SUDO_UID. Files fetched as root are handed to that user.
import { chownSync, existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { findProgram, programEnvironment } from './lifeline.mjs';

export const IMAGE_FILES = ['Image.dmg', 'BuildManifest.plist', 'Image.dmg.trustcache'];
const REMOTE_FOLDER = 'PersonalizedImages/Xcode_iOS_DDI_Personalized/';
const FETCH_LIMIT_MS = 10 * 60 * 1000;

function homeOfUid(uid) {
  try {
    for (const line of readFileSync('/etc/passwd', 'utf8').split('\n')) {
      const f = line.split(':');
      if (f.length >= 6 && Number(f[2]) === uid) return f[5];
    }
  } catch {
    // no passwd: fall through
  }
  return null;
}

// Where the files come from and where they go.
export function imagePlaces(env = programEnvironment(findProgram())) {
  const has = (name) => Object.prototype.hasOwnProperty.call(env, name);
  const base = has('TROVELA_DISK_IMAGE_URL') ? env.TROVELA_DISK_IMAGE_URL
    : (process.env.TROVELA_DEVTOOL_DISK_IMAGE_URL ?? '');
  const sudoUid = process.env.SUDO_UID !== undefined ? Number(process.env.SUDO_UID) : null;
  const home = env.HOME || (sudoUid !== null ? homeOfUid(sudoUid) : null) || os.homedir();
  const dataHome = env.XDG_DATA_HOME || path.join(home, '.local', 'share');
  const owner = sudoUid !== null ? { uid: sudoUid, gid: Number(process.env.SUDO_GID ?? sudoUid) } : null;
  return { base, folder: path.join(dataHome, 'trovela', 'Drivers', 'Personalized'), owner };
}

function handOver(target, owner) {
  if (owner && process.getuid?.() === 0) {
    try {
      chownSync(target, owner.uid, owner.gid);
    } catch {
      // the files stay root's; they are still readable
    }
  }
}

async function download(url, target, owner) {
  const response = await fetch(url, { signal: AbortSignal.timeout(FETCH_LIMIT_MS), redirect: 'follow' });
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  const bytes = Buffer.from(await response.arrayBuffer());
  if (bytes.length === 0) throw new Error(`${url}: empty answer`);
  const partial = `${target}.part`;
  writeFileSync(partial, bytes, { mode: 0o644 });
  handOver(partial, owner);
  renameSync(partial, target);
}

// Returns the three paths, fetching the files that are missing.
export async function fetchPersonalizedImage(places = imagePlaces()) {
  const { base, folder, owner } = places;
  const missing = IMAGE_FILES.filter((f) => !existsSync(path.join(folder, f)) || statSync(path.join(folder, f)).size === 0);
  if (missing.length > 0) {
    if (!/^https?:\/\//.test(base) || !base.endsWith('/')) {
      throw new Error(`no disk image source: TROVELA_DISK_IMAGE_URL must be an http(s) address ending in "/" (is "${base}")`);
    }
    for (const dir of [path.dirname(path.dirname(folder)), path.dirname(folder), folder]) {
      if (!existsSync(dir)) {
        mkdirSync(dir, { recursive: true });
        handOver(dir, owner);
      }
    }
    for (const file of missing) await download(new URL(REMOTE_FOLDER + file, base).href, path.join(folder, file), owner);
  }
  return {
    folder,
    image: path.join(folder, IMAGE_FILES[0]),
    manifest: path.join(folder, IMAGE_FILES[1]),
    trustCache: path.join(folder, IMAGE_FILES[2]),
  };
}
