"use strict";
// A worker of the page: it converts one file at a time with the decoder (the console tool's
// own, as WebAssembly in DECODER) and hands the output on, compressed for the page's zip or
// written beside its input. It decodes nothing itself. fflate is put before this file.
const HEADER_SIZE = 1024;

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

/// Converts a file of `size` bytes, which `read(at, length)` gives a block at a time, handing
/// each piece of the output to `take`. `whole` is false where the console tool would stop with
/// "Read past end of file"; `plain`, whether the file has no NUL byte in its first 1024 bytes;
/// `made`, how many bytes the output has.
async function convert(size, read, take) {
  const BLOCK_SIZE = decoder.blockSize();
  let plain = false;
  let made = 0;
  decoder.begin();
  for (let at = 0; at === 0 || at < size; ) {
    const block = new Uint8Array(await read(at, Math.min(BLOCK_SIZE, size - at)));
    if (at === 0) {
      plain = !block.subarray(0, HEADER_SIZE).includes(0);
    }
    // A block read ahead may be longer than the decoder's.
    for (let from = 0; from === 0 || from < block.length; from += BLOCK_SIZE) {
      const piece = block.subarray(from, from + BLOCK_SIZE);
      new Uint8Array(decoder.memory.buffer, decoder.input(), BLOCK_SIZE).set(piece);
      decoder.feed(piece.length);
      for (let step; (step = decoder.step()) > 0; made += step) {
        await take(new Uint8Array(decoder.memory.buffer, decoder.output(), step).slice());
      }
    }
    at += Math.max(block.length, 1);
  }
  const last = decoder.end();
  if (last < 0) {
    return { whole: false, plain, size };
  }
  await take(new Uint8Array(decoder.memory.buffer, decoder.output(), last).slice());
  return { whole: true, plain, size, made: made + last };
}

// A file the user chose is read by the page, which hands over its first block with the job and
// is asked for the others: WebKit lets no worker read a file given to a page opened from disk.
// One block is asked for at a time.
let asked = null;
function readFromPage({ id, job, first }, at, length) {
  if (at === 0) {
    return first;
  }
  return new Promise((resolve, reject) => {
    asked = { resolve, reject };
    postMessage({ kind: "read", id, job, at, length });
  });
}

/// A file for the zip: its output deflated by fflate in one call, which for a file of a few
/// kilobytes costs a small part of what its streaming form costs, with what the zip's entry
/// needs. The output is whole before it is deflated: a file that fails has no entry.
async function zipJob(job) {
  const pieces = [];
  const take = (bytes) => pieces.push(bytes);
  const result = await convert(job.size, (at, length) => readFromPage(job, at, length), take);
  if (!result.whole) {
    return result;
  }
  const output = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  pieces.reduce((at, piece) => (output.set(piece, at), at + piece.length), 0);
  const check = new fflate.ZipPassThrough("");  // for fflate's CRC-32 of the output
  check.ondata = () => {};
  check.push(output, true);
  // Deflate (8) at level 6, whose flag bits in the entry are none.
  const chunks = [fflate.deflateSync(output, { level: 6 })];
  return { ...result, entry: { compression: 8, flag: 0, crc: check.crc, size: output.length, chunks } };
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
  let result = { whole: false };
  try {
    result = await convert(
      file.size,
      (at, length) => file.slice(at, at + length).arrayBuffer(),
      (bytes) => stream.write(bytes),
    );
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

onmessage = async ({ data }) => {
  if (data.kind === "block") {
    const { resolve, reject } = asked;
    asked = null;
    if (data.error === undefined) {
      resolve(data.bytes);
    } else {
      reject(new Error(data.error));
    }
    return;
  }
  try {
    const result = await (data.kind === "zip" ? zipJob(data) : besideJob(data));
    postMessage({ kind: "converted", id: data.id, job: data.job, ...result });
  } catch (error) {
    postMessage({ kind: "converted", id: data.id, job: data.job, error: error.message });
  }
};
