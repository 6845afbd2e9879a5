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

// The cases of the page's own: what its block edges, its name rules and its plain-text flag
// meet. Each is a file of the layout but where said.
function ownCases() {
  const header = Buffer.alloc(HEADER);
  const lines = Buffer.from("\x10\x24BEGIN\r\x10\x26WRITELN('x')\rEND.\r".repeat(5000), "latin1");
  const dleAtEdge = Buffer.alloc(BLOCK, "a");
  dleAtEdge[BLOCK - 1] = 0x10;
  return {
    // A DLE as the last byte of one block, its count byte the first of the next.
    "AcrossBlocks.TEXT": Buffer.concat([dleAtEdge, Buffer.from([0x30]), lines]),
    "FinalDleAtBlockEdge.TEXT": dleAtEdge,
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
    return { log: document.getElementById("log").textContent.split("\\n").slice(0, -1), zip,
      link: link.hidden ? null : link.textContent };
  }`);
}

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
    found.push({ name, crc: zip.readUInt32LE(at + 16), utf8: (flags & 0x800) !== 0 });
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
  assert.ok(run.log.includes("2 files left out: no name ending in .TEXT"), run.log.join("\n"));
  assert.deepEqual(
    run.log.filter((line) => line.endsWith("; no output")).sort(),
    failed.map((name) => `${name}: ${tool.expected[name].message}; no output`).sort(),
  );
  // The byte table's header page holds no NUL, so that its own bytes would show in an output.
  const plain = texts.filter((name) => !readFileSync(join(inputs, name)).subarray(0, HEADER).includes(0));
  assert.ok(plain.includes("Plain.TEXT") && !plain.includes("QUEUES.TEXT"));
  const flagged = run.log.filter((line) => line.includes(": plain text, probably not"));
  assert.deepEqual(flagged.map((line) => line.split(":")[0]).sort(), plain);
  assert.equal(run.log.at(-2), `${tool.summary}${converted.length}`);
  assert.equal(run.log.at(-1), `${failed.length} files not converted`);

  const zip = Buffer.from(run.zip, "base64");
  const entries = unzipSync(zip);
  assert.deepEqual(Object.keys(entries).sort(), converted.map((name) => `${name}.txt`).sort());
  for (const name of converted) {
    assert.ok(Buffer.from(entries[`${name}.txt`]).equals(tool.expected[name].output), name);
  }
  for (const { name, crc, utf8 } of zipNames(zip)) {
    assert.equal(utf8, /[^\x20-\x7e]/.test(name), `the UTF-8 flag of ${name}`);
    assert.equal(crc, crc32(entries[name]), `the CRC-32 of ${name}`);
  }
  assert.match(run.link, new RegExp(`\\(${converted.length} files\\)`));
});

test(`${engine}: nothing to convert gives the summary and no zip`, async () => {
  const other = await pageRun(() =>
    browser.upload("#files", [join(inputs, "Notes.txt"), join(inputs, "TEXT")]));
  assert.deepEqual(other, {
    log: [tool.banner, "2 files left out: no name ending in .TEXT", `${tool.summary}0`],
    zip: null,
    link: null,
  });
  const none = await pageRun(() =>
    browser.run(`async () => {
      const input = document.getElementById("files");
      input.value = "";
      input.dispatchEvent(new Event("change"));
    }`));
  assert.deepEqual(none, { log: [tool.banner, `${tool.summary}0`], zip: null, link: null });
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

// A drop as a script can make one: files, not the folders a user may drop too.
test(`${engine}: files dropped on the page`, async () => {
  const dropped = ["QUEUES.TEXT", "Ünïcødé Σ 名前.TEXT", "Notes.txt"];
  const files = dropped.map((name) => [name, readFileSync(join(inputs, name)).toString("base64")]);
  const run = await pageRun(() =>
    browser.run(`async (files) => {
      const transfer = new DataTransfer();
      for (const [name, base64] of files) {
        transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
      }
      const drop = document.getElementById("drop");
      drop.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true,
        cancelable: true }));
    }`, files));
  assert.equal(run.log.at(-1), `${tool.summary}2`);
  const entries = unzipSync(Buffer.from(run.zip, "base64"));
  assert.deepEqual(Object.keys(entries).sort(), dropped.slice(0, 2).map((n) => `${n}.txt`).sort());
  for (const name of dropped.slice(0, 2)) {
    assert.ok(Buffer.from(entries[`${name}.txt`]).equals(tool.expected[name].output), name);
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
    for (const name of ["page.html", "page.css", "page.js", "worker.js", "build-page.mjs"]) {
      writeFileSync(join(copy, name), readFileSync(join(web, name), "utf8").replace(/\n/g, "\r\n"));
    }
    const fflate = join(web, "node_modules", "fflate", "umd", "index.js");
    execFileSync(process.execPath, ["build-page.mjs", decoderPath, fflate, join(copy, "out.html")],
      { cwd: copy });
    assert.ok(readFileSync(join(copy, "out.html")).equals(readFileSync(pagePath)));
  });

test(`${engine}: the keyboard reaches every control, each with a name to read`, async () => {
  await browser.goto(pageUrl);
  await pageRun(() => browser.upload("#files", [join(inputs, "QUEUES.TEXT")]));
  const focused = async () => browser.run("async () => document.activeElement.id");
  assert.equal(await focused(), "download", "a run's end takes the focus to its download");
  await browser.run("async () => document.activeElement.blur()");
  const reached = [];
  for (let presses = 0; presses < 8; presses += 1) {
    await browser.tab();
    reached.push(await focused());
  }
  for (const id of ["files", "folder", "download", "log"]) {
    assert.ok(reached.includes(id), `Tab reaches #${id}: ${reached}`);
  }
  const unnamed = await browser.run(`async () =>
    [...document.querySelectorAll("input, button, progress, [role=log]")]
      .filter((e) => !(e.labels?.length || e.getAttribute("aria-label") ||
        e.getAttribute("aria-labelledby") || e.textContent.trim()))
      .map((e) => e.id)`);
  assert.deepEqual(unnamed, []);
});

test(`${engine}: no request leaves the page`, async () => {
  const requests = await browser.requests();
  const outside = requests.filter((url) => url !== pageUrl && !url.startsWith("blob:"));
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
