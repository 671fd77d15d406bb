// What the tool prints. The program's tool runner acts on some of these texts:
// they are written once, in devtool/messages.json, which the build also turns
// into the runner's C++ header; they are read from there when the tool starts.
import { readFileSync } from 'node:fs';

export const MESSAGES = JSON.parse(readFileSync(new URL('../messages.json', import.meta.url), 'utf8'));
export const HOST_KEY_LINE = MESSAGES.hostKey.says;
export const TUNNEL_CLOSED = MESSAGES.tunnelClosed.says;
export const NOT_FOUND = MESSAGES.notFound.says;
const ERROR = MESSAGES.error.says;

export function say(stream, line) {
  stream.write(line.endsWith('\n') ? line : `${line}\n`);
}

// "ERROR ..." on standard error, then the exit status.
export function fail(line, status = 1) {
  say(process.stderr, line.startsWith(ERROR) ? line : `${ERROR} ${line}`);
  process.exitCode = status;
  return status;
}

export function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}
