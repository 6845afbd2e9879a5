// node web/bench.mjs PAGE TOOL FOLDER [RUNS]: the page PAGE, opened from disk in Chromium,
// against the console tool TOOL on the same folder of .TEXT files, FOLDER (bench/compare's
// folder of 3000 files, say), each pair of runs in turn; prints the median times and their
// ratio. The page is timed from the choice of the files to the end of its run, the zip made;
// the tool as a whole process, in a copy of FOLDER whose outputs each run replaces.
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { launch } from "./test/browsers.mjs";

const [pagePath, toolPath, folder, runsArg] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node web/bench.mjs PAGE TOOL FOLDER [RUNS]");
  process.exit(2);
}
const runs = Number(runsArg ?? 7);
const work = mkdtempSync(join(tmpdir(), "lptconv-page-bench-"));
const copy = join(work, "folder");
cpSync(folder, copy, { recursive: true, filter: (path) => !path.endsWith(".txt") });
const names = readdirSync(copy).filter((name) => /\.text$/i.test(name));
const paths = names.map((name) => join(copy, name));
const tool = resolve(toolPath);

function toolRun() {
  const start = process.hrtime.bigint();
  const run = spawnSync(tool, [], { cwd: copy, stdio: ["ignore", "ignore", "inherit"] });
  if (run.status !== 0) {
    throw new Error(`${tool} exited ${run.status}`);
  }
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const browser = await launch("chromium");
async function pageRun() {
  await browser.goto(pathToFileURL(resolve(pagePath)).href);
  await browser.run(`async () => {
    document.getElementById("files").addEventListener("change", () => {
      window.chosen = performance.now();
    }, { capture: true });
  }`);
  await browser.upload("#files", paths);
  return browser.run(`async () => {
    const result = document.getElementById("result");
    while (window.chosen === undefined || result.getAttribute("aria-busy") === "true" ||
      document.getElementById("download").hidden) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    return performance.now() - window.chosen;
  }`);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const page = [];
const console_ = [];
try {
  await pageRun();  // a first run of each, untimed: caches warm
  toolRun();
  for (let run = 0; run < runs; run += 1) {
    page.push(await pageRun());
    console_.push(toolRun());
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
const [p, t] = [median(page), median(console_)];
console.log(`${names.length} files, ${runs} runs of each, medians:`);
console.log(`| the page in Chromium ÷ the console tool | ${(p / t).toFixed(1)} ` +
  `(${Math.round(p)} ms vs ${Math.round(t)} ms) |`);
