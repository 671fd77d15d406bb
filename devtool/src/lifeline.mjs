// Ties the tool's life to the program that started it.
//
// The program starts the tunnel through sudo (and sudo may put a monitor
// process of its own in between), closes the tool's standard input right after
// the password, and never stops the tunnel itself. So the tool looks up its
// ancestry once: the first ancestor that is not sudo is the program. It keeps
// that process's start time, too, so that a reused process number cannot pass
// for the program. Then it looks every quarter second; once the program is gone
// the tool cleans up and ends, whether the program quit, crashed or was killed.
import { readFileSync } from 'node:fs';

const CHECK_MS = 250;

// Fields of /proc/PID/stat after the command name (which may hold blanks).
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'latin1');
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const fields = text.slice(close + 2).split(' ');
    // fields[0] is the state (field 3), fields[1] the parent (4), fields[19] the start time (22).
    return { comm, state: fields[0], ppid: Number(fields[1]), start: fields[19] };
  } catch {
    return null;
  }
}

// The program: the nearest ancestor that is not sudo.
export function findProgram(fromPid = process.ppid) {
  let pid = fromPid;
  for (let hops = 0; hops < 8 && pid > 1; hops++) {
    const s = stat(pid);
    if (!s) return null;
    if (s.comm !== 'sudo') return { pid, start: s.start };
    pid = s.ppid;
  }
  return pid > 1 ? { pid, start: stat(pid)?.start } : null;
}

export function isAlive(program) {
  const s = stat(program.pid);
  return s !== null && s.start === program.start && s.state !== 'Z';
}

// Calls onGone once when the program has ended. An orphaned tool (the program
// was already gone when we looked) ends at once.
export function watchProgram(onGone) {
  const program = findProgram();
  if (!program) {
    setImmediate(onGone);
    return null;
  }
  const timer = setInterval(() => {
    if (!isAlive(program)) {
      clearInterval(timer);
      onGone();
    }
  }, CHECK_MS);
  timer.unref();
  return program;
}
