// node web/test/run_test.mjs: the page's run (web/run.js), outside any page, over workers and a
// zip that the test plays: the order of the results, the bytes the run holds, a worker that
// stops answering, and a cancel.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("..", import.meta.url));
const startRun = new Function(
  `${["names.js", "run.js"].map((name) => readFileSync(`${web}/${name}`, "utf8")).join("\n")}
   return startRun;`,
)();

/// A worker as the run sees one, whose answers to each job or cancel `answer(message, worker)`
/// gives; it is ready at once, or once `ready` resolves.
class Played {
  constructor(answer, ready = Promise.resolve()) {
    this.answer = answer;
    this.received = [];
    this.terminated = false;
    ready.then(() => {
      this.ready = true;
      this.say({ kind: "ready", engine: "WebAssembly" });
    });
  }

  postMessage(message) {
    assert.ok(["port", "cancel"].includes(message.kind) || this.ready,
      `${message.kind} before the worker was ready`);
    if (message.kind === "handed") {
      this.handedAll = (this.handedAll ?? 0) + 1;
      return;
    }
    const messages = message.kind === "files" ? message.messages : [message];
    for (const one of messages.filter((m) => m.kind !== "port")) {
      this.received.push(one);
      this.answer(one, this);
    }
  }

  say(data) {
    if (!this.terminated) {
      this.onmessage({ data });
    }
  }

  terminate() {
    this.terminated = true;
  }
}

/// A zip as the run sees one: it lands each file as soon as `lands()` allows, and makes the zip
/// once it has them all.
function playedZip(lands = () => true) {
  const zip = new Played(() => {});
  let count = Infinity;
  let upTo = 0;
  zip.told = new Set();
  const madeIfWhole = () => {
    if (upTo >= count) {
      zip.say({ kind: "made", zip: "the zip" });
    }
  };
  zip.postMessage = (message) => {
    if (message.kind === "end") {
      count = message.count;
      madeIfWhole();
    }
  };
  zip.land = (job) => {
    zip.told.add(job);
    while (zip.told.has(upTo) && lands(upTo)) {
      upTo += 1;
      zip.say({ kind: "landed", upTo, bytes: 0 });
    }
    madeIfWhole();
  };
  return zip;
}

const inputsOf = (count, bytes = 2048) =>
  Array.from({ length: count }, (_, i) => ({
    name: `F${i}.TEXT`, entry: `F${i}.TEXT.txt`, file: new Blob([new Uint8Array(bytes)]),
    leftBefore: [],
  }));

/// Runs `inputs` to their end with `workers` and `zip`; gives what it told and how it ended.
function runOf(inputs, workers, zip, more = {}) {
  const told = [];
  let run;
  const ended = new Promise((resolve) => {
    run = startRun({
      inputs, way: "zip", workers: workers.length, time: 0,
      newWorker: () => workers.shift(), newZipper: () => zip,
      told: (job, result) => told.push([job, result]),
      ended: resolve,
      ...more,
    });
  });
  return { run, told, ended };
}

const result = (message, more = {}) =>
  ({ id: message.id, job: message.job, whole: true, made: 10, size: message.size, ...more });

// Files are read from a stream of each (Chromium), or from a slice of each (the other engines):
// the tests of the order of the jobs take each way.
const ways = [["streamed", { slices: false }], ["sliced", { slices: true }]];

for (const [way, reading] of ways) {
  test(`the results are told in the order of the inputs, whatever order they come in (${way})`,
    async () => {
    const zip = playedZip();
    const later = (fn) => setTimeout(fn, Math.random() * 20);
    const answer = (message, worker) => later(() => {
      worker.say({ kind: "converted", results: [result(message)] });
      zip.land(message.job);
    });
    const workers = [new Played(answer), new Played(answer)];
    const { told, ended } = runOf(inputsOf(60), [...workers], zip, reading);
    assert.deepEqual(await ended, { zip: "the zip" });
    assert.deepEqual(told.map(([job]) => job), [...Array(60).keys()]);
    // Each is told once that it has had every job, and gives its last results at once.
    assert.deepEqual(workers.map((worker) => worker.handedAll), [1, 1]);
  });

  test(`the files are read while the workers start, and handed out in order (${way})`,
    async () => {
    const zip = playedZip();
    const answer = (message, worker) => queueMicrotask(() => {
      worker.say({ kind: "converted", results: [result(message)] });
      zip.land(message.job);
    });
    let reads = 0;
    const inputs = inputsOf(30).map((input) => ({
      ...input, file: {
        stream: () => (reads += 1, input.file.stream()),
        slice: (...range) => (reads += 1, input.file.slice(...range)),
      } }));
    let start;
    const started = new Promise((resolve) => (start = resolve));
    const workers = [new Played(answer, started), new Played(answer, started)];
    const handed = workers.map((worker) => worker.received);
    const played = [...workers];
    const { told, ended } = runOf(inputs, workers, zip, reading);
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(reads >= 12, `${reads} files read before a worker was ready`);
    assert.deepEqual(handed.flat(), []);
    start();
    assert.deepEqual(await ended, { zip: "the zip" });
    assert.deepEqual(told.map(([job]) => job), [...Array(30).keys()]);
    assert.deepEqual(played.map((worker) => worker.handedAll), [1, 1]);
    for (const jobs of handed) {
      const order = jobs.map((m) => m.job);
      assert.deepEqual(order, order.slice().sort((a, b) => a - b), `handed ${order}`);
    }
  });

  // A worker does its jobs in the order handed, and the zip waits for them in theirs: a job
  // handed behind a later one that waits for the zip would never be done.
  test(`a large file's blocks reach its worker whole and in order, read several at once (${way})`,
    async () => {
    const zip = playedZip();
    const size = 4 * (8 << 20) + 100;
    const bytes = Uint8Array.from({ length: size }, (_, at) => (at * 7 + (at >> 20)) & 0xff);
    const blob = new Blob([bytes]);
    let reads = 0;
    let most = 0;
    // Each slice's read ends after a while of its own, the later ones often first.
    const file = {
      size,
      stream: () => blob.stream(),
      slice: (start, end) => ({
        arrayBuffer: async () => {
          reads += 1;
          most = Math.max(most, reads);
          await new Promise((resolve) => setTimeout(resolve, Math.random() * 30));
          reads -= 1;
          return blob.slice(start, end).arrayBuffer();
        },
      }),
    };
    const got = [];
    const answer = (message, worker) => {
      got.push(new Uint8Array(message.bytes));
      if (!message.last) {
        queueMicrotask(() => worker.say({ kind: "taken", job: 0 }));
      } else {
        queueMicrotask(() => {
          worker.say({ kind: "converted", results: [{ id: worker.first.id, job: 0, whole: true,
            made: 1 }] });
          zip.land(0);
        });
      }
      worker.first ??= message;
    };
    const inputs = [{ name: "BIG.TEXT", entry: "BIG.TEXT.txt", file, leftBefore: [] }];
    const { ended } = runOf(inputs, [new Played(answer)], zip, reading);
    assert.deepEqual(await ended, { zip: "the zip" });
    assert.equal(Buffer.compare(Buffer.concat(got), Buffer.from(bytes)), 0);
    assert.ok(most > 1, `at most ${most} read at once`);
  });

  test(`each worker is handed its jobs in their order, however long their reads take (${way})`,
    async () => {
    const zip = playedZip();
    const answer = (message, worker) => {
      if (message.kind === "zip" && message.last) {
        queueMicrotask(() => {
          worker.say({ kind: "converted", results: [result(message)] });
          zip.land(message.job);
        });
      }
    };
    const inputs = inputsOf(12);
    // The third file is read in two blocks, the others at once.
    inputs[2].file = new Blob([new Uint8Array((8 << 20) + 4096)]);
    const workers = [new Played(answer), new Played(answer)];
    const handed = workers.map((worker) => worker.received);
    // The large file's last block ends its job.
    workers.forEach((worker) => {
      const { answer: plain } = worker;
      worker.answer = (message, self) => {
        plain(message, self);
        if (message.kind === "block" && message.last) {
          queueMicrotask(() => {
            self.say({ kind: "converted",
              results: [{ id: self.first.id, job: 2, whole: true, made: 1 }] });
            zip.land(2);
          });
        } else if (message.kind === "zip" && !message.last) {
          self.first = message;
          self.say({ kind: "taken", job: 2 });
        }
      };
    });
    const { ended } = runOf(inputs, workers, zip, reading);
    assert.deepEqual(await ended, { zip: "the zip" });
    for (const jobs of handed) {
      const order = jobs.filter((m) => m.kind === "zip").map((m) => m.job);
      assert.deepEqual(order, order.slice().sort((a, b) => a - b), `handed ${order}`);
    }
  });
}

test("the run holds no more than its budget: the outputs count, not only the inputs",
  async () => {
    // Each output is 40 MiB, from 2 KiB: once the run knows of two, it hands out no more files
    // but those it was reading, until the zip takes some.
    let holding = true;
    const zip = playedZip(() => !holding);
    let handed = 0;
    let handedWhenKnown = null;
    const answer = (message, worker) => {
      handed += 1;
      queueMicrotask(() => {
        handedWhenKnown ??= handed;
        worker.say({ kind: "converted", results: [result(message, { made: 40 << 20 })] });
        zip.land(message.job);
      });
    };
    const { ended } = runOf(inputsOf(1000), [new Played(answer)], zip);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.ok(handed <= handedWhenKnown + 12 && handed < 1000,
      `${handed} files handed while the zip took none, ${handedWhenKnown} before an output was known`);
    holding = false;
    zip.land(0);
    assert.deepEqual(await ended, { zip: "the zip" });
    assert.equal(handed, 1000);
  });

test("a worker that stops answering stops the run", { timeout: 30000 }, async () => {
  const zip = playedZip();
  const silent = new Played(() => {});
  const begun = performance.now();
  const { ended } = runOf(inputsOf(3), [silent], zip, { silence: 300 });
  const how = await ended;
  assert.match(how.stopped, /stopped answering/);
  assert.ok(performance.now() - begun < 5000);
  assert.ok(silent.terminated && zip.terminated, "the run lets its workers go");
});

test("a cancel tells every file not yet told, in order, and lets the workers go",
  { timeout: 30000 }, async () => {
  const zip = playedZip();
  // The first file converts; the worker holds the rest until it is cancelled.
  const answer = (message, worker) => {
    if (message.kind === "cancel") {
      queueMicrotask(() => worker.say({ kind: "cancelled" }));
    } else if (message.job === 0) {
      queueMicrotask(() => worker.say({ kind: "converted", results: [result(message)] }));
    }
  };
  const worker = new Played(answer);
  const { run, told, ended } = runOf(inputsOf(5), [worker], zip);
  await new Promise((resolve) => setTimeout(resolve, 100));
  const begun = performance.now();
  run.cancel();
  assert.deepEqual(await ended, { cancelled: true });
  assert.ok(performance.now() - begun < 1000, "within a second");
  assert.deepEqual(told.map(([job, r]) => [job, r.cancelled === true]),
    [[0, false], [1, true], [2, true], [3, true], [4, true]]);
  assert.ok(worker.terminated && zip.terminated);
});
