"use strict";
// The run's zip, made off the page's thread: client-zip (put before this file) stores each
// output, as a worker of the run hands it over, in the order of the inputs. Storing, not
// deflating: a deflate in JavaScript costs many times what the rest of the run does, and the
// zip is unpacked on the machine it is made on. The zip's bytes are gathered into Blobs, which
// the browser may keep out of memory, and the whole zip goes to the page once the page has
// said how many files the run has.
const PART_SIZE = 16 << 20;
// The page is told how far the zip has come, for the files it holds, this often.
const LANDED_FILES = 32;
const LANDED_BYTES = 8 << 20;
const FILE_MODE = 0o644;  // a regular file that its owner may write and everyone read

// job → { name, pieces }, or null for a file with no entry; or, for an output handed over as
// it is made, { name, streamed } of those still coming.
const given = new Map();
const streams = new Map();
let next = 0;
let count = Infinity;  // the run's files, once the page says
let time = null;
let wake = null;
let landedFiles = 0;
let landedBytes = 0;
let entryCount = 0;

function arrived(job, entry) {
  given.set(job, entry);
  wake?.();
  wake = null;
}

// Each piece is let go once it is in the zip.
async function* pieces(list) {
  for (let piece; (piece = list.shift()) !== undefined; ) {
    yield piece;
  }
}

function landed(bytes) {
  landedFiles += 1;
  landedBytes += bytes;
  if (landedFiles >= LANDED_FILES || landedBytes >= LANDED_BYTES || next >= count) {
    postMessage({ kind: "landed", upTo: next });
    landedFiles = 0;
    landedBytes = 0;
  }
}

// An output handed over as it is made: its pieces as they come, until its end, or an error
// (which ends the zip, for an entry once begun cannot be taken back).
async function* streamed(stream) {
  for (;;) {
    while (stream.pieces.length === 0 && !stream.ended && stream.failed === null) {
      await new Promise((resolve) => (stream.wake = resolve));
    }
    if (stream.failed !== null) {
      throw new Error(stream.failed);
    }
    const piece = stream.pieces.shift();
    if (piece === undefined) {
      return;
    }
    stream.size += piece.byteLength;
    yield piece;
  }
}

async function* entries() {
  for (;;) {
    while (next < count && !given.has(next)) {
      await new Promise((resolve) => (wake = resolve));
    }
    if (next >= count) {
      return;
    }
    const entry = given.get(next);
    given.delete(next);
    next += 1;
    if (entry === null) {
      landed(0);
      continue;
    }
    entryCount += 1;
    if (entry.streamed) {
      yield { name: entry.name, lastModified: time, mode: FILE_MODE, input: streamed(entry) };
      landed(entry.size);
      continue;
    }
    const size = entry.pieces.reduce((sum, piece) => sum + piece.byteLength, 0);
    yield { name: entry.name, lastModified: time, mode: FILE_MODE,
      input: entry.pieces.length === 1 ? entry.pieces.pop() : pieces(entry.pieces) };
    landed(size);  // client-zip asks for the next entry once this one is in
  }
}

// client-zip 2.5.1 writes its ZIP64 end records only where a size or an offset needs them: a
// zip of more than 65,535 small entries then says 65,535 in its end record, which unzip takes
// for a ZIP64 zip without the record and refuses. The records go in, as client-zip writes them
// where it does, before that end record, its last 22 bytes.
function zip64End(end, before) {
  const record = new DataView(end.buffer, end.byteOffset, end.byteLength);
  const tail = new DataView(before.buffer, before.byteOffset, before.byteLength);
  const LOCATOR = 0x504b0607;
  if (entryCount < 0xffff ||
      (before.byteLength >= 20 && tail.getUint32(before.byteLength - 20) === LOCATOR)) {
    return [];
  }
  const size = BigInt(record.getUint32(12, true));
  const offset = BigInt(record.getUint32(16, true));
  const records = new DataView(new ArrayBuffer(76));
  records.setUint32(0, 0x504b0606);
  records.setBigUint64(4, 44n, true);
  records.setUint32(12, 0x2d032d00);  // made by Unix, both version 4.5
  records.setBigUint64(24, BigInt(entryCount), true);
  records.setBigUint64(32, BigInt(entryCount), true);
  records.setBigUint64(40, size, true);
  records.setBigUint64(48, offset, true);
  records.setUint32(56, LOCATOR);
  records.setBigUint64(64, offset + size, true);
  records.setUint32(72, 1, true);
  return [new Uint8Array(records.buffer)];
}

async function zip() {
  const reader = downloadZip(entries()).body.getReader();
  const parts = [];
  let gathered = [];
  let size = 0;
  let before = new Uint8Array(0);
  let last = null;  // held back: the end record
  for (let read; !(read = await reader.read()).done; ) {
    if (last !== null) {
      gathered.push(last);
      size += last.length;
      before = last;
    }
    last = read.value;
    if (size >= PART_SIZE) {
      parts.push(new Blob(gathered));
      gathered = [];
      size = 0;
    }
  }
  parts.push(new Blob([...gathered, ...zip64End(last, before), last]));
  return new Blob(parts, { type: "application/zip" });
}

// What a worker of the run hands over: a whole output, or word that its file has none.
function fromWorker({ data }) {
  const stream = streams.get(data.job);
  if (data.streamed) {
    const entry = { name: data.name, streamed: true, pieces: [], size: 0, ended: false,
      failed: null, wake: null };
    streams.set(data.job, entry);
    arrived(data.job, entry);
  } else if (stream !== undefined) {
    if (data.piece !== undefined) {
      stream.pieces.push(data.piece);
    } else {
      stream.ended = data.end === true;
      stream.failed = data.failed ?? null;
      streams.delete(data.job);
    }
    stream.wake?.();
    stream.wake = null;
  } else {
    arrived(data.job, data.skip ? null : { name: data.name, pieces: data.pieces });
  }
}

onmessage = ({ data }) => {
  if (data.kind === "start") {
    time = new Date(data.time);
    zip().then(
      (made) => postMessage({ kind: "made", zip: made }),
      (error) => postMessage({ kind: "failed", error: error.message }),
    );
  } else if (data.kind === "port") {
    data.port.onmessage = fromWorker;
  } else if (data.kind === "skip") {
    arrived(data.job, null);
  } else if (data.kind === "end") {
    count = data.count;
    wake?.();
    wake = null;
  }
};
