// A small binary property list reader and writer, and NSKeyedArchiver on top,
// as far as the phone stand-in needs them: null, booleans, integers, reals,
// strings, data, UIDs, arrays and dictionaries.
export class Uid {
  constructor(value) {
    this.value = value;
  }
}

export function parseBplist(buf) {
  if (buf.toString('latin1', 0, 8) !== 'bplist00') throw new Error('not a binary plist');
  const t = buf.length - 32;
  const offsetSize = buf[t + 6];
  const refSize = buf[t + 7];
  const count = Number(buf.readBigUInt64BE(t + 8));
  const top = Number(buf.readBigUInt64BE(t + 16));
  const tableAt = Number(buf.readBigUInt64BE(t + 24));
  const uint = (at, size) => {
    let v = 0;
    for (let i = 0; i < size; i++) v = v * 256 + buf[at + i];
    return v;
  };
  const offsets = [];
  for (let i = 0; i < count; i++) offsets.push(uint(tableAt + i * offsetSize, offsetSize));
  const object = (ref) => {
    let at = offsets[ref];
    const marker = buf[at];
    const high = marker >> 4;
    let low = marker & 0xf;
    at++;
    const length = () => {
      if (low !== 0xf) return low;
      const size = 1 << (buf[at] & 0xf);
      const n = uint(at + 1, size);
      at += 1 + size;
      return n;
    };
    switch (high) {
      case 0x0:
        return marker === 0x09 ? true : marker === 0x08 ? false : null;
      case 0x1: {
        const size = 1 << low;
        if (size === 8) return Number(buf.readBigInt64BE(at));
        return uint(at, size);
      }
      case 0x2:
        return low === 3 ? buf.readDoubleBE(at) : buf.readFloatBE(at);
      case 0x4: {
        const n = length();
        return Buffer.from(buf.subarray(at, at + n));
      }
      case 0x5: {
        const n = length();
        return buf.toString('latin1', at, at + n);
      }
      case 0x6: {
        const n = length();
        const s = Buffer.from(buf.subarray(at, at + 2 * n));
        s.swap16();
        return s.toString('utf16le');
      }
      case 0x8:
        return new Uid(uint(at, low + 1));
      case 0xa: {
        const n = length();
        const out = [];
        for (let i = 0; i < n; i++) out.push(object(uint(at + i * refSize, refSize)));
        return out;
      }
      case 0xd: {
        const n = length();
        const out = {};
        for (let i = 0; i < n; i++) {
          out[object(uint(at + i * refSize, refSize))] = object(uint(at + (n + i) * refSize, refSize));
        }
        return out;
      }
      default:
        throw new Error(`unsupported plist marker 0x${marker.toString(16)}`);
    }
  };
  return object(top);
}

export function writeBplist(root) {
  const objects = [];
  const flatten = (value) => {
    const index = objects.length;
    objects.push(null);
    if (Array.isArray(value)) {
      objects[index] = { array: value.map(flatten) };
    } else if (value && typeof value === 'object' && !(value instanceof Uid) && !Buffer.isBuffer(value)) {
      const keys = Object.keys(value);
      const keyRefs = keys.map(flatten);
      objects[index] = { dict: [keyRefs, keys.map((k) => flatten(value[k]))] };
    } else {
      objects[index] = { scalar: value };
    }
    return index;
  };
  flatten(root);
  const refSize = objects.length < 256 ? 1 : 2;
  const ref = (n) => {
    const b = Buffer.alloc(refSize);
    b.writeUIntBE(n, 0, refSize);
    return b;
  };
  const head = (high, n) => (n < 15 ? Buffer.from([(high << 4) | n]) : Buffer.concat([Buffer.from([(high << 4) | 0xf, 0x12]), (() => {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(n);
    return b;
  })()]));
  const encode = (o) => {
    if (o.array) return Buffer.concat([head(0xa, o.array.length), ...o.array.map(ref)]);
    if (o.dict) return Buffer.concat([head(0xd, o.dict[0].length), ...o.dict[0].map(ref), ...o.dict[1].map(ref)]);
    const v = o.scalar;
    if (v === null || v === undefined) return Buffer.from([0x00]);
    if (v === true) return Buffer.from([0x09]);
    if (v === false) return Buffer.from([0x08]);
    if (v instanceof Uid) return Buffer.from([0x83, ...(() => {
      const b = Buffer.alloc(4);
      b.writeUInt32BE(v.value);
      return b;
    })()]);
    if (Buffer.isBuffer(v)) return Buffer.concat([head(0x4, v.length), v]);
    if (typeof v === 'number' && Number.isInteger(v)) {
      const b = Buffer.alloc(9);
      b[0] = 0x13;
      b.writeBigInt64BE(BigInt(v), 1);
      return b;
    }
    if (typeof v === 'number') {
      const b = Buffer.alloc(9);
      b[0] = 0x23;
      b.writeDoubleBE(v, 1);
      return b;
    }
    const s = String(v);
    if (/^[\x00-\x7f]*$/.test(s)) return Buffer.concat([head(0x5, s.length), Buffer.from(s, 'latin1')]);
    const u = Buffer.from(s, 'utf16le');
    u.swap16();
    return Buffer.concat([head(0x6, s.length), u]);
  };
  const parts = [Buffer.from('bplist00', 'latin1')];
  const offsets = [];
  let at = 8;
  for (const o of objects) {
    const e = encode(o);
    offsets.push(at);
    parts.push(e);
    at += e.length;
  }
  const table = Buffer.alloc(offsets.length * 4);
  offsets.forEach((o, i) => table.writeUInt32BE(o, i * 4));
  const trailer = Buffer.alloc(32);
  trailer[6] = 4;
  trailer[7] = refSize;
  trailer.writeBigUInt64BE(BigInt(objects.length), 8);
  trailer.writeBigUInt64BE(0n, 16);
  trailer.writeBigUInt64BE(BigInt(at), 24);
  return Buffer.concat([...parts, table, trailer]);
}

// NSKeyedArchiver: a string, number, boolean, or a dictionary of them.
export function archive(value) {
  const objects = ['$null'];
  const put = (v) => {
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      const index = objects.length;
      objects.push(null);
      const keys = Object.keys(v).map((k) => new Uid(put(k)));
      const values = Object.values(v).map((x) => new Uid(put(x)));
      const cls = objects.length;
      objects.push({ $classes: ['NSDictionary', 'NSObject'], $classname: 'NSDictionary' });
      objects[index] = { 'NS.keys': keys, 'NS.objects': values, $class: new Uid(cls) };
      return index;
    }
    objects.push(v);
    return objects.length - 1;
  };
  const root = put(value);
  return writeBplist({ $version: 100000, $archiver: 'NSKeyedArchiver', $top: { root: new Uid(root) }, $objects: objects });
}

export function unarchive(buf) {
  const plist = parseBplist(buf);
  if (!plist || plist.$archiver !== 'NSKeyedArchiver') return plist;
  const objects = plist.$objects;
  const get = (uid) => {
    const o = objects[uid.value];
    if (o === '$null') return null;
    if (o && typeof o === 'object' && o.$class instanceof Uid) {
      const name = objects[o.$class.value].$classname;
      if (o['NS.keys']) {
        const out = {};
        o['NS.keys'].forEach((k, i) => { out[get(k)] = get(o['NS.objects'][i]); });
        return out;
      }
      if (o['NS.objects']) return o['NS.objects'].map(get);
      if (o['NS.string'] !== undefined) return o['NS.string'];
      return { $classname: name };
    }
    return o;
  };
  return get(plist.$top.root);
}
