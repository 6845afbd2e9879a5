// node web/test/page_test.mjs ENGINE PAGE TOOL WRITE_CASES: the page, opened from disk in the
// browser ENGINE (chromium, firefox or webkit), converts the byte table (which WRITE_CASES
// writes), the examples and the cases of its own byte for byte as the console tool TOOL does,
// says what the tool says, and asks for nothing over the network. In Chromium, the folder way
// too, with the page served from 127.0.0.1. WebKit needs a display: run it under xvfb-run.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { once } from "node:events";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { unzipSync } from "fflate";
import { launch } from "./browsers.mjs";
import { crc32 } from "./crc32.mjs";

const [engine, pagePath, toolPath, writeCases] = process.argv
  .slice(2)
  .map((arg, at) => (at === 0 ? arg : resolve(arg)));
if (!writeCases) {
  console.error("usage: node web/test/page_test.mjs ENGINE PAGE TOOL WRITE_CASES");
  process.exit(2);
}
const examples = fileURLToPath(new URL("../../examples", import.meta.url));
const work = mkdtempSync(join(tmpdir(), "lptconv-page-"));
const inputs = join(work, "in");
const HEADER = 1024;
const BLOCK = 65536;  // the decoder's block, which the carry cases straddle
const READ = 8 << 20;  // the page's reads of a large file, which one case straddles too

// The cases of the page's own: what its block edges, its name rules and its plain-text flag
// meet. Each is a file of the layout but where said.
function ownCases() {
  const header = Buffer.alloc(HEADER);
  const lines = Buffer.from("\x10\x24BEGIN\r\x10\x26WRITELN('x')\rEND.\r".repeat(5000), "latin1");
  const dleAtEdge = Buffer.alloc(BLOCK, "a");
  dleAtEdge[BLOCK - 1] = 0x10;
  // Pairs of two blanks each, for an output larger than its input.
  const dleAtRead = Buffer.alloc(READ, "\x10\x22");
  dleAtRead.fill(0, 0, HEADER);
  dleAtRead[READ - 2] = 0x61;
  dleAtRead[READ - 1] = 0x10;
  return {
    // A DLE as the last byte of one block, its count byte the first of the next.
    "AcrossBlocks.TEXT": Buffer.concat([dleAtEdge, Buffer.from([0x30]), lines]),
    "FinalDleAtBlockEdge.TEXT": dleAtEdge,
    // The same across two reads of a large file; and one whose last byte is a DLE.
    "AcrossReads.TEXT": Buffer.concat([dleAtRead, Buffer.from([0x30]), lines]),
    "FinalDleAfterReads.TEXT": Buffer.concat([dleAtRead, Buffer.from([0x30]), lines, dleAtEdge]),
    "HeaderOnly.TEXT": header,
    "Short.TEXT": Buffer.from("PROGRAM SHORT;\r"),
    "Plain.TEXT": Buffer.from("PROGRAM PLAIN;\r".repeat(100)),
    "lower.text": Buffer.concat([header, Buffer.from("lower case\r")]),
    "Ünïcødé Σ 名前.TEXT": Buffer.concat([header, Buffer.from("naïve\r", "latin1")]),
    "Notes.txt": Buffer.from("not a .TEXT name\n"),
    // AppleDouble, as a Mac leaves it beside MAIN.TEXT.
    "._MAIN.TEXT": Buffer.concat([Buffer.from([0, 5, 0x16, 7, 0, 2, 0, 0]), Buffer.alloc(4088)]),
    // The widest indent, over and over: an output of 21 MB, in many pieces.
    "Widest.TEXT": Buffer.concat([header, Buffer.alloc(192 << 10, "\x10\xff", "latin1")]),
    "TEXT": Buffer.concat([header, Buffer.from("a name that only ends in TEXT\r")]),
  };
}

// What the console tool makes of each input alone: its output, or the message it stops with.
// Its banner and the start of its summary line, for the page's log.
function consoleTool(names) {
  const expected = {};
  let lines = null;
  for (const [at, name] of names.entries()) {
    const folder = join(work, "tool", `${at}`);
    mkdirSync(folder, { recursive: true });
    copyFileSync(join(inputs, name), join(folder, name));
    const run = spawnSync(toolPath, [], { cwd: folder, encoding: "utf8" });
    if (run.status === 0) {
      expected[name] = { output: readFileSync(join(folder, `${name}.txt`)) };
      lines = run.stdout.split("\r\n");
    } else {
      assert.equal(run.status, 217, `${toolPath} on ${name}: ${run.error ?? run.stderr}`);
      expected[name] = { message: /EInOutError: (.*)/.exec(run.stderr)[1],
        report: run.stderr.split("\r\n").slice(0, -1) };
    }
  }
  return { expected, banner: lines[0], summary: lines.at(-2).replace(/\d+$/, "") };
}

let browser;
let tool;
let names;
const texts = [];

before(async () => {
  mkdirSync(inputs);
  execFileSync(writeCases, [inputs]);
  for (const name of readdirSync(examples).filter((n) => n.endsWith(".TEXT"))) {
    copyFileSync(join(examples, name), join(inputs, name));
  }
  for (const [name, bytes] of Object.entries(ownCases())) {
    writeFileSync(join(inputs, name), bytes);
  }
  names = readdirSync(inputs).sort();
  texts.push(...names.filter((name) => /\.text$/i.test(name)));
  tool = consoleTool(texts);
  browser = await launch(engine);
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

// Waits for the run that `start` begins, and gives the page's log, its lines, and the zip (null
// with `withZip` false, for a zip too large to pass).
async function pageRun(start, withZip = true) {
  await browser.run(`async () => { document.getElementById("log").textContent = "?"; }`);
  await start();
  return browser.run(`async () => {
    const busy = () => document.getElementById("result").getAttribute("aria-busy") === "true";
    const deadline = Date.now() + 240000;  // a hang guard, for a loaded machine
    while (busy() || document.getElementById("log").textContent === "?") {
      if (Date.now() > deadline) throw new Error("the run did not end");
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const link = document.getElementById("download");
    let zip = null;
    if (!link.hidden && ${withZip}) {
      const blob = await (await fetch(link.href)).blob();
      zip = await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.split(",")[1]);
        reader.readAsDataURL(blob);
      });
    }
    // A row is the file's name, a line break, and what became of it.
    const rows = [...document.querySelectorAll("#files-list [role=listitem]")].map((item) => {
      const [name, what] = item.textContent.split(/\\n(.*)/s);
      return { name, kind: item.className, what };
    });
    return { log: document.getElementById("log").textContent.split("\\n").slice(0, -1), zip,
      link: link.hidden ? null : link.textContent, rows,
      note: !document.getElementById("console-note").hidden,
      counts: document.getElementById("counts").textContent };
  }`);
}

// The rows of a run by the name they show.
const rowsOf = (run) => Object.fromEntries(run.rows.map((r) => [r.name, r]));

// From now until the page is left, each decoder that a worker of the page starts, by the name
// it gives ("WebAssembly SIMD", "WebAssembly", "JavaScript"), in window.decoders.
const watchDecoders = () => browser.run(`async () => {
  window.decoders = [];
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", ({ data }) => {
        if (data.kind === "ready") window.decoders.push(data.engine);
      });
    }
  };
}`);
const decodersSeen = async () => [...new Set(await browser.run("async () => window.decoders"))];

// The zip of a run of the byte table's `texts`: every output the console tool's, each with the
// CRC-32 of its bytes.
function assertToolOutputs(run) {
  const zip = Buffer.from(run.zip, "base64");
  const entries = unzipSync(zip);
  const converted = texts.filter((name) => tool.expected[name].output);
  assert.deepEqual(Object.keys(entries).sort(), converted.map((n) => `${n}.txt`).sort());
  for (const name of converted) {
    assert.ok(Buffer.from(entries[`${name}.txt`]).equals(tool.expected[name].output), name);
  }
  for (const { name, crc } of zipNames(zip)) {
    assert.equal(crc, crc32(entries[name]), `the CRC-32 of ${name}`);
  }
}

// The name of each entry of a zip, the CRC-32 it records, and whether it carries the flag that
// says its name is UTF-8.
function zipNames(zip) {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const entries = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const found = [];
  for (let i = 0; i < entries; i += 1) {
    const flags = zip.readUInt16LE(at + 8);
    const length = zip.readUInt16LE(at + 28);
    const name = zip.subarray(at + 46, at + 46 + length).toString("utf8");
    found.push({ name, crc: zip.readUInt32LE(at + 16), utf8: (flags & 0x800) !== 0,
      madeBy: zip[at + 5], date: zip.readUInt16LE(at + 14), attrs: zip.readUInt32LE(at + 38) });
    at += 46 + length + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return found;
}

const pageUrl = pathToFileURL(resolve(pagePath)).href;

test(`${engine}: every file of one choice, as the console tool converts it`, async () => {
  await browser.goto(pageUrl);
  await watchDecoders();
  const run = await pageRun(() => browser.upload("#files", names.map((n) => join(inputs, n))));
  // Every engine here has WebAssembly SIMD.
  assert.deepEqual(await decodersSeen(), ["WebAssembly SIMD"]);
  const converted = texts.filter((name) => tool.expected[name].output);
  const failed = texts.filter((name) => tool.expected[name].message);
  assert.ok(failed.length >= 3 && converted.length >= 25, "the cases are in place");

  // The console tool stops at the first file it cannot convert, with its report.
  const first = names.find((name) => failed.includes(name));
  assert.deepEqual(run.log, [tool.banner, ...tool.expected[first].report]);
  assert.ok(run.note, "the panel says that the tool stops at its first failure");
  // One row a file, each saying what became of it: those not converted first, then those
  // flagged, each kind in name order.
  assert.deepEqual(run.rows.map((r) => r.name).sort(), names);
  const rank = (kind) => (["failed", "clash"].includes(kind) ? 0 :
    ["plain", "mac", "renamed", "left"].includes(kind) ? 1 : 2);
  const order = run.rows.map((r) => [rank(r.kind), r.name]);
  assert.deepEqual(order, order.slice().sort((a, b) => a[0] - b[0] || (a[1] < b[1] ? -1 : 1)));
  const rows = rowsOf(run);
  assert.deepEqual([rows["._MAIN.TEXT"].kind, rows["._MAIN.TEXT"].what], ["mac",
    "Mac metadata (AppleDouble), not a Lisa file: the console tool converts it into junk " +
    `(._MAIN.TEXT.txt, ${tool.expected["._MAIN.TEXT"].output.length.toLocaleString("en")} bytes)`]);
  assert.match(run.counts, new RegExp(`^${converted.length} files converted, ` +
    `${failed.length} not converted; \\d+ plain text, 1 Mac metadata, 2 left out$`));
  for (const name of ["Notes.txt", "TEXT"]) {
    assert.deepEqual([rows[name].kind, rows[name].what],
      ["left", "left out: its name does not end in .TEXT"]);
  }
  for (const name of failed) {
    const short = readFileSync(join(inputs, name)).length < HEADER;
    assert.equal(rows[name].kind, "failed", name);
    assert.ok(rows[name].what.includes(short ? "shorter than its 1024-byte header" :
      "ends inside a blank-count pair"), `${name}: ${rows[name].what}`);
    assert.ok(rows[name].what.includes(`"${tool.expected[name].message}"`), rows[name].what);
  }
  assert.ok(rows["Short.TEXT"].what.includes("shorter"), "a short file is said to be short");
  // The byte table's header page holds no NUL, so that its own bytes would show in an output.
  const plain = texts.filter((name) => !readFileSync(join(inputs, name)).subarray(0, HEADER).includes(0));
  assert.ok(plain.includes("Plain.TEXT") && !plain.includes("QUEUES.TEXT"));
  for (const name of converted.filter((n) => n !== "._MAIN.TEXT")) {
    const { kind, what } = rows[name];
    assert.equal(kind, plain.includes(name) ? "plain" : "converted", name);
    assert.ok(what.includes(`${name}.txt, ${tool.expected[name].output.length.toLocaleString("en")} byte`),
      `${name}: ${what}`);
    if (kind === "plain") {
      assert.ok(what.includes("first 1024 bytes dropped"), what);
    }
  }

  const zip = Buffer.from(run.zip, "base64");
  const entries = unzipSync(zip);
  assert.deepEqual(Object.keys(entries).sort(), converted.map((name) => `${name}.txt`).sort());
  for (const name of converted) {
    assert.ok(Buffer.from(entries[`${name}.txt`]).equals(tool.expected[name].output), name);
  }
  for (const { name, crc, utf8 } of zipNames(zip)) {
    assert.ok(utf8, `the UTF-8 flag of ${name}`);
    assert.equal(crc, crc32(entries[name]), `the CRC-32 of ${name}`);
  }
  assert.match(run.link, new RegExp(`\\(${converted.length} files\\)`));
});

test(`${engine}: nothing to convert gives the summary and no zip`, async () => {
  const other = await pageRun(() =>
    browser.upload("#files", [join(inputs, "Notes.txt"), join(inputs, "TEXT")]));
  const seen = ({ log, zip, link, rows, note }) => ({ log, zip, link, note,
    rows: rows.map((r) => r.kind) });
  assert.deepEqual(seen(other), {
    log: [tool.banner, `${tool.summary}0`],
    zip: null,
    link: null,
    note: false,
    rows: ["left", "left"],
  });
  const none = await pageRun(() =>
    browser.run(`async () => {
      const input = document.getElementById("files");
      input.value = "";
      input.dispatchEvent(new Event("change"));
    }`));
  assert.deepEqual(seen(none), { log: [tool.banner, `${tool.summary}0`], zip: null, link: null,
    note: false, rows: [] });
});

// Only Chromium's driver chooses a folder for an input of webkitdirectory.
test(`${engine}: a folder chosen gives its own files, not its subfolders`,
  { skip: engine !== "chromium" }, async () => {
    const folder = join(work, "chosen");
    mkdirSync(join(folder, "SUB.TEXT"), { recursive: true });
    copyFileSync(join(inputs, "QUEUES.TEXT"), join(folder, "QUEUES.TEXT"));
    copyFileSync(join(inputs, "BUILD.TEXT"), join(folder, "SUB.TEXT", "BUILD.TEXT"));
    const run = await pageRun(() => browser.upload("#folder", [folder]));
    assert.equal(run.log.at(-1), `${tool.summary}1`);
    assert.deepEqual(Object.keys(unzipSync(Buffer.from(run.zip, "base64"))), ["QUEUES.TEXT.txt"]);
  });

// Drops, as a script can make them, one after the other in one go: each drop a list of
// [name, bytes, lastModified] files (no lastModified: the file's own).
/// Gives the refusal note, as it stands right after the drops.
function dropFiles(...drops) {
  const encoded = drops.map((files) =>
    files.map(([name, bytes, lastModified]) => [name, bytes.toString("base64"), lastModified ?? null]));
  return browser.run(`async (drops) => {
    for (const files of drops) {
      const transfer = new DataTransfer();
      for (const [name, base64, lastModified] of files) {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], name, lastModified === null ? {} : { lastModified }));
      }
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", {
        dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
    const note = document.getElementById("refused");
    return note.hidden ? null : note.textContent;
  }`, encoded);
}

// A drop as a script can make one: files, not the folders a user may drop too. One output is
// of several pieces, whose entry's header is written once its CRC-32 has come.
test(`${engine}: files dropped on the page`, async () => {
  const dropped = ["QUEUES.TEXT", "Ünïcødé Σ 名前.TEXT", "Notes.txt"];
  const line = "WRITELN('in pieces');";
  const long = Buffer.concat([Buffer.alloc(HEADER), Buffer.from(`${line}\r`.repeat(500000))]);
  const expected = { ...Object.fromEntries(dropped.slice(0, 2)
    .map((name) => [`${name}.txt`, tool.expected[name].output])),
  "Long.TEXT.txt": Buffer.from(`${line}\r\n`.repeat(500000) + "\r\n") };
  const run = await pageRun(() => dropFiles([
    ...dropped.map((name) => [name, readFileSync(join(inputs, name))]), ["Long.TEXT", long]]));
  assert.equal(run.log.at(-1), `${tool.summary}3`);
  const zip = Buffer.from(run.zip, "base64");
  const entries = unzipSync(zip);
  assert.deepEqual(Object.keys(entries).sort(), Object.keys(expected).sort());
  for (const { name, crc } of zipNames(zip)) {
    assert.ok(Buffer.from(entries[name]).equals(expected[name]), name);
    assert.equal(crc, crc32(expected[name]), `the CRC-32 of ${name}`);
  }
});

// More rows than a chunk of the list holds: each run's rows all shown, in their order, and moved
// where those not converted go first (each kind in name order), also once some were shown during
// the run, while Big.TEXT, 128 MiB that the page makes, is converted.
test(`${engine}: a run of many files shows every file's row, those not converted first`,
  async () => {
    await browser.goto(pageUrl);
    const page = Buffer.concat([Buffer.alloc(HEADER), Buffer.from("\x10\x22BEGIN\r")]);
    const good = Array.from({ length: 250 }, (_, i) => `F${String(i).padStart(3, "0")}.TEXT`);
    const all = await pageRun(() => dropFiles(good.map((name) => [name, page])));
    assert.deepEqual(all.rows.map((r) => r.name), good);
    const moved = await pageRun(() => browser.run(`async ([good, page]) => {
      const bytes = Uint8Array.from(atob(page), (c) => c.charCodeAt(0));
      const lines = new TextEncoder().encode("WRITELN('under way');\\r".repeat(48000));
      const transfer = new DataTransfer();
      good.forEach((name) => transfer.items.add(new File([bytes], name)));
      transfer.items.add(new File([new Uint8Array(1024), ...Array(128).fill(lines)], "Big.TEXT"));
      const short = bytes.slice(0, 10);
      ["Z1.TEXT", "Z2.TEXT"].forEach((name) => transfer.items.add(new File([short], name)));
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", {
        dataTransfer: transfer, bubbles: true, cancelable: true }));
      window.shownDuring = 0;
      const counts = document.getElementById("counts");
      const deadline = Date.now() + 240000;  // a hang guard, for a loaded machine
      while (document.getElementById("result").getAttribute("aria-busy") === "true") {
        if (Date.now() > deadline) throw new Error("the run did not end");
        if (counts.textContent.endsWith("converting Big.TEXT")) {
          window.shownDuring = document.querySelectorAll("#files-list [role=listitem]").length;
        }
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }`, [good, page.toString("base64")]), false);
    assert.ok(await browser.run("async () => window.shownDuring > 0"), "rows shown during the run");
    assert.deepEqual(moved.rows.map((r) => r.name), ["Z1.TEXT", "Z2.TEXT", "Big.TEXT", ...good]);
    assert.deepEqual(moved.rows.map((r) => r.kind).slice(0, 3), ["failed", "failed", "converted"]);
  });

test(`${engine}: a choice during a run is refused where it was made, until the run ends`,
  async () => {
    await browser.goto(pageUrl);
    const queues = readFileSync(join(inputs, "QUEUES.TEXT"));
    const refused = async () => browser.run(`async () => {
      const note = document.getElementById("refused");
      return note.hidden ? null : note.textContent;
    }`);
    let during = null;
    const first = await pageRun(async () => {
      during = await dropFiles([["First.TEXT", queues]], [["Second.TEXT", queues]]);
    });
    assert.match(during ?? "", /Still converting/);
    assert.deepEqual(first.rows.map((r) => r.name), ["First.TEXT"]);
    assert.deepEqual(Object.keys(unzipSync(Buffer.from(first.zip, "base64"))), ["First.TEXT.txt"]);
    assert.equal(await refused(), null, "the refusal goes when the run ends");
  });

// The second file, 128 MiB that the page makes, is long enough to be seen under way, and the
// bar moves within it.
test(`${engine}: the status names the file that the next row waits for, the bar how far`,
  async () => {
  await browser.goto(pageUrl);
  const queues = readFileSync(join(inputs, "QUEUES.TEXT")).toString("base64");
  await browser.run(`async (queues) => {
    window.statuses = [];
    const counts = document.getElementById("counts");
    new MutationObserver(() => window.statuses.push(counts.textContent))
      .observe(counts, { childList: true, characterData: true });
    const small = Uint8Array.from(atob(queues), (c) => c.charCodeAt(0));
    const lines = new TextEncoder().encode("WRITELN('under way');\\r".repeat(48000));
    const transfer = new DataTransfer();
    transfer.items.add(new File([small], "One.TEXT"));
    transfer.items.add(new File([new Uint8Array(1024), ...Array(128).fill(lines)], "Two.TEXT"));
    transfer.items.add(new File([small], "Three.TEXT"));
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", {
      dataTransfer: transfer, bubbles: true, cancelable: true }));
    const deadline = Date.now() + 240000;  // a hang guard, for a loaded machine
    window.bar = [];
    while (document.getElementById("result").getAttribute("aria-busy") === "true") {
      if (Date.now() > deadline) throw new Error("the run did not end");
      window.bar.push(document.getElementById("progress").value);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }`, queues);
  const statuses = await browser.run("async () => window.statuses");
  const bar = await browser.run("async () => window.bar");
  assert.ok(bar.some((value) => value > 1 && value < 2), `the bar moves within Two.TEXT: ${bar}`);
  assert.equal(statuses[0], "Reading what was given…");
  assert.equal(statuses[1], "0 of 3 files, 0 not converted; converting One.TEXT");
  const names = ["One.TEXT", "Two.TEXT", "Three.TEXT"];
  const ended = "3 files converted, 0 not converted";
  for (const status of statuses.slice(1)) {
    const underWay = /^(\d) of 3 files, 0 not converted; converting (.*)$/.exec(status);
    if (underWay === null) {
      assert.equal(status, ended);
    } else {
      assert.equal(underWay[2], names[underWay[1]], status);
    }
  }
  assert.equal(statuses.at(-1), ended);
});

test(`${engine}: a worker that fails stops the run with a word, and the next run is whole`,
  async () => {
    await browser.goto(pageUrl);
    // A worker that fails as one out of memory does, after its first file was handed to it;
    // and the workers that are not yet terminated.
    await browser.run(`async () => {
      let failed = false;
      window.alive = new Set();
      window.Worker = class extends Worker {
        constructor(...args) {
          super(...args);
          window.alive.add(this);
        }
        postMessage(message, transfer) {
          super.postMessage(message, transfer);
          if (message.kind === "zip" && !failed) {
            failed = true;
            this.dispatchEvent(new ErrorEvent("error", { message: "out of memory" }));
          }
        }
        terminate() {
          window.alive.delete(this);
          super.terminate();
        }
      };
    }`);
    const given = texts.map((name) => join(inputs, name));
    const broken = await pageRun(() => browser.upload("#files", given));
    assert.deepEqual([broken.rows[0].name, broken.rows[0].kind], ["The run stopped", "failed"]);
    assert.match(broken.rows[0].what, /out of memory/);
    assert.equal(broken.zip, null);
    const again = await pageRun(() => browser.upload("#files", given));
    const entries = unzipSync(Buffer.from(again.zip, "base64"));
    const converted = texts.filter((name) => tool.expected[name].output);
    assert.deepEqual(Object.keys(entries).sort(), converted.map((name) => `${name}.txt`).sort());
    for (const name of converted) {
      assert.ok(Buffer.from(entries[`${name}.txt`]).equals(tool.expected[name].output), name);
    }
    assert.equal(await browser.run("async () => window.alive.size"), 0,
      "a run's end frees its workers");
  });

// A file the page makes, of a header and `mib` MiB of lines: long enough to be under way.
const bigFile = (mib) => `(() => {
  const lines = new TextEncoder().encode("WRITELN('under way');\\r".repeat(47663));
  return [new Uint8Array(1024), ...Array(${mib}).fill(lines)];
})()`;

// Waits in the page until `ready()` holds, or throws.
const until = `async (ready, what) => {
  const deadline = Date.now() + 240000;  // a hang guard, for a loaded machine
  while (!ready()) {
    if (Date.now() > deadline) throw new Error(what);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}`;

// Each worker the page makes, until it is let go.
const countWorkers = `async () => {
  window.alive = new Set();
  window.Worker = class extends Worker {
    constructor(...args) {
      super(...args);
      window.alive.add(this);
    }
    terminate() {
      window.alive.delete(this);
      super.terminate();
    }
  };
}`;

test(`${engine}: Cancel ends a run within a second, no zip offered, and the next run is whole`,
  async () => {
    await browser.goto(pageUrl);
    await browser.run(countWorkers);
    const queues = readFileSync(join(inputs, "QUEUES.TEXT")).toString("base64");
    const seen = await browser.run(`async (queues) => {
      const until = ${until};
      const small = Uint8Array.from(atob(queues), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([small], "One.TEXT"));
      transfer.items.add(new File(${bigFile(256)}, "Two.TEXT"));
      transfer.items.add(new File([small], "Three.TEXT"));
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", {
        dataTransfer: transfer, bubbles: true, cancelable: true }));
      const cancel = document.getElementById("cancel");
      await until(() => document.getElementById("progress").value > 1, "Two.TEXT never began");
      // A real button, in sight, that the keyboard reaches.
      const reachable = cancel.tagName === "BUTTON" && cancel.tabIndex === 0 &&
        cancel.getClientRects().length > 0;
      cancel.focus();
      const focused = document.activeElement === cancel;
      const at = performance.now();
      cancel.click();
      const busy = () => document.getElementById("result").getAttribute("aria-busy") === "true";
      await until(() => !busy(), "the run did not end");
      return { reachable, focused, took: performance.now() - at,
        rows: [...document.querySelectorAll("#files-list [role=listitem]")].map((r) => r.textContent),
        download: document.getElementById("download").hidden,
        counts: document.getElementById("counts").textContent,
        shown: !cancel.hidden };
    }`, queues);
    assert.ok(seen.reachable && seen.focused, "Cancel is a button the keyboard reaches");
    assert.ok(seen.took < 1000, `ended ${Math.round(seen.took)} ms after Cancel`);
    assert.deepEqual(seen.rows.sort(), [
      "One.TEXT\nconverted: One.TEXT.txt, " +
        `${tool.expected["QUEUES.TEXT"].output.length.toLocaleString("en")} bytes`,
      "Three.TEXT\nnot converted: the run was cancelled",
      "Two.TEXT\nnot converted: the run was cancelled",
    ]);
    assert.ok(seen.download, "no zip is offered");
    assert.match(seen.counts, /^Cancelled, no zip made: /);
    assert.ok(!seen.shown, "Cancel goes with the run");
    assert.equal(await browser.run("async () => window.alive.size"), 0, "its workers are let go");
    const next = await pageRun(() =>
      dropFiles([["After.TEXT", readFileSync(join(inputs, "QUEUES.TEXT"))]]));
    assert.deepEqual(Object.keys(unzipSync(Buffer.from(next.zip, "base64"))), ["After.TEXT.txt"]);
  });

// A browser may end a worker without a word when memory runs short: the run stops, says so,
// and the next run is whole. (The page takes 3 seconds of silence here, 30 without #silence.)
test(`${engine}: a worker that ends without a word stops the run, and the next run is whole`,
  async () => {
    await browser.goto(`${pageUrl}#silence=3`);
    await browser.run(`async () => {
      let ended = false;
      window.Worker = class extends Worker {
        constructor(...args) {
          super(...args);
          if (!ended) {
            ended = true;
            setTimeout(() => this.terminate(), 400);
          }
        }
      };
    }`);
    const stopped = await browser.run(`async () => {
      const until = ${until};
      const transfer = new DataTransfer();
      for (const name of ["One.TEXT", "Two.TEXT", "Three.TEXT", "Four.TEXT"]) {
        transfer.items.add(new File(${bigFile(96)}, name));
      }
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", {
        dataTransfer: transfer, bubbles: true, cancelable: true }));
      const busy = () => document.getElementById("result").getAttribute("aria-busy") === "true";
      await until(() => !busy(), "the run never ended");
      return document.querySelector("#files-list [role=listitem]").textContent;
    }`);
    assert.match(stopped, /^The run stopped\na worker of the page stopped answering/);
    const next = await pageRun(() =>
      dropFiles([["After.TEXT", readFileSync(join(inputs, "QUEUES.TEXT"))]]));
    assert.deepEqual(Object.keys(unzipSync(Buffer.from(next.zip, "base64"))), ["After.TEXT.txt"]);
  });

test(`${engine}: every entry has the run's time, one a zip holds, whatever the clock says`,
  async () => {
    const queues = readFileSync(join(inputs, "QUEUES.TEXT"));
    const dos = (year, month, day) => ((year - 1980) << 9) | (month << 5) | day;
    const now = new Date();
    // A board whose clock says 1970, one far ahead, and this machine's; files of other times.
    for (const [clock, date] of [
      ["() => 0", dos(1980, 1, 1)],
      [`() => ${Date.UTC(2200, 0, 1)}`, dos(2107, 12, 31)],
      ["Date.now", dos(now.getFullYear(), now.getMonth() + 1, now.getDate())],
    ]) {
      await browser.goto(pageUrl);
      await browser.run(`async () => { Date.now = ${clock}; }`);
      const run = await pageRun(() => dropFiles([
        ["Old.TEXT", queues, 0], ["Future.TEXT", queues, Date.UTC(2200, 0, 1)], ["Now.TEXT", queues],
      ]));
      assert.equal(run.log.at(-1), `${tool.summary}3`);
      const dates = zipNames(Buffer.from(run.zip, "base64")).map((e) => e.date);
      assert.deepEqual(dates, [date, date, date], `the clock ${clock}`);
    }
  });

// Names are data in every text the page makes, and zip entries hold no "\\", "/" or ":".
test(`${engine}: names are data, as made on Unix, and twins are said`, async () => {
  await browser.goto(pageUrl);
  const queues = readFileSync(join(inputs, "QUEUES.TEXT"));
  const forged = "Forged\nConvert finished, number of files converted 40.TEXT";
  const given = [forged, "TAB\there.TEXT", "one\u0001.TEXT", "a\\b.TEXT", "C:\\Windows\\x.TEXT",
    "..\\..\\evil.TEXT", "CASE.TEXT", "case.TEXT", "\u00c4.TEXT", "A\u0308.TEXT"];
  const short = "short\tname.TEXT";
  const run = await pageRun(() => dropFiles([...given.map((name) => [name, queues]),
    [short, readFileSync(join(inputs, "Short.TEXT"))]]));
  const control = /[\u0000-\u001f\u007f-\u009f]/;
  for (const { name, what } of run.rows) {
    assert.ok(!control.test(name) && !control.test(what), `${JSON.stringify(name)}: ${what}`);
  }
  assert.deepEqual(run.log, [tool.banner, ...tool.expected["Short.TEXT"].report
    .map((line) => line.replace("Short.TEXT", "short?name.TEXT"))]);
  const rows = rowsOf(run);
  assert.ok(rows["Forged?Convert finished, number of files converted 40.TEXT"]);
  assert.match(rows["TAB?here.TEXT"].what, /^converted: TAB\?here\.TEXT\.txt, /);
  for (const [name, entry] of [["a\\b.TEXT", "a_b.TEXT.txt"],
    ["C:\\Windows\\x.TEXT", "C__Windows_x.TEXT.txt"], ["..\\..\\evil.TEXT", ".._.._evil.TEXT.txt"]]) {
    assert.equal(rows[name].kind, "renamed", name);
    assert.ok(rows[name].what.startsWith(`converted: ${entry}, `), rows[name].what);
    assert.match(rows[name].what, /"_" for each \\, \/ or :/);
  }
  for (const name of given.slice(6)) {
    assert.equal(rows[name].kind, "clash", name);
    assert.match(rows[name].what, /differ only in letter case or Unicode form/);
  }
  const entries = zipNames(Buffer.from(run.zip, "base64"));
  assert.deepEqual(entries.map((e) => e.name).sort(),
    given.map((n) => `${n}.txt`.replace(/[\\/:]/g, "_")).sort());
  for (const { name, madeBy, attrs } of entries) {
    assert.deepEqual([madeBy, attrs >>> 16], [3, 0o100644], `${name}: made on Unix, a file`);
  }
});

// Where WebAssembly is off (Lockdown Mode, stricter security settings, --jitless), the same
// decoder compiled to JavaScript converts the same bytes.
test(`${engine}: without WebAssembly the page converts all the same`,
  { skip: engine === "webkit" && "WebKitGTK has no switch for WebAssembly" }, async () => {
    const off = await launch(engine, { wasm: false });
    const saved = browser;
    try {
      browser = off;
      await off.goto(pageUrl);
      assert.equal(await off.run("async () => typeof WebAssembly"), "undefined",
        "WebAssembly is off");
      const run = await pageRun(() => off.upload("#files", texts.map((n) => join(inputs, n))));
      assert.match(run.counts, /decoded by JavaScript, as WebAssembly is off in this browser$/);
      assertToolOutputs(run);
    } finally {
      browser = saved;
      await off.close();
    }
  });

// An engine without WebAssembly SIMD (Safari before 16.4) refuses the whole module that has it:
// a page whose SIMD decoder no engine takes decodes with the one without, to the same bytes.
const decoderPath = join(dirname(resolve(pagePath)), "lptconv_decoder.wasm");
const built = (name) => join(dirname(decoderPath), name);
const noSimdPage = join(work, "no-simd", "page.html");
test(`${engine}: without WebAssembly SIMD the page converts all the same`,
  { skip: !existsSync(decoderPath) && "where the build is" }, async () => {
    const folder = dirname(noSimdPage);
    mkdirSync(folder);
    // The header of a WebAssembly 2, which no engine knows.
    writeFileSync(join(folder, "refused.wasm"), Buffer.from([0, 0x61, 0x73, 0x6d, 2, 0, 0, 0]));
    execFileSync(process.execPath, ["build-page.mjs", decoderPath, join(folder, "refused.wasm"),
      built("lptconv_decoder.js"), noSimdPage],
      { cwd: fileURLToPath(new URL("..", import.meta.url)) });
    await browser.goto(pathToFileURL(noSimdPage).href);
    await watchDecoders();
    const run = await pageRun(() => browser.upload("#files", texts.map((n) => join(inputs, n))));
    assert.deepEqual(await decodersSeen(), ["WebAssembly"]);
    assert.doesNotMatch(run.counts, /JavaScript/);
    assertToolOutputs(run);
  });

test(`${engine}: the page fits a phone's width`, async () => {
  const long = "A_LONG_NAME_WITHOUT_ANY_PLACE_TO_BREAK_IT_AT_ALL_0123456789.TEXT";
  try {
    for (const width of [320, 390]) {
      await browser.at(pageUrl, width);
      await pageRun(() => dropFiles([[long, readFileSync(join(inputs, "QUEUES.TEXT"))],
        ["Short.TEXT", readFileSync(join(inputs, "Short.TEXT"))]]));
      const { scroll, inner } = await browser.run(`async () => ({
        scroll: document.documentElement.scrollWidth, inner: window.innerWidth })`);
      assert.equal(inner, width, "the page is laid out at that width");
      assert.ok(scroll <= inner, `at ${width} px the page is ${scroll} px wide, in ${inner}`);
    }
  } finally {
    await browser.at(pageUrl, 1280);
  }
});

// axe-core, evaluated by the driver beside the page's own scripts (the page's policy lets the
// page itself run none), over the page after a run of every kind of result, at both widths.
test(`${engine}: axe-core finds nothing to mend, on a phone and on a desktop`, async () => {
  const axe = readFileSync(fileURLToPath(new URL("../node_modules/axe-core/axe.min.js",
    import.meta.url)), "utf8");
  const given = ["QUEUES.TEXT", "Plain.TEXT", "Short.TEXT", "Notes.txt"];
  try {
    for (const width of [390, 1280]) {
      await browser.at(pageUrl, width);
      await pageRun(() => dropFiles(given.map((name) => [name, readFileSync(join(inputs, name))])));
      const violations = await browser.run(`async () => {
        ${axe}
        const { violations } = await axe.run(document);
        return violations.map((v) => \`\${v.id}: \${v.nodes.map((n) => n.target).join(", ")}\`);
      }`);
      assert.deepEqual(violations, [], `at ${width} px`);
    }
  } finally {
    await browser.at(pageUrl, 1280);
  }
});

// A checkout with CR LF line ends (Git for Windows') must give the page that the browser, which
// reads every CR LF of an inline script as LF, takes for its own.
test(`${engine}: a page built from CR LF sources is the same page`,
  { skip: (engine !== "chromium" || !existsSync(decoderPath)) && "once, where the build is" },
  () => {
    const web = fileURLToPath(new URL("..", import.meta.url));
    const copy = join(work, "crlf");
    mkdirSync(copy);
    const sources = readdirSync(web).filter((name) => /\.(html|css|js|mjs)$/.test(name));
    for (const name of sources) {
      writeFileSync(join(copy, name), readFileSync(join(web, name), "utf8").replace(/\n/g, "\r\n"));
    }
    execFileSync(process.execPath, ["build-page.mjs", decoderPath,
      built("lptconv_decoder_simd.wasm"), built("lptconv_decoder.js"), join(copy, "out.html")],
      { cwd: copy });
    assert.ok(readFileSync(join(copy, "out.html")).equals(readFileSync(pagePath)));
  });

test(`${engine}: the keyboard reaches every control, each with a name to read`, async () => {
  await browser.goto(pageUrl);
  await pageRun(() => browser.upload("#files", [join(inputs, "QUEUES.TEXT")]));
  const focused = async () => browser.run("async () => document.activeElement.id");
  assert.equal(await focused(), "download", "a run's end takes the focus to its download");
  // Sequential navigation from the top of the page, where every engine starts it alike.
  await browser.run(`async () => {
    const top = document.querySelector("h1");
    top.tabIndex = -1;
    top.focus();
  }`);
  const reached = [];
  for (let presses = 0; presses < 8; presses += 1) {
    await browser.tab();
    reached.push(await focused());
  }
  for (const id of ["files", "folder", "download", "console-summary"]) {
    assert.ok(reached.includes(id), `Tab reaches #${id}: ${reached}`);
  }
  const unnamed = await browser.run(`async () =>
    [...document.querySelectorAll("input, button, progress, summary, [role=log]")]
      .filter((e) => !(e.labels?.length || e.getAttribute("aria-label") ||
        e.getAttribute("aria-labelledby") || e.textContent.trim()))
      .map((e) => e.id)`);
  assert.deepEqual(unnamed, []);
});

test(`${engine}: no request leaves the page`, async () => {
  const requests = await browser.requests();
  // blob: and data: URLs are of the page itself (Firefox's own style asks for a data: font).
  const pages = [pageUrl, pathToFileURL(noSimdPage).href];
  const outside = requests.filter((url) => !pages.includes(url) && !/^(blob|data):/.test(url));
  assert.deepEqual(outside, []);

  // What the count would have seen: a page from 127.0.0.1 that loads an image.
  const server = await serve((url) => (url === "/" ? ["text/html", '<img src="/dot.gif">'] :
    ["image/gif", Buffer.from("R0lGODlhAQABAAAAACwAAAAAAQABAAA=", "base64")]));
  try {
    await browser.goto(server.url);
    await browser.run(`async () => {
      while (!document.images[0]?.complete) await new Promise((r) => setTimeout(r, 20));
    }`);
    assert.ok((await browser.requests()).includes(`${server.url}dot.gif`), "the image is seen");
  } finally {
    server.close();
  }
});

// A server on 127.0.0.1 of what `content(path)` gives as [type, body]; its URL ends in "/".
async function serve(content) {
  const server = createServer((request, response) => {
    const [type, body] = content(request.url);
    response.writeHead(200, { "content-type": type });
    response.end(body);
  }).listen(0, "127.0.0.1");
  await once(server, "listening");
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// The picker cannot be driven: the test hands the page a folder of the origin-private file
// system, filled with the inputs, which needs a page served over HTTP.
test(`${engine}: the folder way writes each output beside its input`, { skip: engine !== "chromium" },
  async () => {
    const server = await serve(() => ["text/html; charset=utf-8", readFileSync(pagePath)]);
    try {
      await browser.goto(server.url);
      const files = Object.fromEntries(names.map((n) => [n, readFileSync(join(inputs, n))]));
      // A folder named like an input, and an old output longer than the new one.
      files["Ordinary.TEXT.txt"] = Buffer.alloc(5000, "old ");
      const folder = await convertFolder(files, ["Sub.TEXT"]);
      checkFolder(folder, files);

      // A second run replaces the outputs, of inputs that changed since too.
      files["Ordinary.TEXT"] = readFileSync(join(inputs, "EveryOrdinaryByte.TEXT"));
      const again = await convertFolder(files, ["Sub.TEXT"]);
      checkFolder(again, files, { "Ordinary.TEXT": "EveryOrdinaryByte.TEXT" });
      assert.match(await browser.run(`async () => document.getElementById("beside-note").textContent`),
        /name is not UTF-8 or holds a backslash/, "the page says which files it cannot see");
    } finally {
      server.close();
    }
  });

// Cancelled, the folder way leaves each file it was converting as it was: an earlier output
// whole, and none where there was none.
test(`${engine}: Cancel in the folder way leaves no output half made`, { skip: engine !== "chromium" },
  async () => {
    const server = await serve(() => ["text/html; charset=utf-8", readFileSync(pagePath)]);
    try {
      await browser.goto(server.url);
      const held = await browser.run(`async () => {
        const until = ${until};
        const root = await navigator.storage.getDirectory();
        for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
        const write = async (name, parts) => {
          const stream = await (await root.getFileHandle(name, { create: true })).createWritable();
          for (const part of parts) await stream.write(part);
          await stream.close();
        };
        await write("Big.TEXT", ${bigFile(160)});
        await write("Big.TEXT.txt", [new TextEncoder().encode("old")]);
        await write("New.TEXT", ${bigFile(160)});
        window.showDirectoryPicker = async () => root;
        document.getElementById("convert-folder").click();
        await until(() => document.getElementById("progress").value > 0, "nothing began");
        document.getElementById("cancel").click();
        const busy = () => document.getElementById("result").getAttribute("aria-busy") === "true";
        await until(() => !busy(), "the run did not end");
        const held = {};
        for await (const [name, handle] of root.entries()) {
          const file = await handle.getFile();
          held[name] = file.size < 16 ? await file.text() : file.size;
        }
        return { held, counts: document.getElementById("counts").textContent,
          rows: [...document.querySelectorAll("#files-list [role=listitem]")].map((r) => r.textContent) };
      }`);
      assert.match(held.counts, /^Cancelled: /);
      // Each file was converted before the Cancel reached its worker, or is as it was; the two
      // workers had both begun.
      const before = { "Big.TEXT": "old", "New.TEXT": undefined };
      let cancelled = 0;
      for (const name of Object.keys(before)) {
        const row = held.rows.find((text) => text.startsWith(`${name}\n`));
        if (row.endsWith("the run was cancelled")) {
          cancelled += 1;
          assert.equal(held.held[`${name}.txt`], before[name], `${name}: ${JSON.stringify(held)}`);
        } else {
          assert.match(row, new RegExp(`converted: ${name}.txt, ${held.held[`${name}.txt`]
            ?.toLocaleString("en")} bytes$`));
        }
      }
      assert.ok(cancelled > 0, JSON.stringify(held));
    } finally {
      server.close();
    }
  });

// Fills the origin-private folder with `files` and `folders`, converts it the folder way, and
// gives what it then holds and what the page said.
async function convertFolder(files, folders) {
  const encoded = Object.entries(files).map(([n, bytes]) => [n, bytes.toString("base64")]);
  await browser.run(`async (files, folders) => {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
    for (const [name, base64] of files) {
      const stream = await (await root.getFileHandle(name, { create: true })).createWritable();
      await stream.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
      await stream.close();
    }
    for (const name of folders) await root.getDirectoryHandle(name, { create: true });
    window.showDirectoryPicker = async () => root;
  }`, encoded, folders);
  const run = await pageRun(() =>
    browser.run(`async () => document.getElementById("convert-folder").click()`));
  const held = await browser.run(`async () => {
    const held = {};
    for await (const [name, handle] of (await navigator.storage.getDirectory()).entries()) {
      if (handle.kind === "directory") {
        held[name] = null;
      } else {
        const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
        let text = "";
        for (const byte of bytes) text += String.fromCharCode(byte);
        held[name] = btoa(text);
      }
    }
    return held;
  }`);
  return { run, held };
}

// The folder holds the inputs as they were, beside each an output as the console tool makes
// it, and no output of an input the tool stops at, of a folder, or of a name not .TEXT.
// `sameAs` names inputs whose content is now that of another.
function checkFolder({ run, held }, files, sameAs = {}) {
  assert.equal(run.log[0], tool.banner);
  assert.equal(run.zip, null);
  const want = { "Sub.TEXT": null };
  let converted = 0;
  for (const [name, bytes] of Object.entries(files)) {
    want[name] = bytes.toString("base64");
  }
  for (const name of Object.keys(files)) {
    if (/\.text$/i.test(name)) {
      const { output } = tool.expected[sameAs[name] ?? name];
      if (output) {
        want[`${name}.txt`] = output.toString("base64");
        converted += 1;
      } else {
        delete want[`${name}.txt`];
      }
    }
  }
  assert.deepEqual(Object.keys(held).sort(), Object.keys(want).sort());
  for (const name of Object.keys(want)) {
    assert.ok(held[name] === want[name], `${name} holds what it should`);
  }
  // The console tool would stop at a file it cannot convert: the first the folder lists.
  const stoppedAt = /STRIPLISAFILE: reading (.*) \(/.exec(run.log[3] ?? "")?.[1];
  assert.deepEqual(run.log, stoppedAt === undefined ? [tool.banner, `${tool.summary}${converted}`]
    : [tool.banner, ...tool.expected[stoppedAt].report]);
}
