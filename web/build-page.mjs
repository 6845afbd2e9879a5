// node build-page.mjs DECODER DECODER_SIMD DECODER_JS OUT: puts the page together into the
// one file OUT, from page.html and its parts here: the page's scripts, in one; the decoder's
// WebAssembly, without SIMD and with it (DECODER and DECODER_SIMD, inlined as base64 in the
// workers' source), and the same decoder as JavaScript (DECODER_JS, wasm2js's module, made a
// function that the workers call only where WebAssembly is off); and the zip's writer (zip.js)
// before the zip's worker, which calls it. The page's Content-Security-Policy allows its own
// inline script and style alone, by their SHA-256, and nothing from outside the file. The same
// inputs give the same bytes, whatever their line ends.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";

const [decoderPath, decoderSimdPath, decoderJsPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("usage: node build-page.mjs DECODER DECODER_SIMD DECODER_JS OUT");
  process.exit(2);
}
// The page's scripts, by job: they share one scope, in this order.
const PAGE_SCRIPTS = ["names.js", "run.js", "rows.js", "outputs.js", "page.js"];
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

// wasm2js's module ends in its exports, made from what its function asmFunc gives: the
// function alone stays, called as the workers need it.
function asFunction(module) {
  const exports = module.indexOf("\nvar retasmFunc = asmFunc(");
  if (exports < 0 || /^\s*(import|export)\b/m.test(module.slice(0, exports))) {
    throw new Error(`${decoderJsPath} is not a module of wasm2js that this build knows`);
  }
  return `function decoderInJavaScript() {\n${module.slice(0, exports)}\nreturn asmFunc({});\n}\n`;
}

const zipper = inlined("zipper.js", `${read("zip.js")}${read("zipper.js")}`);
const base64 = (path) => readFileSync(path).toString("base64");
const worker = inlined("worker.js", `const DECODER = "${base64(decoderPath)}";\n` +
  `const DECODER_SIMD = "${base64(decoderSimdPath)}";\n` +
  `${asFunction(read(decoderJsPath))}${read("worker.js")}`);
const script = inlined("the page's scripts",
  `(() => {\n"use strict";\n${PAGE_SCRIPTS.map(read).join("\n")}})();\n`);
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
