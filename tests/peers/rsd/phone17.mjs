#!/usr/bin/env node
// The service side of an iPhone on iOS 17+, as the device-services tool sees
// it through the tunnel, on a loopback address:
//   - the RSD port: HTTP/2 frames carrying RemoteXPC, whose handshake lists
//     the phone's services with their ports (com.apple.instruments.dtservicehub
//     among them unless --no-instruments);
//   - the instruments port: DTX messages; it publishes its capabilities,
//     opens the LocationSimulation channel and records every
//     simulateLocationWithLatitude:longitude: and stopLocationSimulation.
//
//   node tests/peers/rsd/phone17.mjs [--host 127.0.0.1] [--no-instruments] [--garbage]
//        [--reply-delay-ms N] [--drop-after N] [--exit-with-stdin]
//
// Standard output, one line each:
//   listening RSD_PORT DTX_PORT
//   rsd-connect / rsd-handshake                   an RSD client came / got the service list
//   connect N / disconnect N                      DTX connection number N
//   capabilities N / channel N CODE IDENTIFIER    handshake and channel request on connection N
//   set N LATITUDE LONGITUDE / clear N / cancel N what connection N asked for
// --garbage answers the RSD port with bytes that are no HTTP/2; --drop-after N
// closes a DTX connection after its N-th set; --reply-delay-ms delays every reply.
import net from 'node:net';

import { archive, unarchive } from './bplist.mjs';

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at >= 0 ? argv[at + 1] : fallback;
};
const host = option('--host', '127.0.0.1');
const noInstruments = argv.includes('--no-instruments');
const garbage = argv.includes('--garbage');
const replyDelayMs = Number(option('--reply-delay-ms', '0'));
const dropAfter = Number(option('--drop-after', '0'));
const LOCATION = 'com.apple.instruments.server.services.LocationSimulation';

const record = (line) => process.stdout.write(`${line}\n`);

// ---------------------------------------------------------------- RemoteXPC

const XPC = { dict: 0xf000, string: 0x9000, int64: 0x3000, uint64: 0x4000, bool: 0x2000, array: 0xe000 };
const pad4 = (n) => (4 - (n % 4)) % 4;
const u32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v);
  return b;
};
const cstring = (s) => {
  const b = Buffer.from(s, 'utf8');
  return Buffer.concat([b, Buffer.alloc(1 + pad4(b.length + 1))]);
};
function xpcObject(v) {
  if (typeof v === 'string') return Buffer.concat([u32(XPC.string), u32(Buffer.byteLength(v) + 1), cstring(v)]);
  if (typeof v === 'boolean') return Buffer.concat([u32(XPC.bool), Buffer.from([v ? 1 : 0, 0, 0, 0])]);
  if (typeof v === 'number') {
    const b = Buffer.alloc(8);
    b.writeBigInt64LE(BigInt(v));
    return Buffer.concat([u32(XPC.int64), b]);
  }
  if (Array.isArray(v)) {
    const body = Buffer.concat([u32(v.length), ...v.map(xpcObject)]);
    return Buffer.concat([u32(XPC.array), u32(body.length), body]);
  }
  const keys = Object.keys(v);
  const body = Buffer.concat([u32(keys.length), ...keys.flatMap((k) => [cstring(k), xpcObject(v[k])])]);
  return Buffer.concat([u32(XPC.dict), u32(body.length), body]);
}
function xpcMessage(body, flags, id) {
  const payload = Buffer.concat([u32(0x42133742), u32(5), xpcObject(body)]);
  const head = Buffer.alloc(24);
  head.writeUInt32LE(0x29b00b92, 0);
  head.writeUInt32LE(flags, 4);
  head.writeBigUInt64LE(BigInt(payload.length), 8);
  head.writeBigUInt64LE(BigInt(id), 16);
  return Buffer.concat([head, payload]);
}
function h2Frame(type, flags, stream, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(9);
  head.writeUIntBE(payload.length, 0, 3);
  head[3] = type;
  head[4] = flags;
  head.writeUInt32BE(stream & 0x7fffffff, 5);
  return Buffer.concat([head, payload]);
}
const H2 = { data: 0, headers: 1, settings: 4, windowUpdate: 8 };
const PREFACE = Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n', 'latin1');

function serveRsd(socket, dtxPort) {
  record('rsd-connect');
  socket.on('error', () => {});
  if (garbage) {
    socket.write(Buffer.from('HTTP/1.1 400 Bad Request\r\nContent-Length: 5\r\n\r\nnope\n\x00\xff\xfe\x01\x02\x03\x04\x05\x06', 'latin1'));
    return;  // and say nothing more
  }
  let buffer = Buffer.alloc(0);
  let prefaceSeen = false;
  let answered = false;
  socket.write(h2Frame(H2.settings, 0, 0, Buffer.concat([
    Buffer.from([0, 3]), (() => { const b = Buffer.alloc(4); b.writeUInt32BE(100); return b; })(),
    Buffer.from([0, 4]), (() => { const b = Buffer.alloc(4); b.writeUInt32BE(1048576); return b; })(),
  ])));
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    if (!prefaceSeen) {
      if (buffer.length < PREFACE.length) return;
      if (!buffer.subarray(0, PREFACE.length).equals(PREFACE)) {
        socket.destroy();
        return;
      }
      prefaceSeen = true;
      buffer = buffer.subarray(PREFACE.length);
    }
    while (buffer.length >= 9) {
      const length = buffer.readUIntBE(0, 3);
      if (buffer.length < 9 + length) break;
      const type = buffer[3];
      const flags = buffer[4];
      buffer = buffer.subarray(9 + length);
      if (type === H2.settings && !(flags & 1)) socket.write(h2Frame(H2.settings, 1, 0));
      // The client's last handshake step acknowledges our settings: answer with the service list.
      if (type === H2.settings && (flags & 1) && !answered) {
        answered = true;
        const services = {
          'com.apple.mobile.mobile_image_mounter.shim.remote': { Port: '1', Entitlement: 'com.apple.mobile.lockdown.remote.trusted' },
        };
        if (!noInstruments) {
          services['com.apple.instruments.dtservicehub'] = { Port: String(dtxPort), Entitlement: 'com.apple.private.dt.instruments.dtservicehub' };
        }
        const body = {
          MessageType: 'Handshake',
          MessagingProtocolVersion: 5,
          Properties: { ProductVersion: '17.5', ProductType: 'iPhone14,2', UniqueDeviceID: 'RSD-PEER' },
          Services: services,
          UUID: 'b7a1c3e0-0000-4000-8000-000000000017',
        };
        socket.write(h2Frame(H2.data, 0, 1, xpcMessage(body, 0x00000101, 0)));
        record('rsd-handshake');
      }
    }
  });
}

// ---------------------------------------------------------------- DTX

const DTX_MAGIC = 0x1f3d5b79;
const AUX_MAGIC = 0x1f0n;

function parseAux(buf) {
  if (buf.length < 16 || buf.readBigUInt64LE(0) !== AUX_MAGIC) return [];
  const end = 16 + Number(buf.readBigUInt64LE(8));
  const values = [];
  let at = 16;
  while (at < end) {
    if (buf.readUInt32LE(at) === 0xa) at += 4;
    const type = buf.readUInt32LE(at);
    at += 4;
    if (type === 2) {
      const n = buf.readUInt32LE(at);
      values.push(unarchive(buf.subarray(at + 4, at + 4 + n)));
      at += 4 + n;
    } else if (type === 3) {
      values.push(buf.readUInt32LE(at));
      at += 4;
    } else if (type === 6) {
      values.push(Number(buf.readBigUInt64LE(at)));
      at += 8;
    } else {
      throw new Error(`aux type ${type}`);
    }
  }
  return values;
}

function buildAux(objects) {
  const items = objects.map((o) => {
    const plist = archive(o);
    return Buffer.concat([u32(0xa), u32(2), u32(plist.length), plist]);
  });
  const body = Buffer.concat(items);
  const head = Buffer.alloc(16);
  head.writeBigUInt64LE(AUX_MAGIC, 0);
  head.writeBigUInt64LE(BigInt(body.length), 8);
  return Buffer.concat([head, body]);
}

function dtxMessage({ identifier, conversationIndex, channel, selector, aux = [], flags = 2, expectsReply = false }) {
  const auxBuf = aux.length ? buildAux(aux) : Buffer.alloc(0);
  const sel = selector !== undefined ? archive(selector) : Buffer.alloc(0);
  const payloadHead = Buffer.alloc(16);
  payloadHead.writeUInt32LE(flags | (expectsReply ? 0x1000 : 0), 0);
  payloadHead.writeUInt32LE(auxBuf.length, 4);
  payloadHead.writeBigUInt64LE(BigInt(auxBuf.length + sel.length), 8);
  const head = Buffer.alloc(32);
  head.writeUInt32LE(DTX_MAGIC, 0);
  head.writeUInt32LE(32, 4);
  head.writeUInt16LE(0, 8);
  head.writeUInt16LE(1, 10);
  head.writeUInt32LE(16 + auxBuf.length + sel.length, 12);
  head.writeUInt32LE(identifier, 16);
  head.writeUInt32LE(conversationIndex, 20);
  head.writeInt32LE(channel, 24);
  head.writeUInt32LE(expectsReply ? 1 : 0, 28);
  return Buffer.concat([head, payloadHead, auxBuf, sel]);
}

let connections = 0;
function serveDtx(socket) {
  const n = ++connections;
  record(`connect ${n}`);
  let buffer = Buffer.alloc(0);
  let sets = 0;
  let ownId = 0;
  const channels = new Map();
  let queue = Promise.resolve();
  const reply = (header) => {
    const message = dtxMessage({ identifier: header.identifier, conversationIndex: header.conversationIndex + 1,
      channel: header.channel, flags: 3 });
    queue = queue.then(() => new Promise((r) => setTimeout(r, replyDelayMs))).then(() => {
      if (!socket.destroyed) socket.write(message);
    });
  };
  socket.on('error', () => {});
  socket.on('close', () => record(`disconnect ${n}`));
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    while (buffer.length >= 32) {
      if (buffer.readUInt32LE(0) !== DTX_MAGIC) {
        record(`garbage ${n}`);
        socket.destroy();
        return;
      }
      const length = buffer.readUInt32LE(12);
      if (buffer.length < 32 + length) return;
      const header = {
        identifier: buffer.readUInt32LE(16),
        conversationIndex: buffer.readUInt32LE(20),
        channel: buffer.readInt32LE(24),
        expectsReply: buffer.readUInt32LE(28) !== 0,
      };
      const payload = buffer.subarray(48, 32 + length);
      const auxLength = buffer.readUInt32LE(36);
      const total = Number(buffer.readBigUInt64LE(40));
      buffer = buffer.subarray(32 + length);
      const aux = parseAux(payload.subarray(0, auxLength));
      const selector = total > auxLength ? unarchive(payload.subarray(auxLength, total)) : null;
      if (header.conversationIndex > 0) continue;  // a reply of the host's; none expected
      if (selector === '_notifyOfPublishedCapabilities:') {
        record(`capabilities ${n}`);
        socket.write(dtxMessage({ identifier: ++ownId, conversationIndex: 0, channel: 0, selector,
          aux: [{ [LOCATION]: 1, 'com.apple.instruments.server.services.deviceinfo': 1 }] }));
      } else if (selector === '_requestChannelWithCode:identifier:') {
        channels.set(aux[0], aux[1]);
        record(`channel ${n} ${aux[0]} ${aux[1]}`);
        reply(header);
      } else if (selector === 'simulateLocationWithLatitude:longitude:' && channels.get(header.channel) === LOCATION) {
        sets++;
        record(`set ${n} ${aux[0]} ${aux[1]}`);
        if (dropAfter && sets >= dropAfter) {
          socket.destroy();
          return;
        }
        if (header.expectsReply) reply(header);
      } else if (selector === 'stopLocationSimulation' && channels.get(header.channel) === LOCATION) {
        record(`clear ${n}`);
        if (header.expectsReply) reply(header);
      } else if (selector === '_channelCanceled:') {
        record(`cancel ${n}`);
      } else {
        record(`unknown ${n} ${header.channel} ${selector}`);
        if (header.expectsReply) reply(header);
      }
    }
  });
}

const dtxServer = net.createServer(serveDtx);
dtxServer.listen(0, host, () => {
  const dtxPort = dtxServer.address().port;
  const rsdServer = net.createServer((s) => serveRsd(s, dtxPort));
  rsdServer.listen(0, host, () => record(`listening ${rsdServer.address().port} ${dtxPort}`));
});

if (argv.includes('--exit-with-stdin')) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
