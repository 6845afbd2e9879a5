// node web/bench.mjs [--engines E,E] [--runs N] [--workers N,N] [--memory] [--without-wasm]
//   [--deflate] PAGE TOOL FOLDER...
// node web/bench.mjs --crc [--engines E,E] [--runs N] [--without-wasm] PAGE
// times the page PAGE, opened from disk, against its floor and against the console tool TOOL,
// on each FOLDER of .TEXT files (bench/compare --lay-out makes them and names them). The floor
// is a blank page of the same engine that only reads the same files, whole, 12 at a time.
// The page is timed from the choice of the files to the end of its run, the zip made and its
// rows laid out; the tool as a whole process, in a copy of FOLDER whose outputs each run
// replaces. The three go in turn, run after run; it prints the medians and the medians of each
// run's ratios as Markdown.
// --engines: of chromium, firefox and webkit (webkit under xvfb-run); --workers: the page's
// workers, one line each; --memory: how far the proportional set size of the processes of a
// browser of its own grows during one page run, from /proc (Linux), beside the zip it makes and
// the bound of 1.15 times the zip and 192 MiB; --without-wasm: each engine also without
// WebAssembly, where it has a switch for it, the page decoding with its JavaScript; --deflate:
// what the browser's own deflate-raw (CompressionStream) takes over the same bytes, after the
// floor's reads, ÷ those reads. --crc: the workers' CRC-32 alone, in the page's own worker, in
// GB/s, beside the decoder's own rate over the same Lisa text.
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { pathToFileURL } from "node:url";
import { launch } from "./test/browsers.mjs";

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    engines: { type: "string", default: "chromium" },
    runs: { type: "string", default: "5" },
    workers: { type: "string", default: "" },
    memory: { type: "boolean", default: false },
    "without-wasm": { type: "boolean", default: false },
    deflate: { type: "boolean", default: false },
    crc: { type: "boolean", default: false },
  },
});
const [pagePath, toolPath, ...folders] = positionals;
if (options.crc ? positionals.length !== 1 : folders.length === 0) {
  console.error("usage: node web/bench.mjs [--engines E,E] [--runs N] [--workers N,N] " +
    "[--memory] [--without-wasm] [--deflate] PAGE TOOL FOLDER...\n" +
    "       node web/bench.mjs --crc [--engines E,E] [--runs N] [--without-wasm] PAGE");
  process.exit(2);
}
const runs = Number(options.runs);
const workerCounts = options.workers === "" ? [null] : options.workers.split(",").map(Number);
const tool = options.crc ? null : resolve(toolPath);
const work = mkdtempSync(join(tmpdir(), "lptconv-page-bench-"));

// The floor: the files read whole, twelve at a time, as the page reads them, and nothing else.
const floorPath = join(work, "floor.html");
writeFileSync(floorPath, `<!DOCTYPE html><meta charset="utf-8"><title>floor</title>
<input id="files" type="file" multiple>
<script>
document.getElementById("files").addEventListener("change", async (event) => {
  const start = performance.now();
  const files = [...event.target.files];
  let next = 0;
  const read = [];
  const reader = async () => {
    while (next < files.length) {
      const bytes = await files[next++].arrayBuffer();
      if (window.deflate) {
        read.push(bytes);
      }
    }
  };
  await Promise.all(Array.from({ length: 12 }, reader));
  const end = performance.now();
  for (const bytes of read) {
    const deflated = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate-raw"));
    await new Response(deflated).arrayBuffer();
  }
  window.deflated = performance.now() - end;
  window.took = end - start;
});
</script>`);

function toolRun(copy) {
  const start = process.hrtime.bigint();
  const run = spawnSync(tool, [], { cwd: copy, stdio: ["ignore", "ignore", "inherit"] });
  if (run.status !== 0) {
    throw new Error(`${tool} exited ${run.status}`);
  }
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The proportional set size of a process and its descendants, in bytes.
function pss(root) {
  const children = new Map();
  for (const name of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(/^\d+ \(.*\) \S+ (\d+)/s.exec(stat)[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
    } catch {
      // gone since it was listed
    }
  }
  let total = 0;
  for (const queue = [root]; queue.length > 0; ) {
    const pid = queue.pop();
    queue.push(...(children.get(pid) ?? []));
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) * 1024;
    } catch {
      // gone, or a thread's
    }
  }
  return total;
}

async function pageRun(browser, paths, workers, memory = false) {
  const hash = workers === null ? "" : `#workers=${workers}`;
  await browser.goto(pathToFileURL(resolve(pagePath)).href + hash);
  await browser.run(`async () => {
    document.getElementById("files").addEventListener("change", () => {
      window.chosen = performance.now();
    }, { capture: true });
  }`);
  const before = memory ? pss(browser.pid) : 0;
  let peak = before;
  const sample = () => (peak = Math.max(peak, pss(browser.pid)));
  const sampler = memory ? setInterval(sample, 100) : null;
  await browser.upload("#files", paths);
  const took = await browser.run(`async () => {
    const result = document.getElementById("result");
    const deadline = Date.now() + 1800000;  // a hang guard
    while (window.chosen === undefined || result.getAttribute("aria-busy") === "true") {
      if (Date.now() > deadline) throw new Error("the run did not end");
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    if (document.getElementById("download").hidden) {
      throw new Error("no zip: " + document.getElementById("counts").textContent);
    }
    document.body.getBoundingClientRect();  // its rows laid out, as they are shown
    return performance.now() - window.chosen;
  }`);
  if (!memory) {
    return { took };
  }
  clearInterval(sampler);
  sample();
  const zip = await browser.run(`async () =>
    Number(document.getElementById("download").dataset.bytes)`);
  return { took, growth: peak - before, zip };
}

async function floorRun(browser, paths) {
  await browser.goto(pathToFileURL(floorPath).href);
  await browser.run(`async () => { window.deflate = ${options.deflate}; }`);
  await browser.upload("#files", paths);
  return browser.run(`async () => {
    while (window.took === undefined) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return { took: window.took, deflated: window.deflated };
  }`);
}

// Run in the page's worker, after its own source: the CRC-32 of a block of Lisa text, and the
// decoding of the same block (the CRC-32 of its output in it), in turn, each for at least 50 ms
// a time; the rates of each, in a message.
const CRC_TIMING = `;{
  const size = decoder.blockSize();
  const input = new Uint8Array(decoder.memory.buffer, decoder.input(), size);
  const line = [0x10, 0x24, ...new TextEncoder().encode("WRITELN(OUTPUT, 'TOTAL ', SUM:8:2);"), 13];
  input.set(Uint8Array.from({ length: size }, (_, i) => line[i % line.length]));
  const rate = (work) => {
    const start = performance.now();
    let bytes = 0;
    while (performance.now() - start < 50) {
      for (let i = 0; i < 64; i += 1) {
        work();
      }
      bytes += 64 * size;
    }
    return bytes / (performance.now() - start) / 1e6;  // GB/s
  };
  decoder.begin();
  decoder.feed(size);
  while (decoder.step() > 0);  // past the header
  const crcs = [];
  const decodings = [];
  for (let run = 0; run < ${Number(options.runs)}; run += 1) {
    crcs.push(rate(() => decoder.crcOfInput(size)));
    decodings.push(rate(() => {
      decoder.feed(size);
      while (decoder.step() > 0);
    }));
  }
  postMessage({ kind: "crc timing", crcs, decodings, engine: decoder.engine });
}`;

async function crcRun(browser) {
  await browser.goto(pathToFileURL(resolve(pagePath)).href);
  return browser.run(`async () => {
    const source = document.getElementById("worker-source").textContent +
      ${JSON.stringify(CRC_TIMING)};
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
    return new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => {
        if (data.kind === "broken") {
          reject(new Error(data.error));
        } else if (data.kind === "crc timing") {
          worker.terminate();
          resolve(data);
        }
      };
      worker.onerror = (event) => reject(new Error(event.message));
    });
  }`);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value).toLocaleString("en")} ms`;

const ways = options["without-wasm"] ? [true, false] : [true];
// Each engine, with WebAssembly and without it where it has a switch for it (WebKitGTK has none).
const enginesAndWays = options.engines.split(",")
  .flatMap((engine) => ways.map((wasm) => [engine, wasm]))
  .filter(([engine, wasm]) => wasm || engine !== "webkit");

// The CPUs this process may run on, as taskset limits them.
console.log(`${availableParallelism()} CPUs; ${runs} runs of each, in turn; medians`);
if (options.crc) {
  console.log("| engine | decoder | CRC-32 | decoding, its CRC-32 in it | CRC-32 ÷ decoding |");
  console.log("|---|---|---|---|---|");
  for (const [engine, wasm] of enginesAndWays) {
    const browser = await launch(engine, { wasm });
    try {
      const { crcs, decodings, engine: decoder } = await crcRun(browser);
      const ratio = median(crcs.map((crc, at) => crc / decodings[at])).toFixed(2);
      const rate = (values) => `${median(values).toFixed(2)} GB/s`;
      console.log(`| ${engine} | ${decoder} | ${rate(crcs)} | ` +
        `${rate(decodings)} | ${ratio} |`);
    } finally {
      await browser.close();
    }
  }
  rmSync(work, { recursive: true, force: true });
  process.exit(0);
}
console.log("| engine | decoder | input | workers | page | floor | tool | page ÷ floor | " +
  "page ÷ tool |" + (options.memory ? " growth | zip | growth ÷ (1.15 zip + 192 MiB) |" : "") +
  (options.deflate ? " deflate-raw ÷ floor |" : ""));
console.log(`|---|---|---|---|---|---|---|---|---|${options.memory ? "---|---|---|" : ""}` +
  (options.deflate ? "---|" : ""));
const MIB = 2 ** 20;
try {
  for (const [engine, wasm] of enginesAndWays) {
    const browser = await launch(engine, { wasm });
    const decoder = wasm ? "WebAssembly" : "JavaScript";
    try {
      for (const folder of folders) {
        const copy = join(work, basename(folder));
        cpSync(folder, copy, { recursive: true, filter: (path) => !path.endsWith(".txt") });
        const paths = readdirSync(copy).filter((n) => /\.text$/i.test(n)).map((n) => join(copy, n));
        const count = paths.length;
        const input = `${count.toLocaleString("en")} ${count === 1 ? "file" : "files"}`;
        for (const workers of workerCounts) {
          const page = [];
          const floor = [];
          const deflated = [];
          const tools = [];
          let growth = 0;
          let zip = 0;
          await pageRun(browser, paths, workers);  // a first run of each, untimed: caches warm
          await floorRun(browser, paths);
          toolRun(copy);
          for (let run = 0; run < runs; run += 1) {
            const measured = await pageRun(browser, paths, workers);
            page.push(measured.took);
            const read = await floorRun(browser, paths);
            floor.push(read.took);
            deflated.push(read.deflated);
            tools.push(toolRun(copy));
          }
          if (options.memory) {
            // In a browser of its own, which holds nothing of the runs before.
            const fresh = await launch(engine, { wasm });
            try {
              ({ growth, zip } = await pageRun(fresh, paths, workers, true));
            } finally {
              await fresh.close();
            }
          }
          const ratio = (other, of = page) => median(of.map((p, at) => p / other[at])).toFixed(2);
          const memory = ` ${(growth / MIB).toFixed(0)} MiB | ${(zip / MIB).toFixed(0)} MiB | ` +
            `${(growth / (1.15 * zip + 192 * MIB)).toFixed(2)} |`;
          console.log(`| ${engine} | ${decoder} | ${input} | ${workers ?? "default"} | ` +
            `${ms(median(page))} | ${ms(median(floor))} | ${ms(median(tools))} | ` +
            `${ratio(floor)} | ${ratio(tools)} |${options.memory ? memory : ""}` +
            (options.deflate ? ` ${ratio(floor, deflated)} |` : ""));
        }
        rmSync(copy, { recursive: true, force: true });
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
