// node web/test/zip_test.mjs: the page's zip, web/zipper.js with its writer web/zip.js, outside
// a browser, on outputs that it makes up: 70,000 entries, past the 65,535 of a zip without
// ZIP64; and an entry of more than 4 GiB, handed over as it is made, with one after it, whose
// offset is past 4 GiB. Each zip must pass `unzip -t`, Python's zipfile and 7-Zip's test, and
// hold what was given, CRC-32 and all. Needs unzip, python3, 7zz and about 8.6 GB in the
// temporary folder.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import {
  closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { crc32 } from "./crc32.mjs";

const web = fileURLToPath(new URL("..", import.meta.url));
const work = mkdtempSync(join(tmpdir(), "lptconv-zip-"));
after(() => rmSync(work, { recursive: true, force: true }));

/// A zipper as the page starts one: its source and its writer's, with a port for the entries,
/// as a worker of the run has (which the zip tells of each piece taken, and hands back the
/// pieces it is done with), and its globals its own. A Blob in Node.js holds at most 4 GiB, in
/// memory: here a Blob is where its bytes are in a spill file, written as the Blob is made,
/// and the zip's file is put together from that once made. `written` counts the bytes.
function zipper(name) {
  const path = join(work, name);
  const spill = `${path}.spill`;
  const fd = openSync(spill, "w+");
  const made = { written: 0, landed: [] };
  class Blob {
    constructor(parts) {
      this.spans = parts.flatMap((part) => {
        if (part instanceof Blob) {
          return part.spans;
        }
        writeSync(fd, part, 0, part.byteLength, made.written);
        made.written += part.byteLength;
        return [[made.written - part.byteLength, part.byteLength]];
      });
    }
  }
  const unspilled = (blob) => {
    const out = openSync(path, "w");
    const buffer = Buffer.alloc(16 << 20);
    for (let [at, length] of blob.spans) {
      for (let read; length > 0; at += read, length -= read) {
        read = readSync(fd, buffer, 0, Math.min(length, buffer.length), at);
        writeSync(out, buffer, 0, read);
      }
    }
    closeSync(out);
    closeSync(fd);
    rmSync(spill);
    return path;
  };
  made.zip = new Promise((resolve, reject) => {
    made.post = (message) => {
      if (message.kind === "landed") {
        made.landed.push(message.upTo);
      } else if (message.kind === "made") {
        resolve(unspilled(message.zip));
      } else if (message.kind === "failed") {
        reject(new Error(message.error));
      }
    };
  });
  const source = readFileSync(join(web, "zip.js"), "utf8") +
    readFileSync(join(web, "zipper.js"), "utf8");
  // Its pings that it is alive must not keep Node.js running once the tests are done.
  const pinging = (...args) => setInterval(...args).unref();
  const onmessage = new Function("postMessage", "Blob", "File", "setInterval",
    `"use strict"; let onmessage;\n${source}\nreturn onmessage;`)(made.post, Blob, class {},
    pinging);
  const { port1, port2 } = new MessageChannel();
  port1.onmessage = () => {};
  after(() => port1.close());  // passed or failed, the test leaves no port open
  const send = (data) => onmessage({ data });
  send({ kind: "start", time: Date.UTC(2026, 11, 26) });
  send({ kind: "port", port: port2 });
  return { port: port1, send, made };
}

const run = promisify(execFile);

// What Python's zipfile makes of a zip: its entries' count; the name, size, SHA-256 and mode
// of the first and the last, whose CRC-32 zipfile checks as it reads them; and the first entry
// whose CRC-32 fails (testzip), of a zip whose entries are small.
const PYTHON = `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
    def digest(info):
        h = hashlib.sha256()
        with z.open(info) as f:
            for block in iter(lambda: f.read(1 << 24), b""):
                h.update(block)
        return h.hexdigest()
    small = sum(i.file_size for i in infos) < 1 << 30
    print(json.dumps({"count": len(infos), "bad": z.testzip() if small else None,
        "ends": [[i.filename, i.file_size, digest(i), i.external_attr >> 16]
                 for i in (infos[0], infos[-1])]}))
`;

async function checked(path) {
  const [unzip, python, sevenZip] = await Promise.all([
    run("unzip", ["-tqq", path], { maxBuffer: 1 << 24 }),
    run("python3", ["-c", PYTHON, path]),
    run("7zz", ["t", path], { maxBuffer: 1 << 24 }),
  ]);
  assert.equal(unzip.stdout, "", "unzip -t finds nothing wrong");
  assert.match(sevenZip.stdout, /^Everything is Ok$/m, "7-Zip finds nothing wrong");
  return JSON.parse(python.stdout);
}

const sha256 = (...buffers) => {
  const hash = createHash("sha256");
  buffers.forEach((buffer) => hash.update(buffer));
  return hash.digest("hex");
};

// The page hands out no more files while it holds too many: a few large files whose outputs are
// small may be all it holds, and it must hear that they are in before the zip waits for more.
test("the zip says how far it has come whenever it waits for an output", async () => {
  const { port, send, made } = zipper("told.zip");
  const output = Buffer.from("END.\r\n");
  port.postMessage({ outputs: [0, 1, 2].map((job) => ({ job, name: `F${job}.TEXT.txt`,
    piece: new Uint8Array(output), first: true, end: true, crc: crc32(output) })) });
  for (const deadline = Date.now() + 60000; !made.landed.includes(3); ) {
    assert.ok(Date.now() < deadline, `told only ${JSON.stringify(made.landed)} of 3 files in`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  send({ kind: "end", count: 3 });
  assert.equal((await checked(await made.zip)).count, 3);
});

test("70,000 entries: ZIP64, every one there", { timeout: 600000 }, async () => {
  const { port, send, made } = zipper("many.zip");
  const COUNT = 70000;
  // Outputs of 300 bytes or so: more than the zip's buffer of small chunks holds, which is
  // then filled again.
  const comment = "{ A LINE OF COMMENT }\r".repeat(12);
  const output = (job) => Buffer.from(`PROGRAM P${job};\r\n${comment}`);
  // Handed over a few at a time, as a worker hands small files' outputs over.
  for (let job = 0, outputs = []; job < COUNT; job += 1) {
    // Every thousandth file has no entry, as a file that fails.
    outputs.push(job % 1000 === 999 ? { job, skip: true }
      : { job, name: `F${job}.TEXT.txt`, piece: new Uint8Array(output(job)), first: true,
        end: true, crc: crc32(output(job)) });
    if (outputs.length === 32 || job === COUNT - 1) {
      port.postMessage({ outputs: outputs.splice(0) });
    }
  }
  send({ kind: "end", count: COUNT });
  const found = await checked(await made.zip);
  assert.equal(found.count, COUNT - COUNT / 1000);
  assert.equal(found.bad, null);
  const entry = (job) => [`F${job}.TEXT.txt`, output(job).length, sha256(output(job)), 0o100644];
  assert.deepEqual(found.ends, [entry(0), entry(COUNT - 2)]);
});

test("past 4 GiB: an entry larger, handed over as it is made, and one after it", {
  timeout: 1800000,
}, async () => {
  const { port, send, made } = zipper("big.zip");
  const PIECE = 4 << 20;
  const PIECES = 1025;  // 4 GiB and 4 MiB
  const piece = Buffer.alloc(PIECE);
  for (let at = 0; at < PIECE; at += 1) {
    piece[at] = (at * 7 + (at >> 12)) & 0xff;
  }
  const small = Buffer.from("END.\r\n");
  const hand = (output) => port.postMessage({ outputs: [output] });
  hand({ job: 1, name: "AFTER.TEXT.txt", piece: new Uint8Array(small), first: true, end: true,
    crc: crc32(small) });
  let crc = 0;
  for (let n = 0; n < PIECES; n += 1) {
    crc = crc32(piece, crc);
    hand({ job: 0, name: "BIG.TEXT.txt", piece: new Uint8Array(piece), first: n === 0 });
    // The zip takes the pieces as they come, before the last is made; a few wait at most.
    while (made.written + 4 * PIECE < (n + 1) * PIECE) {
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
  }
  hand({ job: 0, end: true, crc });
  send({ kind: "end", count: 2 });
  const found = await checked(await made.zip);
  assert.equal(found.count, 2);
  const big = ["BIG.TEXT.txt", PIECE * PIECES, sha256(...Array(PIECES).fill(piece)), 0o100644];
  const last = ["AFTER.TEXT.txt", small.length, sha256(small), 0o100644];
  assert.deepEqual(found.ends, [big, last]);
});
