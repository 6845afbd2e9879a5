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
const ZIP64_END_SIZE = 56 + 20;
const END_SIZE = 22;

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
  /// `toBlob(chunks)`, which copies them, as a Blob does, and which the browser may keep out of
  /// memory; a chunk of ALONE bytes or more into one of its own.
  constructor(time, partSize, toBlob) {
    this.time = dosTime(time);
    this.partSize = partSize;
    this.toBlob = toBlob;
    this.parts = [];  // Blobs, and the places kept for local headers: { header }
    // Small chunks and headers are copied into one buffer, which each Blob of them copies
    // out: a Blob of thousands of parts costs Firefox 10 ms to give an address to.
    this.staging = null;
    this.used = 0;
    this.offset = 0;  // the zip's size so far: exact as a Number up to 8 PiB
    // The central directory, written as each entry ends, while the zip waits for the next:
    // its end has only to copy it.
    this.directory = new DataView(new ArrayBuffer(64 << 10));
    this.directorySize = 0;
    this.count = 0;
  }

  /// An entry whose output is whole in `bytes`, of CRC-32 `crc`.
  whole(name, bytes, crc) {
    const entry = this.begin(name, false);
    entry.size = bytes.byteLength;
    const at = this.room(this.localHeaderSize(entry));
    this.localHeader(entry, crc, this.staging, at);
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
    const header = new Uint8Array(this.localHeaderSize(entry));
    this.localHeader(entry, crc, new DataView(header.buffer), 0);
    entry.slot.header = header;
    this.offset += header.byteLength;
    this.ended(entry, crc);
  }

  /// The zip whole, once every entry has ended.
  finish() {
    const start = this.offset;
    this.gather(new Uint8Array(this.directory.buffer, 0, this.directorySize));
    const size = this.offset - start;
    const { count } = this;
    if (count >= FULL16 || start >= FULL32 || size >= FULL32) {
      const at = this.room(ZIP64_END_SIZE);
      this.zip64End(count, size, start, this.staging, at);
    }
    const at = this.room(END_SIZE);
    this.endRecord(count, size, start, this.staging, at);
    this.flush();
    return new Blob(this.parts.map((part) => part.header ?? part), { type: "application/zip" });
  }

  /// The zip waits for its next output: the small chunks gathered go into a Blob of their own
  /// once they are a megabyte or more, so that its end has less to copy.
  pause() {
    if (this.used >= ALONE) {
      this.flush();
    }
  }

  ended(entry, crc) {
    if (!Number.isInteger(crc)) {
      throw new TypeError(`no CRC-32 for ${new TextDecoder().decode(entry.name)}`);
    }
    const record = { name: entry.name, size: entry.size, offset: entry.offset, crc };
    const length = this.centralRecordSize(record);
    if (this.directorySize + length > this.directory.byteLength) {
      const grown = new Uint8Array(2 * (this.directorySize + length));
      grown.set(new Uint8Array(this.directory.buffer, 0, this.directorySize));
      this.directory = new DataView(grown.buffer);
    }
    this.centralRecord(record, this.directory, this.directorySize);
    this.directorySize += length;
    this.count += 1;
  }

  /// A place for `length` bytes at the end of the zip, in the buffer of small chunks (the
  /// DataView `staging`): its offset there, to be written at once.
  room(length) {
    if (this.staging === null || this.used + length > this.staging.byteLength) {
      this.flush();
      if (this.staging === null || length > this.staging.byteLength) {
        this.staging = new DataView(new ArrayBuffer(Math.max(this.partSize, length)));
      }
    }
    const at = this.used;
    this.used += length;
    this.offset += length;
    return at;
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
    const at = this.room(bytes.byteLength);
    new Uint8Array(this.staging.buffer, at, bytes.byteLength).set(bytes);
  }

  flush() {
    if (this.used > 0) {
      this.parts.push(this.toBlob([new Uint8Array(this.staging.buffer, 0, this.used)]));
      this.used = 0;
    }
  }

  localHeaderSize({ name, size }) {
    return 30 + name.length + (size >= FULL32 ? 20 : 0);
  }

  localHeader({ name, size }, crc, view, at) {
    const zip64 = size >= FULL32;
    view.setUint32(at, 0x04034b50, true);
    view.setUint16(at + 4, zip64 ? NEEDED_ZIP64 : NEEDED, true);
    this.common(view, at + 6, crc, zip64 ? FULL32 : size, name);
    view.setUint16(at + 28, zip64 ? 20 : 0, true);
    new Uint8Array(view.buffer, at + 30, name.length).set(name);
    if (zip64) {
      const extra = at + 30 + name.length;
      view.setUint16(extra, 1, true);
      view.setUint16(extra + 2, 16, true);
      view.setBigUint64(extra + 4, BigInt(size), true);
      view.setBigUint64(extra + 12, BigInt(size), true);
    }
  }

  /// ZIP64's fields of an entry's central record, in their order, for those that the record's
  /// own cannot hold.
  large({ size, offset }) {
    const large = size >= FULL32 ? [size, size] : [];
    if (offset >= FULL32) {
      large.push(offset);
    }
    return large;
  }

  /// The bytes of ZIP64's extra field in an entry's central record, or none.
  extraSize({ size, offset }) {
    const large = (size >= FULL32 ? 2 : 0) + (offset >= FULL32 ? 1 : 0);
    return large > 0 ? 4 + 8 * large : 0;
  }

  centralRecordSize(record) {
    return 46 + record.name.length + this.extraSize(record);
  }

  centralRecord(record, view, at) {
    const { name, size, offset, crc } = record;
    const extra = this.extraSize(record);
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, MADE_BY, true);
    view.setUint16(at + 6, extra > 0 ? NEEDED_ZIP64 : NEEDED, true);
    this.common(view, at + 8, crc, Math.min(size, FULL32), name);
    view.setUint16(at + 30, extra, true);
    // Comment, disk and internal attributes: none.
    view.setUint16(at + 32, 0, true);
    view.setUint16(at + 34, 0, true);
    view.setUint16(at + 36, 0, true);
    view.setUint32(at + 38, (ZIP_MODE << 16) >>> 0, true);
    view.setUint32(at + 42, Math.min(offset, FULL32), true);
    new Uint8Array(view.buffer, at + 46, name.length).set(name);
    if (extra > 0) {
      const fields = at + 46 + name.length;
      view.setUint16(fields, 1, true);
      view.setUint16(fields + 2, extra - 4, true);
      this.large(record).forEach((field, n) =>
        view.setBigUint64(fields + 4 + 8 * n, BigInt(field), true));
    }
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
  zip64End(count, size, start, view, at) {
    view.setUint32(at, 0x06064b50, true);
    view.setBigUint64(at + 4, 44n, true);
    view.setUint16(at + 12, MADE_BY, true);
    view.setUint16(at + 14, NEEDED_ZIP64, true);
    view.setUint32(at + 16, 0, true);  // this disk, and the central directory's
    view.setUint32(at + 20, 0, true);
    view.setBigUint64(at + 24, BigInt(count), true);
    view.setBigUint64(at + 32, BigInt(count), true);
    view.setBigUint64(at + 40, BigInt(size), true);
    view.setBigUint64(at + 48, BigInt(start), true);
    view.setUint32(at + 56, 0x07064b50, true);
    view.setUint32(at + 60, 0, true);  // the disk of the ZIP64 end record
    view.setBigUint64(at + 64, BigInt(start + size), true);
    view.setUint32(at + 72, 1, true);  // disks in all
  }

  /// The end of central directory record.
  endRecord(count, size, start, view, at) {
    view.setUint32(at, 0x06054b50, true);
    view.setUint32(at + 4, 0, true);  // this disk, and the central directory's
    view.setUint16(at + 8, Math.min(count, FULL16), true);
    view.setUint16(at + 10, Math.min(count, FULL16), true);
    view.setUint32(at + 12, Math.min(size, FULL32), true);
    view.setUint32(at + 16, Math.min(start, FULL32), true);
    view.setUint16(at + 20, 0, true);  // no comment
  }
}
