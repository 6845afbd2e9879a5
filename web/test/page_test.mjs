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
      expected[name] = { message: /EInOutError: (.*)/.exec(run.stderr)[1] };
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

// Waits for the run that `start` begins, and gives the page's log, its lines, and the zip.
async function pageRun(start) {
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
    if (!link.hidden) {
      const blob = await (await fetch(link.href)).blob();
      zip = await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.split(",")[1]);
        reader.readAsDataURL(blob);
      });
    }
    // A row is the file's name, a line break, and what became of it.
    const rows = [...document.querySelectorAll("#files-list li")].map((item) => {
      const [name, what] = item.textContent.split(/\\n(.*)/s);
      return { name, kind: item.className, what };
    });
    return { log: document.getElementById("log").textContent.split("\\n").slice(0, -1), zip,
      link: link.hidden ? null : link.textContent, rows };
  }`);
}

// The rows of a run by the name they show.
const rowsOf = (run) => Object.fromEntries(run.rows.map((r) => [r.name, r]));

// CRC-32, as a zip entry records it.
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) {
      crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
    }
  }
  return ~crc >>> 0;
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
  const run = await pageRun(() => browser.upload("#files", names.map((n) => join(inputs, n))));
  const converted = texts.filter((name) => tool.expected[name].output);
  const failed = texts.filter((name) => tool.expected[name].message);
  assert.ok(failed.length >= 3 && converted.length >= 25, "the cases are in place");

  assert.equal(run.log[0], tool.banner);
  assert.equal(run.log.length, 3, run.log.join("\n"));
  assert.equal(run.log.at(-2), `${tool.summary}${converted.length}`);
  assert.equal(run.log.at(-1), `${failed.length} files not converted`);
  // One row a file, in the order given, each saying what became of it.
  assert.deepEqual(run.rows.map((r) => r.name).sort(), names);
  const rows = rowsOf(run);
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
  for (const name of converted) {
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
  assert.deepEqual({ ...other, rows: other.rows.map((r) => r.kind) }, {
    log: [tool.banner, `${tool.summary}0`],
    zip: null,
    link: null,
    rows: ["left", "left"],
  });
  const none = await pageRun(() =>
    browser.run(`async () => {
      const input = document.getElementById("files");
      input.value = "";
      input.dispatchEvent(new Event("change"));
    }`));
  assert.deepEqual(none, { log: [tool.banner, `${tool.summary}0`], zip: null, link: null,
    rows: [] });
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
  }`, encoded);
}

// A drop as a script can make one: files, not the folders a user may drop too.
test(`${engine}: files dropped on the page`, async () => {
  const dropped = ["QUEUES.TEXT", "Ünïcødé Σ 名前.TEXT", "Notes.txt"];
  const run = await pageRun(() =>
    dropFiles(dropped.map((name) => [name, readFileSync(join(inputs, name))])));
  assert.equal(run.log.at(-1), `${tool.summary}2`);
  const entries = unzipSync(Buffer.from(run.zip, "base64"));
  assert.deepEqual(Object.keys(entries).sort(), dropped.slice(0, 2).map((n) => `${n}.txt`).sort());
  for (const name of dropped.slice(0, 2)) {
    assert.ok(Buffer.from(entries[`${name}.txt`]).equals(tool.expected[name].output), name);
  }
});

test(`${engine}: a choice during a run is refused where it was made, and left out`, async () => {
  await browser.goto(pageUrl);
  const queues = readFileSync(join(inputs, "QUEUES.TEXT"));
  const first = await pageRun(() => dropFiles([["First.TEXT", queues]], [["Second.TEXT", queues]]));
  assert.deepEqual(first.rows.map((r) => r.name), ["First.TEXT"]);
  assert.deepEqual(Object.keys(unzipSync(Buffer.from(first.zip, "base64"))), ["First.TEXT.txt"]);
  const refused = async () => browser.run(`async () => {
    const note = document.getElementById("refused");
    return note.hidden ? null : note.textContent;
  }`);
  assert.match(await refused(), /Still converting/);
  const next = await pageRun(() => dropFiles([["Third.TEXT", queues]]));
  assert.deepEqual(next.rows.map((r) => r.name), ["Third.TEXT"]);
  assert.equal(await refused(), null, "the next run clears the refusal");
});

// The second file, 128 MiB that the page makes, is long enough to be seen under way.
test(`${engine}: the status names the file that the next row waits for`, async () => {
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
    while (document.getElementById("result").getAttribute("aria-busy") === "true") {
      if (Date.now() > deadline) throw new Error("the run did not end");
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }`, queues);
  const statuses = await browser.run("async () => window.statuses");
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

test(`${engine}: names are data, as made on Unix, and twins are said`, async () => {
  await browser.goto(pageUrl);
  const queues = readFileSync(join(inputs, "QUEUES.TEXT"));
  const forged = "Forged\nConvert finished, number of files converted 40.TEXT";
  const given = [forged, "a\\b.TEXT", "CASE.TEXT", "case.TEXT", "\u00c4.TEXT", "A\u0308.TEXT"];
  const run = await pageRun(() => dropFiles(given.map((name) => [name, queues])));
  assert.deepEqual(run.log, [tool.banner, `${tool.summary}6`]);
  assert.equal(run.rows[0].name, "Forged?Convert finished, number of files converted 40.TEXT");
  const rows = rowsOf(run);
  assert.equal(rows["a\\b.TEXT"].kind, "converted");
  for (const name of given.slice(2)) {
    assert.equal(rows[name].kind, "clash", name);
    assert.match(rows[name].what, /differ only in letter case or Unicode form/);
  }
  const entries = zipNames(Buffer.from(run.zip, "base64"));
  assert.deepEqual(entries.map((e) => e.name).sort(), given.map((n) => `${n}.txt`).sort());
  for (const { name, madeBy, attrs } of entries) {
    assert.deepEqual([madeBy, attrs >>> 16], [3, 0o100644], `${name}: made on Unix, a file`);
  }
});

test(`${engine}: without WebAssembly the page says so, and is ready again`,
  { skip: engine === "webkit" && "WebKitGTK has no switch for WebAssembly" }, async () => {
    const off = await launch(engine, { wasm: false });
    try {
      await off.goto(pageUrl);
      for (const attempt of [1, 2]) {
        await off.upload("#files", [join(inputs, "QUEUES.TEXT")]);
        const said = await off.run(`async () => {
          const deadline = Date.now() + 120000;  // a hang guard
          const busy = () => document.getElementById("result").getAttribute("aria-busy") === "true";
          while (busy() || !document.querySelector("#files-list li")) {
            if (Date.now() > deadline) return "the page said nothing";
            await new Promise((resolve) => setTimeout(resolve, 20));
          }
          return document.querySelector("#files-list li").textContent;
        }`);
        assert.match(said, /^The run stopped\n.*WebAssembly/, `attempt ${attempt}: ${said}`);
      }
    } finally {
      await off.close();
    }
  });

test(`${engine}: the page fits a phone's width`, async () => {
  await browser.goto(pageUrl);
  const long = "A_LONG_NAME_WITHOUT_ANY_PLACE_TO_BREAK_IT_AT_ALL_0123456789.TEXT";
  try {
    for (const width of [320, 390]) {
      await browser.resize(width, 800);
      await pageRun(() => dropFiles([[long, readFileSync(join(inputs, "QUEUES.TEXT"))]]));
      const { scroll, inner } = await browser.run(`async () => ({
        scroll: document.documentElement.scrollWidth, inner: window.innerWidth })`);
      assert.ok(scroll <= inner, `at ${width} px the page is ${scroll} px wide, in ${inner}`);
    }
  } finally {
    await browser.resize(1280, 900);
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
      await browser.resize(width, 900);
      await browser.goto(pageUrl);
      await pageRun(() => dropFiles(given.map((name) => [name, readFileSync(join(inputs, name))])));
      const violations = await browser.run(`async () => {
        ${axe}
        const { violations } = await axe.run(document);
        return violations.map((v) => \`\${v.id}: \${v.nodes.map((n) => n.target).join(", ")}\`);
      }`);
      assert.deepEqual(violations, [], `at ${width} px`);
    }
  } finally {
    await browser.resize(1280, 900);
  }
});

// A checkout with CR LF line ends (Git for Windows') must give the page that the browser, which
// reads every CR LF of an inline script as LF, takes for its own.
const decoderPath = join(dirname(resolve(pagePath)), "lptconv_decoder.wasm");
test(`${engine}: a page built from CR LF sources is the same page`,
  { skip: (engine !== "chromium" || !existsSync(decoderPath)) && "once, where the build is" },
  () => {
    const web = fileURLToPath(new URL("..", import.meta.url));
    const copy = join(work, "crlf");
    mkdirSync(copy);
    const sources = ["page.html", "page.css", "page.js", "worker.js", "zipper.js", "build-page.mjs"];
    for (const name of sources) {
      writeFileSync(join(copy, name), readFileSync(join(web, name), "utf8").replace(/\n/g, "\r\n"));
    }
    const zip = join(web, "node_modules", "client-zip", "worker.js");
    execFileSync(process.execPath, ["build-page.mjs", decoderPath, zip, join(copy, "out.html")],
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
  const outside = requests.filter((url) => url !== pageUrl && !/^(blob|data):/.test(url));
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
  assert.ok(run.log.includes(`${tool.summary}${converted}`), run.log.join("\n"));
}
