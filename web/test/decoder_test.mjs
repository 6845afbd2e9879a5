// node web/test/decoder_test.mjs DIR: the page's three decoders of the build folder DIR (its
// web/ folder: WebAssembly with SIMD and without, and wasm2js's JavaScript) against a model of
// the body codes, over random files rich in codes, fed in blocks of random sizes: the same
// output, and the CRC-32 of it, from each. The page's own tests convert the byte table in the
// browsers; this one reaches the edges of a vector path's blocks that a table cannot list.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { crc32 } from "./crc32.mjs";

const dir = process.argv[2];
if (!dir) {
  console.error("usage: node web/test/decoder_test.mjs DIR");
  process.exit(2);
}
const HEADER = 1024;
const [NUL, LF, CR, DLE] = [0x00, 0x0a, 0x0d, 0x10];

function webAssembly(name) {
  const module = new WebAssembly.Module(readFileSync(join(dir, name)));
  let memory = null;
  const { exports } = new WebAssembly.Instance(module, { wasi_snapshot_preview1: {
    random_get(at, length) {
      new Uint8Array(memory.buffer, at, length).fill(0);
      return 0;
    },
  } });
  memory = exports.memory;
  exports._initialize();
  return exports;
}

const decoders = {
  "WebAssembly SIMD": webAssembly("lptconv_decoder_simd.wasm"),
  WebAssembly: webAssembly("lptconv_decoder.wasm"),
  JavaScript: await import(pathToFileURL(resolve(dir, "lptconv_decoder.js")).href),
};

/// What the console tool makes of `file`, byte by byte; null where it reads past the end.
function model(file) {
  if (file.length < HEADER) {
    return null;
  }
  const out = new Uint8Array(112 * file.length + 2);  // DLE 255 makes 223 blanks of 2 bytes
  let made = 0;
  for (let at = HEADER; at < file.length; at += 1) {
    const byte = file[at];
    if (byte === CR) {
      out[made++] = CR;
      out[made++] = LF;
    } else if (byte === DLE) {
      if (at + 1 === file.length) {
        return null;
      }
      at += 1;
      const blanks = Math.max(file[at] - 32, 0);
      out.fill(0x20, made, made + blanks);
      made += blanks;
    } else if (byte !== NUL) {
      out[made++] = byte;
    }
  }
  out[made++] = CR;
  out[made++] = LF;
  return Buffer.from(out.buffer, 0, made);
}

/// `file` through `decoder`, fed in blocks of `sizes()` bytes, as the page's worker feeds it.
function decoded(decoder, file, sizes) {
  const parts = [];
  decoder.begin();
  for (let from = 0; from < file.length; ) {
    const block = file.subarray(from, from + Math.min(sizes(), decoder.blockSize()));
    new Uint8Array(decoder.memory.buffer, decoder.input(), block.length).set(block);
    decoder.feed(block.length);
    for (let made; (made = decoder.step()) > 0; ) {
      parts.push(new Uint8Array(decoder.memory.buffer, decoder.output(), made).slice());
    }
    from += block.length;
  }
  const last = decoder.end();
  if (last < 0) {
    return null;
  }
  parts.push(new Uint8Array(decoder.memory.buffer, decoder.output(), last).slice());
  return { bytes: Buffer.concat(parts), crc: decoder.crc() >>> 0 };
}

// A generator of its own, so that a failure names a seed that gives it again.
function random(seed) {
  let state = seed >>> 0;
  return (below) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) % below);
  };
}

/// A file of `length` body bytes after a header page, in stretches of one kind each: codes
/// mixed with text, text past the 128 bytes a vector path copies whole, NUL filler, widest
/// indentations (which fill the output fastest), or any byte.
function lisaFile(next, length) {
  const file = new Uint8Array(HEADER + length);
  file.fill(0x41, 0, HEADER);
  for (let at = HEADER; at < file.length; ) {
    const stretch = Math.min(1 + next(400), file.length - at);
    const kind = next(5);
    for (let i = 0; i < stretch; i += 1, at += 1) {
      file[at] = kind === 0 ? [NUL, CR, DLE, 0x20 + next(3), 0x61][next(5)]
        : kind === 1 ? 0x61 + next(26)
          : kind === 2 ? NUL
            : kind === 3 ? (i % 2 === 0 ? DLE : 0xff)
              : next(256);
    }
  }
  return file;
}

test("every decoder gives the model's output and its CRC-32, fed in any blocks", () => {
  for (let seed = 1; seed <= 300; seed += 1) {
    const next = random(seed);
    const length = seed % 30 === 0 ? 150000 + next(100000) : next(6000);
    const file = lisaFile(next, length);
    const expected = model(file);
    const crc = expected && crc32(expected);
    const most = [1, 2, 63, 64, 65, 4096, 65536][seed % 7];
    for (const [name, decoder] of Object.entries(decoders)) {
      const got = decoded(decoder, file, () => 1 + next(most));
      const where = `${name}, seed ${seed}`;
      if (expected === null) {
        assert.equal(got, null, where);
      } else {
        assert.ok(got !== null && got.bytes.equals(expected), `${where}: not the model's output`);
        assert.equal(got.crc, crc, `${where}: the CRC-32`);
      }
    }
  }
});

test("a header cut short, or a DLE as the last byte, gives no output", () => {
  for (const file of [new Uint8Array(HEADER - 1), Uint8Array.of(...new Uint8Array(HEADER), DLE)]) {
    for (const [name, decoder] of Object.entries(decoders)) {
      assert.equal(decoded(decoder, file, () => 4096), null, name);
    }
  }
});
