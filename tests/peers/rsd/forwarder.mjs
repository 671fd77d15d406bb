#!/usr/bin/env node
// The forwarding side of the userspace tunnel helper (trovela-devtool-tunnel),
// in front of a phone's services on another loopback address (phone17.mjs
// --host 127.0.0.2): loopback ports spliced to the phone's ports, and a
// control port that hands them out.
//
//   node tests/peers/rsd/forwarder.mjs --to HOST --rsd PHONE_RSD_PORT [--exit-with-stdin] [ARGS...]
//
// Standard output, one line each:
//   --rsd 127.0.0.1 LOCAL --forward CONTROL      first, as the helper prints it once the tunnel is up
//   args ARG...                                 the arguments after the options (the helper's UDID)
//   ask PHONE_PORT -> LOCAL                     a control request and its answer ("ERROR ..." for a bad one)
//   splice LOCAL PHONE_PORT                     a connection to LOCAL, spliced to the phone's port
// The control port takes "PORT\n" and answers "LOCALPORT\n" (the same local port
// for the same phone port) or "ERROR why\n", then closes.
import net from 'node:net';

const argv = process.argv.slice(2);
const take = (name) => {
  const at = argv.indexOf(name);
  if (at < 0) return undefined;
  return argv.splice(at, 2)[1];
};
const to = take('--to') ?? '127.0.0.2';
const rsd = Number(take('--rsd'));
const withStdin = argv.indexOf('--exit-with-stdin');
if (withStdin >= 0) argv.splice(withStdin, 1);

const record = (line) => process.stdout.write(`${line}\n`);
const listening = new Map();  // phone port -> Promise of the local port

function forward(phonePort) {
  if (!listening.has(phonePort)) {
    listening.set(phonePort, new Promise((resolve) => {
      const server = net.createServer((local) => {
        record(`splice ${server.address().port} ${phonePort}`);
        const remote = net.connect(phonePort, to);
        local.pipe(remote).pipe(local);
        const close = () => {
          local.destroy();
          remote.destroy();
        };
        local.on('error', close).on('close', close);
        remote.on('error', close).on('close', close);
      });
      server.listen(0, '127.0.0.1', () => resolve(server.address().port));
    }));
  }
  return listening.get(phonePort);
}

const control = net.createServer((socket) => {
  let text = '';
  socket.setEncoding('utf8');
  socket.on('error', () => {});
  socket.on('data', async (chunk) => {
    text += chunk;
    const nl = text.indexOf('\n');
    if (nl < 0) return;
    const word = text.slice(0, nl).trim();
    const port = /^\d{1,5}$/.test(word) ? Number(word) : 0;
    const answer = port >= 1 && port <= 65535 ? String(await forward(port)) : 'ERROR not a port';
    record(`ask ${word} -> ${answer}`);
    socket.end(`${answer}\n`);
  });
});

control.listen(0, '127.0.0.1', async () => {
  const rsdLocal = await forward(rsd);
  record(`--rsd 127.0.0.1 ${rsdLocal} --forward ${control.address().port}`);
  record(`args ${argv.join(' ')}`);
});

if (withStdin >= 0) {
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
}
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
