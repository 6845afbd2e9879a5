// The run: the page's workers and its zip, what each file is handed and in what order, how much
// the run holds at once, and its end, or its stop, when the user cancels it, a worker fails or
// one stops answering. It touches no part of the page: it is given the inputs and says what
// became of them, so that its tests need no page.

// Files read at once: a browser answers many reads as fast as one.
const READS = 12;
// A file goes to its worker in blocks of this size, or whole if it is smaller; no more than
// four blocks wait there. A browser streams a file about as fast as it reads it whole. With
// two waiting, Chromium's worker waited for its reads: a large file took a quarter longer.
const BLOCK = 8 << 20;
const BLOCKS_AHEAD = 4;
// A large file's end is read first, this much at a time, back to its last byte that is no
// DLE: whether it converts is known before its output begins.
const TAIL = 65536;
// What the run holds of files begun and not yet in the zip, their input and output bytes: the
// files in flight, at least one, and at most this many bytes, or this many files. Each worker
// holds at most 48 MiB of output that the zip has not taken (web/worker.js).
const FLIGHT_BYTES = 64 << 20;
const FLIGHT_FILES = 256;
// Small files go to a worker a few at a time, as their reads end: a message for each costs
// the page's thread, which reads the files.
const HANDED_AT_ONCE = 16;
const HANDED_WAIT = 2;  // ms
// A worker, or the zip, that says nothing for this long has ended (a browser may end one when
// memory runs short): the run stops. They speak every second; a loaded 2-core machine or a
// phone may keep one from it for seconds, never for this long.
const SILENCE = 30000;  // ms
// How long a cancelled run waits for its workers to let go of their outputs.
const CANCEL_WAIT = 800;  // ms
const HEADER = 1024;
const DLE = 0x10;

/// The DLEs that `bytes` ends in, down to the file's offset `floor` (`bytes` starting at the
/// file's offset `at`).
function trailingDles(bytes, at, floor) {
  let count = 0;
  while (count < bytes.length - Math.max(floor - at, 0) &&
         bytes[bytes.length - 1 - count] === DLE) {
    count += 1;
  }
  return count;
}

/// The DLEs that the body of `file`, of `size` bytes, ends in, read from its end back.
async function trailingDlesOf(file, size) {
  let count = 0;
  for (let end = size; end > HEADER; ) {
    const start = Math.max(end - TAIL, HEADER);
    const bytes = new Uint8Array(await file.slice(start, end).arrayBuffer());
    const dles = trailingDles(bytes, start, HEADER);
    count += dles;
    if (dles < bytes.length) {
      break;
    }
    end = start;
  }
  return count;
}

// The chunks of a stream as one ArrayBuffer of `size` bytes, copied only where they are more
// than one or a part of their buffer.
function joined(chunks, size) {
  if (chunks.length === 1 && chunks[0].byteOffset === 0 &&
      chunks[0].byteLength === chunks[0].buffer.byteLength) {
    return chunks[0].buffer;
  }
  const bytes = new Uint8Array(size);
  chunks.reduce((at, chunk) => (bytes.set(chunk, at), at + chunk.length), 0);
  return bytes.buffer;
}

/// Starts a run of the way "zip" or "beside" over `inputs`, each { name, entry, file } for the
/// zip (`entry` its output's name there), or { name, input, folder } beside. Of `options`:
/// `workers`, how many; `newWorker()` and `newZipper()`, a Worker of web/worker.js and of
/// web/zipper.js; `time`, the zip entries' time; `silence`, the ms after which a worker or the
/// zip that says nothing is taken as ended; `told(job, result)`, each input's result, in their
/// order; `ended({ zip, stopped, cancelled })`, once, at the end; `engine(name)`, what the
/// workers decode with; `moved()`, as a large file is decoded; `slices`, whether a file's first
/// block is read from a slice of it. It gives `cancel()`, and `progress()`: the inputs done, and
/// how far into the next one the run has come, from 0 to 1.
let runs = 0;
function startRun(options) {
  const { inputs, way } = options;
  const silence = options.silence ?? SILENCE;
  runs += 1;
  const id = runs;  // on each job, so that a result of another run is known
  const results = new Map();  // job → a result that came before those of earlier jobs
  const feeds = new Map();  // job → a large file's feed, told when its blocks are taken
  let next = 0;
  let done = 0;
  let reads = 0;
  let flightBytes = 0;
  let flightFiles = 0;
  let landedUpTo = 0;
  // The next job to hand out. Jobs go to the workers in their order, however their reads end:
  // a worker does its jobs in the order handed, and the zip takes them in theirs, so that the
  // job it waits for is never held up behind a later one that waits for the zip.
  let turn = 0;
  const turns = new Map();  // job → what goes on once it is that job's turn
  const unready = [];  // what waits to be handed out until a worker is ready, in job order
  let over = false;
  let allHanded = false;
  let finishing = false;
  let cancelling = null;

  const heard = new Map();  // each worker and the zip, and when it last said something
  const listen = (worker, handle) => {
    heard.set(worker, performance.now());
    worker.onmessage = ({ data }) => {
      heard.set(worker, performance.now());
      try {
        if (!over) {
          handle(data);
        }
      } catch (error) {
        stop(error);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      stop(new Error(event.message || "a worker of the page failed"));
    };
    worker.onmessageerror = () => stop(new Error("a worker of the page sent what cannot be read"));
  };

  // Where the page's own thread is held up (a long layout), messages wait too: a wait that
  // long is no worker's silence.
  let lastLook = performance.now();
  const watch = setInterval(() => {
    const now = performance.now();
    if (now - lastLook > 3000) {
      heard.forEach((_, worker) => heard.set(worker, now));
    }
    lastLook = now;
    for (const [worker, at] of heard) {
      if (now - at > silence) {
        stop(new Error(`${worker === zipper ? "the zip" : "a worker"} of the page stopped ` +
          "answering: the browser may have ended it, as it does when memory runs short"));
        return;
      }
    }
  }, 1000);

  const workers = [];
  const workerCount = inputs.length === 0 ? 0 : options.workers;
  for (let i = 0; i < workerCount; i += 1) {
    const worker = options.newWorker();
    worker.jobs = -1;  // jobs handed to it and not done, once it is ready
    listen(worker, (data) => fromWorker(worker, data));
    workers.push(worker);
  }
  const zipper = way === "zip" && inputs.length > 0 ? startZipper() : null;
  // Once the caller has the run.
  Promise.resolve().then(finishIfDone);
  Promise.resolve().then(pump);

  function fromWorker(worker, data) {
    switch (data.kind) {
      case "ready":
        worker.jobs = 0;
        options.engine?.(data.engine);
        unready.splice(0).forEach((go) => go());
        if (allHanded) {
          tellHandedAll(worker);
        }
        pump();
        break;
      case "broken":
        stop(new Error(`the converter cannot start in this browser (${data.error})`));
        break;
      case "taken":
        feeds.get(data.job)?.taken();
        break;
      case "progress": {
        const input = inputs[data.job];
        input.read = data.read;
        grew(input, data.made);
        options.moved?.();
        break;
      }
      case "converted":
        for (const result of data.results) {
          worker.jobs -= 1;
          feeds.get(result.job)?.stop();
          took(result);
        }
        break;
      case "cancelled":
        worker.cancelled = true;
        if (workers.every((w) => w.cancelled)) {
          cancelling?.();
        }
        break;
      default:
        break;  // "alive"
    }
  }

  // An input's output has grown to `made` bytes, which the run holds until they are in the zip.
  function grew(input, made = 0) {
    if (input.landed) {
      return;
    }
    flightBytes += made - (input.made ?? 0);
    input.held = (input.held ?? 0) + made - (input.made ?? 0);
    input.made = made;
  }

  // The ready worker with the fewest jobs, or none.
  function idlest() {
    return workers.reduce((best, w) =>
      (w.jobs >= 0 && (best === null || w.jobs < best.jobs) ? w : best), null);
  }

  /// Hands out the next files, as far as the run may hold them: each file of the zip way is
  /// read here, whole or its first block, while others are read, and then handed to the ready
  /// worker with the fewest jobs; one of the folder way is read by its worker. The zip way's
  /// reads begin while the workers start.
  function pump() {
    if (over || cancelling !== null || (way === "beside" && idlest() === null)) {
      return;
    }
    while (next < inputs.length && reads < READS && flightFiles < FLIGHT_FILES &&
           flightBytes < FLIGHT_BYTES) {
      const job = next;
      next += 1;
      const input = inputs[job];
      flightFiles += 1;
      if (way === "beside") {
        hand({ kind: "beside", id, job, name: input.name, input: input.input,
          folder: input.folder });
        if (next === inputs.length) {
          handedAll();
        }
        continue;
      }
      reads += 1;
      (options.slices ? readFirst(job, input) : feed(job, input)).then(
        () => {
          reads -= 1;
          pump();
        },
        (error) => {
          reads -= 1;
          stop(error);
        },
      );
    }
  }

  /// Reads a file of the zip way from a slice of its first block, and hands it to a worker
  /// whole if that is all of it; a larger one goes on in blocks (feed). Elsewhere than in
  /// Chromium: WebKit reads a stream ahead to the end of what it streams, and Firefox and WebKit
  /// read a small file whole faster than they stream it. Most files take this path, kept short:
  /// in Firefox a run of small files waits for the page's thread, which its reads need too.
  async function readFirst(job, input) {
    let bytes;
    try {
      bytes = await input.file.slice(0, BLOCK).arrayBuffer();
    } catch (error) {
      whenTurn(job, () => unread(job, error));
      return undefined;
    }
    // A file's size costs WebKit as much as its read: asked only of a file a block long.
    if (bytes.byteLength === BLOCK && input.file.size > BLOCK) {
      return feed(job, input, bytes);
    }
    hold(input, bytes.byteLength);
    const message = { kind: "zip", id, job, name: input.entry, bytes, last: true,
      size: bytes.byteLength, dles: trailingDles(new Uint8Array(bytes), 0, HEADER) };
    whenTurn(job, () => {
      if (!over && cancelling === null) {
        hand(message, [bytes]);
      }
    });
    return undefined;
  }

  /// The first block of `file`, from a stream of it, and whether it is the file's last: in
  /// Chromium, whose slices of a file, and sizes, each cost a wait for its browser process.
  async function firstBlock(file) {
    const reader = file.stream().getReader();
    const gathered = [];
    let size = 0;
    while (size < BLOCK) {
      const read = await reader.read();
      if (read.done) {
        return { bytes: joined(gathered, size), last: true };
      }
      // A browser's reads may be larger than a block.
      const chunk = read.value.subarray(0, BLOCK - size);
      gathered.push(chunk);
      size += chunk.length;
    }
    await reader.cancel();  // the rest is read in slices
    return { bytes: joined(gathered, size), last: false };
  }

  /// Reads a file of the zip way and sends it to a worker in blocks: whole if it is smaller
  /// than a block, and then with the job, its size and the DLEs it ends in. A file that cannot
  /// be read is not converted. Past its first block, a large one is read in slices, a block at
  /// a time as its worker takes them. `first`, its first block, where it has been read.
  async function feed(job, input, first = null) {
    let worker = null;
    let waiting = 0;  // blocks sent that the worker has not taken
    let wake = null;
    const state = {
      taken() {
        waiting -= 1;
        wake?.();
      },
      stop() {
        state.stopped = true;
        wake?.();
      },
    };
    feeds.set(job, state);
    const going = () => !state.stopped && !over && cancelling === null;
    let at = 0;
    // The blocks after the first are read several at once, as many as may wait for the worker:
    // a browser reads one slice at a time at half the speed it reads a whole file.
    const reading = [];
    let readTo = 0;
    const nextBlock = async () => {
      if (at === 0) {
        return first === null ? firstBlock(input.file) : { bytes: first, last: false };
      }
      readTo = Math.max(readTo, at);
      while (readTo < input.size &&
             (reading.length === 0 || reading.length + waiting < BLOCKS_AHEAD)) {
        const end = Math.min(readTo + BLOCK, input.size);
        const read = input.file.slice(readTo, end).arrayBuffer()
          .then((bytes) => ({ bytes, last: end === input.size }));
        read.catch(() => {});  // its error is thrown where it is awaited, or not at all
        reading.push(read);
        readTo = end;
      }
      return reading.shift();
    };
    try {
      for (let last = false; !last && going(); ) {
        let block;
        try {
          block = await nextBlock();
        } catch (error) {
          if (worker === null) {
            await inTurn(job, () => unread(job, error));
          } else {
            worker.postMessage({ kind: "block", job, error: error.message, last: true });
          }
          return;
        }
        const { bytes } = block;
        last = block.last;
        at += bytes.byteLength;
        hold(input, bytes.byteLength);
        while (waiting >= BLOCKS_AHEAD && going()) {
          await new Promise((resolve) => (wake = resolve));
        }
        if (!going()) {
          return;
        }
        waiting += last ? 0 : 1;
        if (worker === null) {
          const message = { kind: "zip", id, job, name: input.entry, bytes, last };
          if (last) {
            message.size = bytes.byteLength;
            message.dles = trailingDles(new Uint8Array(bytes), 0, HEADER);
          } else {
            // A large file: its size, and its end, which tells whether it converts.
            message.size = input.size = input.file.size;
            message.dles = await trailingDlesOf(input.file, message.size);
          }
          worker = await inTurn(job, () => (going() ? hand(message, [bytes]) : null));
          if (worker === null) {
            return;
          }
        } else {
          worker.postMessage({ kind: "block", job, bytes, last }, [bytes]);
        }
      }
    } finally {
      feeds.delete(job);
    }
  }

  /// Does `go()` once it is `job`'s turn to be handed out. The turns are taken at once, in
  /// order.
  function whenTurn(job, go) {
    turns.set(job, go);
    for (let next; (next = turns.get(turn)) !== undefined; ) {
      turns.delete(turn);
      turn += 1;
      next();
    }
    if (turn === inputs.length) {
      handedAll();
    }
  }

  /// Gives what `go()` gives, once it is `job`'s turn.
  function inTurn(job, go) {
    return new Promise((resolve) => whenTurn(job, () => resolve(go())));
  }

  // Bytes of a file read, which the run holds until its output is in the zip.
  function hold(input, bytes) {
    input.held = (input.held ?? 0) + bytes;
    flightBytes += bytes;
  }

  // A file that could not be read has no entry, and is not converted.
  function unread(job, error) {
    zipper.postMessage({ kind: "skip", job });
    took({ id, job, error: error.message });
  }

  /// Hands `message` to the ready worker with the fewest jobs, and gives that worker, or a
  /// promise of it while none is ready.
  function hand(message, transfer = []) {
    const worker = idlest();
    if (worker === null) {
      return new Promise((resolve) => unready.push(() => resolve(hand(message, transfer))));
    }
    worker.jobs += 1;
    if (message.kind === "zip" && message.last) {
      worker.handing ??= { messages: [], transfer: [], timer: null };
      worker.handing.messages.push(message);
      worker.handing.transfer.push(...transfer);
      if (worker.handing.messages.length >= HANDED_AT_ONCE) {
        handOver(worker);
      } else {
        worker.handing.timer ??= setTimeout(() => {
          try {
            handOver(worker);
          } catch (error) {
            stop(error);
          }
        }, HANDED_WAIT);
      }
    } else {
      handOver(worker);
      worker.postMessage(message, transfer);
    }
    return worker;
  }

  /// Once every file is handed out, the workers are told, each once it is ready, and give
  /// their last results as soon as they are done: the end of a run waits for no worker's timer.
  function handedAll() {
    if (allHanded || over) {
      return;
    }
    allHanded = true;
    workers.filter((worker) => worker.jobs >= 0).forEach(tellHandedAll);
  }

  function tellHandedAll(worker) {
    handOver(worker);
    worker.postMessage({ kind: "handed" });
  }

  function handOver(worker) {
    const { handing } = worker;
    if (handing === undefined) {
      return;
    }
    delete worker.handing;
    clearTimeout(handing.timer);
    worker.postMessage({ kind: "files", messages: handing.messages }, handing.transfer);
  }

  // A file no longer held: its output is in the zip, or it has none.
  function landed(input) {
    if (input.landed) {
      return;
    }
    input.landed = true;
    flightFiles -= 1;
    flightBytes -= input.held ?? 0;
    pump();
  }

  // The results, told in the order of the inputs.
  function took(result) {
    if (over || result.id !== id || (cancelling !== null && way === "zip")) {
      return;  // of no zip that will be made
    }
    results.set(result.job, result);
    for (let r; (r = results.get(done)) !== undefined; done += 1) {
      results.delete(done);
      const input = inputs[done];
      if (r.verdict && !r.whole) {
        stop(new Error(`${shown(input.name)} changed while it was read, after its output ` +
          `had begun in the zip${r.error === undefined ? "" : ` (${r.error})`}`));
        return;
      }
      grew(input, r.made);
      options.told(done, r);
      if (zipper === null || !r.whole) {
        landed(input);
      }
    }
    finishIfDone();
  }

  /// The run's zip, a worker of its own (web/zipper.js) that each worker of the run hands its
  /// outputs to, with the run's time on every entry. It says how far it has come, which lets
  /// the files before go, and gives the zip once it has ended.
  function startZipper() {
    const made = options.newZipper();
    listen(made, (data) => {
      if (data.kind === "landed") {
        for (; landedUpTo < data.upTo; landedUpTo += 1) {
          landed(inputs[landedUpTo]);
        }
      } else if (data.kind === "made") {
        end({ zip: data.zip });
      } else if (data.kind === "failed") {
        stop(new Error(`the zip could not be made: ${data.error}`));
      }
    });
    made.postMessage({ kind: "start", time: options.time });
    for (const worker of workers) {
      const { port1, port2 } = new MessageChannel();
      worker.postMessage({ kind: "port", port: port1 }, [port1]);
      made.postMessage({ kind: "port", port: port2 }, [port2]);
    }
    return made;
  }

  function finishIfDone() {
    if (over || done < inputs.length || finishing) {
      return;
    }
    finishing = true;
    if (zipper === null) {
      end({});
    } else {
      zipper.postMessage({ kind: "end", count: inputs.length });
    }
  }

  // The run's end frees its workers, and with them every decoder's state.
  function end(how) {
    if (over) {
      return;
    }
    over = true;
    clearInterval(watch);
    workers.forEach((worker) => worker.terminate());
    zipper?.terminate();
    options.ended(how);
  }

  function stop(error) {
    end({ stopped: error.message });
  }

  return {
    progress() {
      const input = inputs[done];
      const fraction = input?.size > 0 && input.read > 0 ? Math.min(input.read / input.size, 1) : 0;
      return { done, fraction };
    },
    /// Ends the run at once: no zip, and every file not yet told is told cancelled. Its workers
    /// are let go once they have let go of their outputs, or after CANCEL_WAIT.
    cancel() {
      if (over || cancelling !== null) {
        return;
      }
      zipper?.terminate();
      heard.delete(zipper);
      const finished = new Promise((resolve) => {
        cancelling = resolve;
        setTimeout(resolve, CANCEL_WAIT);
      });
      workers.forEach((worker) => worker.postMessage({ kind: "cancel" }));
      if (workers.length === 0) {
        cancelling();
      }
      finished.then(() => {
        if (over) {
          return;
        }
        // In the folder way, a file done after the ones told is done: beside its input.
        for (; done < inputs.length; done += 1) {
          const r = results.get(done);
          options.told(done, way === "beside" && r !== undefined ? r : { cancelled: true });
        }
        end({ cancelled: true });
      });
    },
  };
}
