"use strict";
// The run's zip, made off the page's thread: the writer (web/zip.js, put before this file) stores
// each output, as the workers of the run hand it over piece by piece with its CRC-32 at its end,
// in the order of the inputs. Storing, not deflating: a deflate in JavaScript costs many times
// what the rest of the run does, and the zip is unpacked on the machine it is made on. The zip's
// bytes are gathered into Blobs, which the browser may keep out of memory, and the whole zip
// goes to the page once the page has said how many files the run has.
const PART_SIZE = 16 << 20;
// The page is told how far the zip has come, for the files it holds, this often, and whenever
// the zip waits for an output: the page may be holding the next file back until it knows.
const LANDED_FILES = 32;
const LANDED_BYTES = 8 << 20;
const ALIVE_EVERY = 1000;  // ms: the page counts a zip that says nothing for long as ended

// job → the output of a file, { name, pieces, ended, crc, failed, port }, or null for a file with
// no entry, until its turn; and the outputs still coming, by job.
const given = new Map();
const coming = new Map();
let next = 0;
let count = Infinity;  // the run's files, once the page says
let time = null;
let wake = null;
let landedFiles = 0;
let landedBytes = 0;

setInterval(() => postMessage({ kind: "alive" }), ALIVE_EVERY);

function wakeUp() {
  wake?.();
  wake = null;
}

function landed(bytes) {
  landedFiles += 1;
  landedBytes += bytes;
  if (landedFiles >= LANDED_FILES || landedBytes >= LANDED_BYTES || next >= count) {
    sayLanded();
  }
}

function sayLanded() {
  if (landedFiles > 0) {
    postMessage({ kind: "landed", upTo: next, bytes: landedBytes });
  }
  landedFiles = 0;
  landedBytes = 0;
}

// The workers' full-size pieces, by their buffers, and whose they are: each goes back to its
// worker once the zip has copied it into a Blob.
const PIECE_SIZE = 4 << 20;
const lent = new Map();

/// A piece leaves the output's hands for the zip's: its worker may make more, of full pieces.
function taken(output, piece) {
  output.size += piece.byteLength;
  if (piece.byteLength === PIECE_SIZE) {
    output.port.postMessage({ taken: PIECE_SIZE });
    lent.set(piece.buffer, output.port);
  }
  return piece;
}

/// The Blob of `chunks`, whose lent buffers go back.
function blobOf(chunks) {
  const blob = new Blob(chunks);
  for (const { buffer } of chunks) {
    const port = lent.get(buffer);
    if (port !== undefined) {
      lent.delete(buffer);
      port.postMessage({ spare: buffer }, [buffer]);
    }
  }
  return blob;
}

// An output as its pieces come, until its end, or an error (which ends the zip, for an entry
// once begun cannot be taken back).
async function* streamed(output) {
  for (;;) {
    while (output.pieces.length === 0 && !output.ended && output.failed === null) {
      await new Promise((resolve) => (output.wake = resolve));
    }
    if (output.failed !== null) {
      throw new Error(output.failed);
    }
    const piece = output.pieces.shift();
    if (piece === undefined) {
      return;
    }
    yield taken(output, piece);
  }
}

async function zip() {
  const writer = new ZipWriter(time, PART_SIZE, blobOf);
  for (;;) {
    while (next < count && !given.has(next)) {
      sayLanded();
      writer.pause();
      await new Promise((resolve) => (wake = resolve));
    }
    if (next >= count) {
      return writer.finish();
    }
    const output = given.get(next);
    given.delete(next);
    next += 1;
    if (output === null) {
      landed(0);
      continue;
    }
    // An output whole in one piece goes in at once, the rest as it comes.
    if (output.ended && output.pieces.length === 1) {
      writer.whole(output.name, taken(output, output.pieces.pop()), output.crc);
    } else {
      const entry = writer.begin(output.name);
      for await (const piece of streamed(output)) {
        writer.write(entry, piece);
      }
      writer.end(entry, output.crc);
    }
    landed(output.size);
  }
}

// What a worker of the run hands over, on `port`, a few at a time: a piece of an output (the
// first says so, and the last gives the output's CRC-32), word that its file has none, or that
// its file failed after its entry began.
function fromWorker(port, { data }) {
  data.outputs.forEach((given) => fromWorkerOne(port, given));
}

function fromWorkerOne(port, data) {
  if (data.skip) {
    given.set(data.job, null);
    wakeUp();
    return;
  }
  if (data.first) {
    const output = { name: data.name, pieces: [], size: 0, ended: false, crc: null,
      failed: null, wake: null, port };
    coming.set(data.job, output);
    given.set(data.job, output);
    wakeUp();
  }
  const output = coming.get(data.job);
  if (data.piece !== undefined) {
    output.pieces.push(data.piece);
  }
  output.ended = data.end === true;
  output.crc = data.crc ?? null;
  output.failed = data.failed ?? null;
  if (output.ended || output.failed !== null) {
    coming.delete(data.job);
  }
  output.wake?.();
  output.wake = null;
}

onmessage = ({ data }) => {
  if (data.kind === "start") {
    time = new Date(data.time);
    zip().then(
      (made) => postMessage({ kind: "made", zip: made }),
      (error) => postMessage({ kind: "failed", error: error.message }),
    );
  } else if (data.kind === "port") {
    const { port } = data;
    port.onmessage = (event) => fromWorker(port, event);
  } else if (data.kind === "skip") {
    given.set(data.job, null);  // a file the page could not read
    wakeUp();
  } else if (data.kind === "end") {
    count = data.count;
    wakeUp();
  }
};
