// What the tool prints: the program's tool runner acts on some of these texts
// (see the device-services tool runner), so they are kept in one place.
export const HOST_KEY_LINE = 'Creating host key & certificate';
export const TUNNEL_CLOSED = 'tunnel was closed';
export const NOT_FOUND = 'ERROR Device not found';

export function say(stream, line) {
  stream.write(line.endsWith('\n') ? line : `${line}\n`);
}

// "ERROR ..." on standard error, then the exit status.
export function fail(line, status = 1) {
  say(process.stderr, line.startsWith('ERROR') ? line : `ERROR ${line}`);
  process.exitCode = status;
  return status;
}

export function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}
