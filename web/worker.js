"use strict";
// The page's worker: it reads each file in blocks, has the decoder (the console tool's own,
// as WebAssembly in DECODER) convert it, and hands the outputs back, in one zip or beside the
// inputs. It decodes nothing itself. fflate, which makes the zip, is put before this file.

// The console tool's own lines and message.
const BANNER =
  "V1.0 Convert a  Lisa Pascal TEXT source to plain txt file, " +
  "each *.TEXT here to *.TEXT.txt beside it";
const SUMMARY = "Convert finished, number of files converted ";
const READ_PAST_END = "Read past end of file";
const HEADER_SIZE = 1024;

const decoder = (() => {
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
})();
const BLOCK_SIZE = decoder.blockSize();

const say = (line) => postMessage({ kind: "log", line });

/// Converts a file of `size` bytes, which `read(at, length)` gives a block at a time, handing
/// each piece of the output to `take`; true when done, false where the console tool would stop
/// with "Read past end of file". `plain` is told whether the file has no NUL byte in its first
/// 1024 bytes.
async function convert(size, read, take, plain) {
  decoder.begin();
  for (let at = 0; at === 0 || at < size; at += BLOCK_SIZE) {
    const block = new Uint8Array(await read(at, Math.min(BLOCK_SIZE, size - at)));
    if (at === 0) {
      plain(!block.subarray(0, HEADER_SIZE).includes(0));
    }
    new Uint8Array(decoder.memory.buffer, decoder.input(), BLOCK_SIZE).set(block);
    decoder.feed(block.length);
    for (let made; (made = decoder.step()) > 0; ) {
      await take(new Uint8Array(decoder.memory.buffer, decoder.output(), made).slice());
    }
  }
  const made = decoder.end();
  if (made < 0) {
    return false;
  }
  await take(new Uint8Array(decoder.memory.buffer, decoder.output(), made).slice());
  return true;
}

// Files the user chose are read by the page, which asks for them block by block: WebKit lets
// no worker read a file that a page opened from disk was given.
const reads = new Map();
let lastRead = 0;
function readFromPage(index, at, length) {
  return new Promise((resolve, reject) => {
    lastRead += 1;
    reads.set(lastRead, { resolve, reject });
    postMessage({ kind: "read", id: lastRead, index, at, length });
  });
}

const isText = (name) => /\.text$/i.test(name);

/// Converts the inputs: `output(name)` gives where a file's output goes, an object with
/// write(bytes), done() and drop(). Says what the console tool says, and more where a file
/// is plain text or cannot be converted; the page goes on after a failure.
async function run(inputs, output) {
  const total = inputs.length;
  let done = 0;
  let failed = 0;
  postMessage({ kind: "progress", done, total, failed });
  for (const { name, size, read } of inputs) {
    let sink = null;
    try {
      sink = await output(`${name}.txt`);
      let plain = false;
      const take = (bytes) => sink.write(bytes);
      const whole = await convert(size, read, take, (is) => (plain = is));
      if (plain) {
        say(`${name}: plain text, probably not in the Lisa layout (no NUL byte in its ` +
          `first ${HEADER_SIZE} bytes); taken as the console tool takes it`);
      }
      if (whole) {
        await sink.done();
      } else {
        failed += 1;
        say(`${name}: ${READ_PAST_END}; no output`);
        await sink.drop();
      }
    } catch (error) {
      failed += 1;
      say(`${name}: ${error.message}; no output`);
      await sink?.drop();
    }
    done += 1;
    postMessage({ kind: "progress", done, total, failed });
  }
  say(SUMMARY + (total - failed));
  if (failed > 0) {
    say(`${failed} ${failed === 1 ? "file" : "files"} not converted`);
  }
  return total - failed;
}

/// The files the user gave (their names and sizes), in their order, of which the .TEXT ones;
/// a second file of a name already taken would give a second zip entry of one name, and is
/// left out.
function taken(files) {
  const names = new Set();
  const inputs = [];
  let other = 0;
  for (const [index, { name, size }] of files.entries()) {
    if (!isText(name)) {
      other += 1;
    } else if (names.has(name)) {
      say(`${name}: a second file of this name, left out`);
    } else {
      names.add(name);
      inputs.push({ name, size, read: (at, length) => readFromPage(index, at, length) });
    }
  }
  if (other > 0) {
    say(`${other} ${other === 1 ? "file" : "files"} left out: no name ending in .TEXT`);
  }
  return inputs;
}

async function zipRun(files) {
  say(BANNER);
  const inputs = taken(files);
  const parts = [];
  const zip = new fflate.Zip((error, data) => {
    if (error) {
      throw error;
    }
    parts.push(data);
  });
  // A file's output is kept until it is whole, since one that fails gives no entry.
  const output = (name) => {
    const pieces = [];
    return {
      write: (bytes) => pieces.push(bytes),
      done: () => {
        const entry = new fflate.ZipDeflate(name, { level: 6 });
        zip.add(entry);
        pieces.forEach((piece, at) => entry.push(piece, at === pieces.length - 1));
      },
      drop: () => {},
    };
  };
  const converted = await run(inputs, output);
  zip.end();
  const blob = converted > 0 ? new Blob(parts, { type: "application/zip" }) : null;
  postMessage({ kind: "done", converted, zip: blob });
}

/// The folder way: each NAME.TEXT file of the folder itself gives NAME.TEXT.txt beside it.
/// What the API calls a file is read; a link is not one of its kinds. An output is written to
/// a new file that takes its name only when whole, so it never writes through to another
/// name of a file, an input's or any other; a failed one leaves the name as it was, or gone.
async function folderRun(folder) {
  say(BANNER);
  const inputs = [];
  for await (const [name, handle] of folder.entries()) {
    if (handle.kind === "file" && isText(name)) {
      inputs.push({ name, handle });
    }
  }
  for (const input of inputs) {
    const file = await input.handle.getFile();
    input.size = file.size;
    input.read = (at, length) => file.slice(at, at + length).arrayBuffer();
  }
  const output = async (name) => {
    const existed = await folder.getFileHandle(name).then(
      () => true,
      (error) => (error.name === "NotFoundError" ? false : Promise.reject(error)),
    );
    const handle = await folder.getFileHandle(name, { create: true });
    for (const input of inputs) {
      if (await handle.isSameEntry(input.handle)) {
        throw new Error(`${name} is an input`);
      }
    }
    const stream = await handle.createWritable({ keepExistingData: false });
    return {
      write: (bytes) => stream.write(bytes),
      done: () => stream.close(),
      // Creating the handle made the file: one that was not there before goes again.
      drop: async () => {
        await stream.abort();
        if (!existed) {
          await folder.removeEntry(name);
        }
      },
    };
  };
  const converted = await run(inputs, output);
  postMessage({ kind: "done", converted, zip: null });
}

onmessage = async ({ data }) => {
  if (data.kind === "block") {
    const { resolve, reject } = reads.get(data.id);
    reads.delete(data.id);
    if (data.error === undefined) {
      resolve(data.bytes);
    } else {
      reject(new Error(data.error));
    }
    return;
  }
  try {
    if (data.kind === "folder") {
      await folderRun(data.folder);
    } else {
      await zipRun(data.files);
    }
  } catch (error) {
    say(`The run stopped: ${error.message}`);
    postMessage({ kind: "done", converted: 0, zip: null });
  }
};
