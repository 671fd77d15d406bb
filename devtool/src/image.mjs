// The personalized developer disk image of iOS 17 and later: three files,
// fetched once into the program's data folder and mounted through the tunnel.
// The phone gets the image signed for itself by Apple's signing server (the
// library asks it at mount time) and checks that signature before it mounts.
//
// "image fetch-personalized" runs as the user, with the program's environment:
// TROVELA_DISK_IMAGE_URL replaces the built-in source
// (TROVELA_DEVTOOL_DISK_IMAGE_URL, set by the launcher from the build's
// setting), and XDG_DATA_HOME or HOME give the data folder, as the program
// itself finds it. The userspace tunnel, also run as the user, fetches the same
// way when it must. The kernel tunnel runs under sudo and never downloads: the
// program fetches first and names the folder ("--image-folder"), which the
// tunnel reads only after it has dropped to the invoking user.
import { existsSync, mkdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const IMAGE_FILES = ['Image.dmg', 'BuildManifest.plist', 'Image.dmg.trustcache'];
const REMOTE_FOLDER = 'PersonalizedImages/Xcode_iOS_DDI_Personalized/';
const FETCH_LIMIT_MS = 10 * 60 * 1000;

// Where the files come from and where they go, from this process's environment.
export function imagePlaces(env = process.env) {
  const has = (name) => Object.prototype.hasOwnProperty.call(env, name);
  const base = has('TROVELA_DISK_IMAGE_URL') ? env.TROVELA_DISK_IMAGE_URL : (env.TROVELA_DEVTOOL_DISK_IMAGE_URL ?? '');
  const home = env.HOME || os.homedir();
  const dataHome = env.XDG_DATA_HOME || path.join(home, '.local', 'share');
  return { base, folder: path.join(dataHome, 'trovela', 'Drivers', 'Personalized') };
}

function present(file) {
  try {
    const s = statSync(file);
    return s.isFile() && s.size > 0;
  } catch {
    return false;
  }
}

function filesIn(folder) {
  return {
    folder,
    image: path.join(folder, IMAGE_FILES[0]),
    manifest: path.join(folder, IMAGE_FILES[1]),
    trustCache: path.join(folder, IMAGE_FILES[2]),
  };
}

// The three paths in a folder fetched before (the kernel tunnel's
// "--image-folder"); throws naming what is missing.
export function imageFilesIn(folder) {
  if (!path.isAbsolute(folder)) throw new Error(`the disk image folder "${folder}" is not an absolute path`);
  const missing = IMAGE_FILES.filter((f) => !present(path.join(folder, f)));
  if (missing.length > 0) throw new Error(`the disk image folder ${folder} lacks ${missing.join(', ')}`);
  return filesIn(folder);
}

async function download(url, target) {
  const response = await fetch(url, { signal: AbortSignal.timeout(FETCH_LIMIT_MS), redirect: 'follow' });
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  const bytes = Buffer.from(await response.arrayBuffer());
  if (bytes.length === 0) throw new Error(`${url}: empty answer`);
  const partial = `${target}.part`;
  writeFileSync(partial, bytes, { mode: 0o644 });
  renameSync(partial, target);
}

// Returns the three paths, fetching the files that are missing.
export async function fetchPersonalizedImage(places = imagePlaces()) {
  const { base, folder } = places;
  const missing = IMAGE_FILES.filter((f) => !present(path.join(folder, f)));
  if (missing.length > 0) {
    if (!/^https?:\/\//.test(base) || !base.endsWith('/')) {
      throw new Error(`no disk image source: TROVELA_DISK_IMAGE_URL must be an http(s) address ending in "/" (is "${base}")`);
    }
    if (!existsSync(folder)) mkdirSync(folder, { recursive: true });
    for (const file of missing) await download(new URL(REMOTE_FOLDER + file, base).href, path.join(folder, file));
  }
  return filesIn(folder);
}
