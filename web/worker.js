"use strict";
// A worker of the page: it converts the files it is handed, one at a time in the order handed,
// with the decoder (the console tool's own: WebAssembly in DECODER_SIMD, or in DECODER where the
// engine has no SIMD, or the same compiled to JavaScript in decoderInJavaScript where
// WebAssembly is off), and hands each output to the run's zip piece by piece as it is made, or
// writes it beside its input. It decodes nothing itself.
const HEADER_SIZE = 1024;
const DLE = 0x10;
// An output leaves in pieces of up to this size: few objects to hand over and to zip, and few
// writes in the folder way.
const PIECE_SIZE = 4 << 20;
// Bytes of full pieces handed to the zip and not yet in it: past this, the worker waits. The
// zip takes the outputs in the order of the files, so a worker ahead of it holds no more. A
// smaller piece, the whole output of a small file, is not counted: the run hands out no more
// files once it knows of 64 MiB of outputs (web/run.js), and a message back for each would cost
// many small files much. With 16 MiB, four pieces, a large file's worker waited for the zip to
// take them: the file took a tenth to a fifth longer in WebKit and Chromium.
const WINDOW = 48 << 20;
// Reads of a file in the folder way (the page reads those of the zip way): a browser answers a
// read of megabytes nearly as fast as one of 64 KiB.
const READ_SIZE = 8 << 20;
// The page counts a worker that says nothing for long as ended, as a browser may end one
// when memory runs short.
const ALIVE_EVERY = 1000;  // ms

let decoder = null;
try {
  decoder = startDecoder();
  postMessage({ kind: "ready", engine: decoder.engine });
} catch (error) {
  postMessage({ kind: "broken", error: `${error.name}: ${error.message}` });
}
setInterval(() => postMessage({ kind: "alive" }), ALIVE_EVERY);

function startDecoder() {
  if (typeof WebAssembly !== "object") {
    // Lockdown Mode, a browser's stricter security settings, Chromium's --jitless.
    return { ...decoderInJavaScript(), engine: "JavaScript" };
  }
  const bytesOf = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  // Engines without SIMD (Safari before 16.4, among them) refuse the whole module that has it.
  let bytes = bytesOf(DECODER_SIMD);
  let engine = "WebAssembly SIMD";
  if (!WebAssembly.validate(bytes)) {
    bytes = bytesOf(DECODER);
    engine = "WebAssembly";
  }
  let memory = null;
  // The one system call of the C library's start-up.
  const wasi = {
    random_get(at, length) {
      crypto.getRandomValues(new Uint8Array(memory.buffer, at, length));
      return 0;
    },
  };
  let exports;
  try {
    ({ exports } = new WebAssembly.Instance(new WebAssembly.Module(bytes), {
      wasi_snapshot_preview1: wasi,
    }));
  } catch (error) {
    if (error instanceof WebAssembly.CompileError || error instanceof WebAssembly.LinkError) {
      throw error;  // a decoder of the wrong build, not a browser without WebAssembly
    }
    return { ...decoderInJavaScript(), engine: "JavaScript" };
  }
  memory = exports.memory;
  exports._initialize();
  return { ...exports, memory, engine };
}

let cancelled = false;
class Cancelled extends Error {}
const checkCancelled = () => {
  if (cancelled) {
    throw new Cancelled("cancelled");
  }
};

// Full-size pieces that the zip has copied out and handed back, to be filled again: a browser
// frees what it no longer holds only when it gathers its garbage, and until then the pieces of
// a large output would take its memory again.
const spare = [];
const newPiece = () => new Uint8Array(spare.pop() ?? new ArrayBuffer(PIECE_SIZE));

/// Where an output goes: pieces of up to PIECE_SIZE, each handed to `send` once full, and the
/// last by `end`. The first is sized by the first block of the input, `expect(length)`, so that
/// a small file's output costs about what it holds.
function pieces(send) {
  let piece = null;
  let used = 0;
  const ready = [];
  return {
    expect(length) {
      const size = Math.min(PIECE_SIZE, Math.max(2 * length, 4096));
      piece = size === PIECE_SIZE ? newPiece() : new Uint8Array(size);
    },
    put(bytes) {
      for (let from = 0; from < bytes.length; ) {
        if (used === piece.length) {
          ready.push(piece);
          piece = newPiece();
          used = 0;
        }
        const length = Math.min(bytes.length - from, piece.length - used);
        piece.set(bytes.subarray(from, from + length), used);
        used += length;
        from += length;
      }
    },
    /// Whether a piece is full, to be handed over.
    get full() {
      return ready.length > 0;
    },
    /// Hands over the full pieces; with `last`, the rest too, as the final piece.
    async drain(last = false) {
      if (last) {
        ready.push(used === piece.length ? piece : piece.slice(0, used));
        piece = null;
      }
      while (ready.length > 0) {
        await send(ready.shift(), last && ready.length === 0);
      }
    },
  };
}

/// Converts a file that `next()` gives a block at a time, as { bytes, last }, into `output`,
/// and says how far it has come after each block. `whole` is false where the console tool
/// would stop with "Read past end of file"; `plain`, whether the file has no NUL byte in its
/// first 1024 bytes; `size`, the file's length; `made`, the output's.
async function convert(job, next, output) {
  const BLOCK_SIZE = decoder.blockSize();
  let plain = false;
  let made = 0;
  let size = 0;
  decoder.begin();
  for (let last = false; !last; ) {
    checkCancelled();
    const given = await next();
    const block = new Uint8Array(given.bytes);
    last = given.last;
    if (size === 0) {
      plain = !block.subarray(0, HEADER_SIZE).includes(0);
      output.expect(block.length);
    }
    size += block.length;
    for (let from = 0; from < block.length; from += BLOCK_SIZE) {
      const piece = block.subarray(from, from + BLOCK_SIZE);
      new Uint8Array(decoder.memory.buffer, decoder.input(), BLOCK_SIZE).set(piece);
      decoder.feed(piece.length);
      for (let step; (step = decoder.step()) > 0; made += step) {
        output.put(new Uint8Array(decoder.memory.buffer, decoder.output(), step));
      }
      // A block of blank counts makes a hundred times its size: the pieces go as they fill.
      if (output.full) {
        await output.drain();
      }
    }
    if (!last) {
      // A file of several blocks says how far it has come, which the page shows.
      postMessage({ kind: "progress", job, read: size, made });
      await output.drain();
    }
  }
  const last = decoder.end();
  if (last < 0) {
    return { whole: false, plain, size };
  }
  output.put(new Uint8Array(decoder.memory.buffer, decoder.output(), last));
  made += last;
  await output.drain(true);
  return { whole: true, plain, size, made };
}

// A file the user chose is read by the page, which sends it in blocks, the first with the job,
// and is told when a block that is not the last is taken, to send no more than it must ahead:
// WebKit lets no worker read a file given to a page opened from disk.
const blocks = new Map();  // job → { given: [blocks], waiting: resolve or null }
function given(job) {
  if (!blocks.has(job)) {
    blocks.set(job, { given: [], waiting: null });
  }
  return blocks.get(job);
}

function nextFromPage(job) {
  const queue = given(job);
  return new Promise((resolve, reject) => {
    queue.waiting = { resolve, reject };
    serve(job);
  });
}

function serve(job) {
  const queue = blocks.get(job);
  if (queue?.waiting && queue.given.length > 0) {
    const block = queue.given.shift();
    const { resolve, reject } = queue.waiting;
    queue.waiting = null;
    if (block.error !== undefined) {
      reject(new Error(block.error));
    } else {
      if (!block.last) {
        postMessage({ kind: "taken", job });
      }
      resolve(block);
    }
  }
}

// The run's zip: a port to it, and what of each output it has not yet taken in.
let zip = null;
let unacked = 0;
let acked = null;  // resolves a wait for the zip to take more

// Small files' part of the zip, each an output whole in one piece or word that a file has none,
// goes with their results, many at a time: in Firefox a message on a port costs more than the
// read of a small file, and holds up the page's reads. The rest goes at once, after it.
let forZip = [];
let forZipTransfer = [];
function toZip(message, transfer = [], small = false) {
  forZip.push(message);
  forZipTransfer.push(...transfer);
  if (!small) {
    handToZip();
  }
}

function handToZip() {
  if (forZip.length > 0) {
    zip.postMessage({ outputs: forZip }, forZipTransfer);
  }
  forZip = [];
  forZipTransfer = [];
}

function fromZip({ data }) {
  if (data.spare !== undefined) {
    spare.push(data.spare);
    return;
  }
  unacked -= data.taken;
  acked?.();
  acked = null;
}

/// A file for the zip. Whether it converts is known before its output begins, from its
/// length and the DLEs it ends in (`dles`, those after its header): an entry once begun cannot
/// be taken back. Each piece goes to the zip as soon as it is full, no more than WINDOW ahead
/// of what the zip has taken. Should the file change while it is read and not convert after
/// all, the zip fails.
async function zipJob({ job, name, size, dles }) {
  const whole = size >= HEADER_SIZE && dles % 2 === 0;
  let begun = false;
  const output = pieces(async (piece, last) => {
    if (unacked >= WINDOW) {
      handToZip();  // what the zip takes before this output
    }
    while (unacked >= WINDOW) {
      await new Promise((resolve) => (acked = resolve));
    }
    if (piece.byteLength === PIECE_SIZE) {
      unacked += PIECE_SIZE;
    }
    const message = { job, name, piece, first: !begun, end: last };
    if (last) {
      message.crc = decoder.crc() >>> 0;  // made as the output was
    }
    toZip(message, [piece.buffer], last && !begun);
    begun = true;
  });
  let result;
  try {
    if (!whole) {
      // Its blocks are taken, and nothing is decoded: the console tool stops at it.
      for (let block = { last: false }; !block.last; block = await nextFromPage(job)) {
        checkCancelled();
      }
      result = { whole: false, plain: false, size };
    } else {
      result = await convert(job, () => nextFromPage(job), output);
    }
  } catch (error) {
    if (error instanceof Cancelled) {
      throw error;
    }
    result = { whole: false, error: error.message };
  }
  blocks.delete(job);
  if (begun && !result.whole) {
    toZip({ job, failed: `${name} changed while it was read` });
  } else if (!result.whole) {
    toZip({ job, skip: true }, [], true);
  }
  return { ...result, verdict: whole };
}

/// A file of the folder way: its output NAME.txt written beside it. createWritable writes a new
/// file that takes the output's name only when it is closed, so nothing is written through
/// another name of a file; a failed or cancelled output leaves the old one as it was, or none.
async function besideJob({ job, name, input, folder }) {
  const file = await input.getFile();
  const output = `${name}.txt`;
  const existed = await folder.getFileHandle(output).then(
    () => true,
    (error) => (error.name === "NotFoundError" ? false : Promise.reject(error)),
  );
  const stream = await (await folder.getFileHandle(output, { create: true })).createWritable();
  const written = pieces((piece) => stream.write(piece));
  // The next block is read while one is decoded.
  const read = (at) => file.slice(at, at + READ_SIZE).arrayBuffer()
    .then((bytes) => ({ bytes, last: at + READ_SIZE >= file.size }));
  let at = 0;
  let ahead = read(at);
  const next = async () => {
    const block = await ahead;
    at += READ_SIZE;
    ahead = block.last ? null : read(at);
    return block;
  };
  let result = { whole: false };
  try {
    result = await convert(job, next, written);
  } finally {
    if (result.whole) {
      await stream.close();
    } else {
      // Asking for the handle made the file: one that was not there before goes again.
      await stream.abort();
      if (!existed) {
        await folder.removeEntry(output);
      }
    }
  }
  return result;
}

// The results go to the page a few at a time: a message for each small file costs the page's
// thread, which reads the files, more than its row does. Once the page has handed out every file
// and this worker is done with its own, they go at once.
const RESULTS_AT_ONCE = 32;
const RESULTS_WAIT = 10;  // ms
let results = [];
let reporting = null;
function report(result) {
  results.push(result);
  if (results.length >= RESULTS_AT_ONCE) {
    sendResults();
  } else {
    reporting ??= setTimeout(sendResults, RESULTS_WAIT);
  }
}

function sendResults() {
  handToZip();
  clearTimeout(reporting);
  reporting = null;
  if (results.length > 0) {
    postMessage({ kind: "converted", results });
  }
  results = [];
}

// One job at a time: the decoder holds one file's state.
const jobs = [];
let working = false;
let allHanded = false;  // the page has no more jobs for this worker
async function work() {
  working = true;
  for (let data; !cancelled && (data = jobs.shift()) !== undefined; ) {
    const { id, job } = data;
    if (data.last === false || data.kind === "beside") {
      // A long job keeps this worker from its timers: the results before it go now.
      sendResults();
    }
    try {
      const result = await (data.kind === "zip" ? zipJob(data) : besideJob(data));
      report({ id, job, ...result });
    } catch (error) {
      if (!(error instanceof Cancelled)) {
        report({ id, job, error: error.message });
      }
    }
  }
  working = false;
  if (allHanded) {
    sendResults();
  }
  if (cancelled) {
    sendResults();
    postMessage({ kind: "cancelled" });
  }
}

function take(data) {
  if (data.kind === "files") {
    data.messages.forEach(take);
    return;
  }
  if (data.kind === "cancel") {
    // The job under way stops at its next block, and its output with it.
    cancelled = true;
    for (const queue of blocks.values()) {
      queue.waiting?.reject(new Cancelled("cancelled"));
    }
    acked?.();
    if (!working) {
      postMessage({ kind: "cancelled" });
    }
    return;
  }
  if (data.kind === "handed") {
    allHanded = true;
    if (!working) {
      sendResults();
    }
    return;
  }
  if (data.kind === "port") {
    zip = data.port;
    zip.onmessage = fromZip;
    return;
  }
  if (data.kind === "block") {
    given(data.job).given.push(data);
    serve(data.job);
    return;
  }
  if (data.kind === "zip") {
    given(data.job).given.push({ bytes: data.bytes, last: data.last });
  }
  jobs.push(data);
  if (!working) {
    work();
  }
}

onmessage = ({ data }) => take(data);
