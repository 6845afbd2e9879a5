"use strict";
// A worker of the page: it converts the files it is handed, one at a time in the order handed,
// with the decoder (the console tool's own, as WebAssembly in DECODER), and hands each whole
// output to the run's zip, or writes it beside its input. It decodes nothing itself.
const HEADER_SIZE = 1024;
// An output is gathered in pieces of up to this size: few objects to hand over and to zip, and
// few writes in the folder way.
const PIECE_SIZE = 4 << 20;
// Reads of a file in the folder way (the page reads those of the zip way): a browser answers a
// read of megabytes nearly as fast as one of 64 KiB.
const READ_SIZE = 8 << 20;

// Where WebAssembly is turned off, the worker says so instead of failing before it can answer.
let decoder = null;
try {
  decoder = startDecoder();
  postMessage({ kind: "ready" });
} catch (error) {
  postMessage({ kind: "broken", error: `${error.name}: ${error.message}` });
}

function startDecoder() {
  const bytes = Uint8Array.from(atob(DECODER), (c) => c.charCodeAt(0));
  let memory = null;
  // The one system call of the C library's start-up.
  const wasi = {
    random_get(at, length) {
      crypto.getRandomValues(new Uint8Array(memory.buffer, at, length));
      return 0;
    },
  };
  const { exports } = new WebAssembly.Instance(new WebAssembly.Module(bytes), {
    wasi_snapshot_preview1: wasi,
  });
  memory = exports.memory;
  exports._initialize();
  return exports;
}

/// Where an output goes: into pieces of PIECE_SIZE, `full` of them ready to be taken. The first
/// is sized by the first block of the input, `expect(length)`, so that a small file's output
/// costs about what it holds.
function gatherer() {
  const full = [];
  let piece = null;
  let used = 0;
  return {
    full,
    expect(length) {
      piece = new Uint8Array(Math.min(PIECE_SIZE, Math.max(2 * length, 4096)));
    },
    put(bytes) {
      for (let from = 0; from < bytes.length; ) {
        if (used === piece.length) {
          full.push(piece);
          piece = new Uint8Array(PIECE_SIZE);
          used = 0;
        }
        const length = Math.min(bytes.length - from, piece.length - used);
        piece.set(bytes.subarray(from, from + length), used);
        used += length;
        from += length;
      }
    },
    end() {
      full.push(used === piece.length ? piece : piece.slice(0, used));
      piece = null;
    },
  };
}

/// Converts a file that `next()` gives a block at a time, as { bytes, last }, into `output`,
/// after each block calling `drain`. `whole` is false where the console tool would stop with
/// "Read past end of file"; `plain`, whether the file has no NUL byte in its first 1024 bytes;
/// `size`, the file's length; `made`, the output's.
async function convert(next, output, drain) {
  const BLOCK_SIZE = decoder.blockSize();
  let plain = false;
  let made = 0;
  let size = 0;
  decoder.begin();
  for (let last = false; !last; ) {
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
    }
    await drain();
  }
  const last = decoder.end();
  if (last < 0) {
    return { whole: false, plain, size };
  }
  output.put(new Uint8Array(decoder.memory.buffer, decoder.output(), last));
  output.end();
  await drain();
  return { whole: true, plain, size, made: made + last };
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

// Whether a large file, of `size` bytes whose last ones are `tail`, will convert: then its
// output can go into the zip as it is made, for an entry once begun cannot be taken back.
function endsWhole(tail, size) {
  if (size <= HEADER_SIZE) {
    return false;
  }
  const bytes = new Uint8Array(tail);
  const length = Math.min(bytes.length, size - HEADER_SIZE, decoder.blockSize());
  new Uint8Array(decoder.memory.buffer, decoder.input(), length).set(bytes.subarray(-length));
  return decoder.endsWhole(length, size - HEADER_SIZE) === 1;
}

/// A file for the zip: its output handed to the zip as it is, whole, or piece by piece as it
/// is made where the file's end says it will convert (`streamed`). The zip is told that a file
/// that fails has no entry; one that fails after its entry has begun fails the zip.
let zip = null;  // the port to the run's zip
async function zipJob({ job, name, size, tail }) {
  const output = gatherer();
  const streamed = tail !== undefined && endsWhole(tail, size);
  const send = () => {
    for (let piece; (piece = output.full.shift()) !== undefined; ) {
      zip.postMessage({ job, piece }, [piece.buffer]);
    }
  };
  if (streamed) {
    zip.postMessage({ job, name, streamed: true });
  }
  let result;
  try {
    result = await convert(() => nextFromPage(job), output, streamed ? send : () => {});
  } catch (error) {
    result = { whole: false, error: error.message };
  }
  blocks.delete(job);
  if (streamed) {
    zip.postMessage(result.whole ? { job, end: true } : { job, failed: `${name} changed` });
  } else if (result.whole) {
    zip.postMessage({ job, name, pieces: output.full }, output.full.map((p) => p.buffer));
  } else {
    zip.postMessage({ job, skip: true });
  }
  return { ...result, streamed };
}

/// A file of the folder way: its output NAME.txt written beside it. createWritable writes a new
/// file that takes the output's name only when it is closed, so nothing is written through
/// another name of a file; a failed output leaves the old one as it was, or none.
async function besideJob({ name, input, folder }) {
  const file = await input.getFile();
  const output = `${name}.txt`;
  const existed = await folder.getFileHandle(output).then(
    () => true,
    (error) => (error.name === "NotFoundError" ? false : Promise.reject(error)),
  );
  const stream = await (await folder.getFileHandle(output, { create: true })).createWritable();
  const gathered = gatherer();
  const drain = async () => {
    for (let piece; (piece = gathered.full.shift()) !== undefined; ) {
      await stream.write(piece);
    }
  };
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
    result = await convert(next, gathered, drain);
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
// thread, which reads the files, more than its row does.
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
  clearTimeout(reporting);
  reporting = null;
  postMessage({ kind: "converted", results });
  results = [];
}

// One job at a time: the decoder holds one file's state.
const jobs = [];
let working = false;
async function work() {
  working = true;
  for (let data; (data = jobs.shift()) !== undefined; ) {
    const { id, job } = data;
    try {
      const result = await (data.kind === "zip" ? zipJob(data) : besideJob(data));
      report({ id, job, ...result });
    } catch (error) {
      report({ id, job, error: error.message });
    }
  }
  working = false;
}

function take(data) {
  if (data.kind === "files") {
    data.messages.forEach(take);
    return;
  }
  if (data.kind === "port") {
    zip = data.port;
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
