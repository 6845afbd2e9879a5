// node build-page.mjs DECODER ZIP OUT: puts the page together into the one file OUT, from
// page.html and its parts here, the decoder's WebAssembly (DECODER, inlined as base64 in the
// workers' source) and client-zip's script build (ZIP, its worker.js, which defines downloadZip,
// put after the source of the zip's worker, which calls it). The page's Content-Security-Policy
// allows its own inline script and style alone, by their SHA-256, and nothing from outside the
// file. The same inputs give the same bytes, whatever their line ends.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";

const [decoderPath, zipPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("usage: node build-page.mjs DECODER ZIP OUT");
  process.exit(2);
}
// The browser's HTML parser turns every CR LF of an inline script into LF before it hashes it:
// sources checked out with CR LF line ends are built as the browser will see them.
const read = (path) => readFileSync(path, "utf8").replace(/\r\n?/g, "\n");

// What goes between <script> and </script> must not end the element early.
function inlined(name, text) {
  if (/<\/script|<!--/i.test(text)) {
    throw new Error(`${name} holds </script or <!--, which would end its element`);
  }
  return text;
}

const zipper = inlined("zipper.js", `${read("zipper.js")}${read(zipPath)}\n`);
const decoder = readFileSync(decoderPath).toString("base64");
const worker = inlined("worker.js", `const DECODER = "${decoder}";\n${read("worker.js")}`);
const script = inlined("page.js", read("page.js"));
const style = read("page.css");
const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
const policy = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  "worker-src blob:",
  // The zip's blob: URL, which the tests read back; a blob: URL is of this page alone.
  "connect-src blob:",
  "form-action 'none'",
  "base-uri 'none'",
].join("; ");

const parts = { POLICY: policy, STYLE: style, WORKER: worker, ZIPPER: zipper, SCRIPT: script };
const page = read("page.html").replace(/@([A-Z]+)@/g, (_, name) => {
  const part = parts[name];
  delete parts[name];
  if (part === undefined) {
    throw new Error(`page.html names @${name}@ twice`);
  }
  return part;
});
if (Object.keys(parts).length > 0) {
  throw new Error(`page.html lacks @${Object.keys(parts).join("@, @")}@`);
}
writeFileSync(outPath, page);
