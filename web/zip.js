"use strict";
// The run's zip, written as its entries come: stored (no compression), as made on Unix, each a
// file of mode 0644 with the run's time, and ZIP64 wherever a size, an offset or the count of
// entries needs it. Our own, for the CRC-32: the workers compute each output's as they make it
// (web/crc32.cpp), and of the zip libraries for the browser, client-zip takes no CRC given and
// computes its own in JavaScript (most of a large run's time in Firefox and WebKit), and fflate
// writes no ZIP64. A large entry's local header is written once the entry has ended, into the
// place kept for it, so that every header holds its size and CRC and none needs a data
// descriptor.

const ZIP_MODE = 0o100644;  // a regular file that its owner may write and everyone read
const MADE_BY = (3 << 8) | 45;  // Unix, version 4.5
const NEEDED = 20;
const NEEDED_ZIP64 = 45;
const UTF8 = 0x0800;  // names in UTF-8
const FULL16 = 0xffff;
const FULL32 = 0xffffffff;
const ALONE = 1 << 20;  // bytes of a chunk that is a Blob of its own

/// The DOS date and time of `time` in this machine's zone, as zip tools show them, clamped to
/// what the format holds: 1980 to 2107, to two seconds.
function dosTime(time) {
  const year = time.getFullYear();
  if (year < 1980) {
    return { date: (1 << 5) | 1, clock: 0 };
  }
  if (year > 2107) {
    return { date: (127 << 9) | (12 << 5) | 31, clock: (23 << 11) | (59 << 5) | 29 };
  }
  return {
    date: ((year - 1980) << 9) | ((time.getMonth() + 1) << 5) | time.getDate(),
    clock: (time.getHours() << 11) | (time.getMinutes() << 5) | (time.getSeconds() >> 1),
  };
}

const encoder = new TextEncoder();

class ZipWriter {
  /// A zip of entries of `time`, its bytes gathered into Blobs of about `partSize` by
  /// `toBlob(chunks)`, which the browser may keep out of memory; a chunk of ALONE bytes or more
  /// into one of its own.
  constructor(time, partSize, toBlob) {
    this.time = dosTime(time);
    this.partSize = partSize;
    this.toBlob = toBlob;
    this.parts = [];  // Blobs, and the places kept for local headers: { header }
    this.gathered = [];
    this.gatheredSize = 0;
    this.offset = 0;  // the zip's size so far: exact as a Number up to 8 PiB
    this.central = [];  // each entry's record, for the central directory
  }

  /// An entry whose output is whole in `bytes`, of CRC-32 `crc`.
  whole(name, bytes, crc) {
    const entry = this.begin(name, false);
    entry.size = bytes.byteLength;
    this.gather(this.localHeader(entry, crc));
    this.gather(bytes);
    this.ended(entry, crc);
  }

  /// An entry whose output comes in pieces, by `write`, until `end` gives its CRC-32.
  begin(name, streamed = true) {
    const entry = { name: encoder.encode(name), size: 0, offset: this.offset, slot: null };
    if (streamed) {
      this.flush();
      entry.slot = { header: null };
      this.parts.push(entry.slot);
    }
    return entry;
  }

  write(entry, bytes) {
    entry.size += bytes.byteLength;
    this.gather(bytes);
  }

  end(entry, crc) {
    entry.slot.header = this.localHeader(entry, crc);
    this.offset += entry.slot.header.byteLength;
    this.ended(entry, crc);
  }

  /// The zip whole, once every entry has ended.
  finish() {
    const start = this.offset;
    for (const record of this.central) {
      this.gather(this.centralRecord(record));
    }
    const size = this.offset - start;
    const count = this.central.length;
    if (count >= FULL16 || start >= FULL32 || size >= FULL32) {
      this.gather(this.zip64End(count, size, start));
    }
    this.gather(this.endRecord(count, size, start));
    this.flush();
    return new Blob(this.parts.map((part) => part.header ?? part), { type: "application/zip" });
  }

  ended(entry, crc) {
    if (!Number.isInteger(crc)) {
      throw new TypeError(`no CRC-32 for ${new TextDecoder().decode(entry.name)}`);
    }
    this.central.push({ name: entry.name, size: entry.size, offset: entry.offset, crc });
  }

  gather(bytes) {
    // A large chunk, a piece of a large output, is a Blob alone: WebKit copies the parts of a
    // Blob of many once more, at a third of a large run's time.
    if (bytes.byteLength >= ALONE) {
      this.flush();
      this.offset += bytes.byteLength;  // before toBlob, which may hand the buffer back
      this.parts.push(this.toBlob([bytes]));
      return;
    }
    this.gathered.push(bytes);
    this.gatheredSize += bytes.byteLength;
    this.offset += bytes.byteLength;
    if (this.gatheredSize >= this.partSize) {
      this.flush();
    }
  }

  flush() {
    if (this.gathered.length > 0) {
      this.parts.push(this.toBlob(this.gathered));
      this.gathered = [];
      this.gatheredSize = 0;
    }
  }

  localHeader({ name, size }, crc) {
    const zip64 = size >= FULL32;
    const header = new DataView(new ArrayBuffer(30 + name.length + (zip64 ? 20 : 0)));
    header.setUint32(0, 0x04034b50, true);
    header.setUint16(4, zip64 ? NEEDED_ZIP64 : NEEDED, true);
    this.common(header, 6, crc, zip64 ? FULL32 : size, name);
    header.setUint16(28, zip64 ? 20 : 0, true);
    new Uint8Array(header.buffer).set(name, 30);
    if (zip64) {
      const at = 30 + name.length;
      header.setUint16(at, 1, true);
      header.setUint16(at + 2, 16, true);
      header.setBigUint64(at + 4, BigInt(size), true);
      header.setBigUint64(at + 12, BigInt(size), true);
    }
    return new Uint8Array(header.buffer);
  }

  centralRecord({ name, size, offset, crc }) {
    // ZIP64's fields, in their order, for those that the record's own cannot hold.
    const large = size >= FULL32 ? [size, size] : [];
    if (offset >= FULL32) {
      large.push(offset);
    }
    const extra = large.length > 0 ? 4 + 8 * large.length : 0;
    const record = new DataView(new ArrayBuffer(46 + name.length + extra));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, MADE_BY, true);
    record.setUint16(6, large.length > 0 ? NEEDED_ZIP64 : NEEDED, true);
    this.common(record, 8, crc, Math.min(size, FULL32), name);
    record.setUint16(30, extra, true);
    // Comment, disk and internal attributes: none.
    record.setUint32(38, (ZIP_MODE << 16) >>> 0, true);
    record.setUint32(42, Math.min(offset, FULL32), true);
    new Uint8Array(record.buffer).set(name, 46);
    if (extra > 0) {
      const at = 46 + name.length;
      record.setUint16(at, 1, true);
      record.setUint16(at + 2, extra - 4, true);
      large.forEach((field, n) => record.setBigUint64(at + 4 + 8 * n, BigInt(field), true));
    }
    return new Uint8Array(record.buffer);
  }

  /// What the local header and the central record share, from `at`: flags, method, time, CRC,
  /// both sizes, the name's length.
  common(view, at, crc, size, name) {
    view.setUint16(at, UTF8, true);
    view.setUint16(at + 2, 0, true);  // stored
    view.setUint16(at + 4, this.time.clock, true);
    view.setUint16(at + 6, this.time.date, true);
    view.setUint32(at + 8, crc >>> 0, true);
    view.setUint32(at + 12, size, true);
    view.setUint32(at + 16, size, true);
    view.setUint16(at + 20, name.length, true);
  }

  /// The ZIP64 end of central directory record, and its locator.
  zip64End(count, size, start) {
    const end = new DataView(new ArrayBuffer(56 + 20));
    end.setUint32(0, 0x06064b50, true);
    end.setBigUint64(4, 44n, true);
    end.setUint16(12, MADE_BY, true);
    end.setUint16(14, NEEDED_ZIP64, true);
    end.setBigUint64(24, BigInt(count), true);
    end.setBigUint64(32, BigInt(count), true);
    end.setBigUint64(40, BigInt(size), true);
    end.setBigUint64(48, BigInt(start), true);
    end.setUint32(56, 0x07064b50, true);
    end.setBigUint64(64, BigInt(start + size), true);
    end.setUint32(72, 1, true);  // disks in all
    return new Uint8Array(end.buffer);
  }

  /// The end of central directory record.
  endRecord(count, size, start) {
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, Math.min(count, FULL16), true);
    end.setUint16(10, Math.min(count, FULL16), true);
    end.setUint32(12, Math.min(size, FULL32), true);
    end.setUint32(16, Math.min(start, FULL32), true);
    return new Uint8Array(end.buffer);
  }
}
