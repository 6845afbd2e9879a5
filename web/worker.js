"use strict";
// A worker of the page: it converts the files it is handed, one at a time in the order handed,
// with the decoder (the console tool's own, as WebAssembly in DECODER), and hands each whole
// output back for the page's zip, or writes it beside its input. It decodes nothing itself.
const HEADER_SIZE = 1024;
// An output is gathered in pieces of up to this size: few objects to hand over and to zip, and
// few writes in the folder way.
const PIECE_SIZE = 4 << 20;
// Reads of a large file, or of one in the folder way: a browser answers a read of megabytes
// nearly as fast as one of 64 KiB.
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
/// is sized by the input, so that a small file's output costs what it holds.
function gatherer(size) {
  const full = [];
  let piece = new Uint8Array(Math.min(PIECE_SIZE, Math.max(size, 4096)));
  let used = 0;
  return {
    full,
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

/// Converts a file of `size` bytes, which `read(at)` gives a block at a time (the next block is
/// asked for before this one is decoded), into `output`, after each block calling `drain`.
/// `whole` is false where the console tool would stop with "Read past end of file"; `plain`,
/// whether the file has no NUL byte in its first 1024 bytes; `made`, the output's length.
async function convert(size, read, output, drain) {
  const BLOCK_SIZE = decoder.blockSize();
  let plain = false;
  let made = 0;
  decoder.begin();
  let next = read(0);
  for (let at = 0; next !== null; ) {
    const block = new Uint8Array(await next);
    const after = at + block.length;
    next = block.length > 0 && after < size ? read(after) : null;
    if (at === 0) {
      plain = !block.subarray(0, HEADER_SIZE).includes(0);
    }
    for (let from = 0; from < block.length; from += BLOCK_SIZE) {
      const piece = block.subarray(from, from + BLOCK_SIZE);
      new Uint8Array(decoder.memory.buffer, decoder.input(), BLOCK_SIZE).set(piece);
      decoder.feed(piece.length);
      for (let step; (step = decoder.step()) > 0; made += step) {
        output.put(new Uint8Array(decoder.memory.buffer, decoder.output(), step));
      }
    }
    await drain();
    at = after;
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

// A file the user chose is read by the page, which hands over the whole file, or the first
// block of a large one, with the job and is asked for the others: WebKit lets no worker read a
// file given to a page opened from disk.
const asked = new Map();
function readFromPage({ id, job, size, first }, at) {
  if (at === 0) {
    return first;
  }
  return new Promise((resolve, reject) => {
    asked.set(at, { resolve, reject });
    postMessage({ kind: "read", id, job, at, length: Math.min(READ_SIZE, size - at) });
  });
}

/// A file for the zip: its output whole, in pieces, for the page to zip as it is. Only a whole
/// output is handed back: a file that fails has no entry.
async function zipJob(job) {
  const output = gatherer(job.size);
  const result = await convert(job.size, (at) => readFromPage(job, at), output, () => {});
  return result.whole ? { ...result, pieces: output.full } : result;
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
  const gathered = gatherer(file.size);
  const drain = async () => {
    for (let piece; (piece = gathered.full.shift()) !== undefined; ) {
      await stream.write(piece);
    }
  };
  const read = (at) => file.slice(at, at + READ_SIZE).arrayBuffer();
  let result = { whole: false };
  try {
    result = await convert(file.size, read, gathered, drain);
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

// One job at a time: the decoder holds one file's state.
const jobs = [];
let working = false;
async function work() {
  working = true;
  for (let data; (data = jobs.shift()) !== undefined; ) {
    const { id, job } = data;
    try {
      const result = await (data.kind === "zip" ? zipJob(data) : besideJob(data));
      const pieces = result.pieces ?? [];
      postMessage({ kind: "converted", id, job, ...result }, pieces.map((p) => p.buffer));
    } catch (error) {
      postMessage({ kind: "converted", id, job, error: error.message });
    }
  }
  working = false;
}

onmessage = ({ data }) => {
  if (data.kind === "block") {
    const { resolve, reject } = asked.get(data.at);
    asked.delete(data.at);
    if (data.error === undefined) {
      resolve(data.bytes);
    } else {
      reject(new Error(data.error));
    }
    return;
  }
  jobs.push(data);
  if (!working) {
    work();
  }
};
