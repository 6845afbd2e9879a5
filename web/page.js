"use strict";
// The page's main thread: it takes the user's files in, reads them, hands them to a run's
// workers, and shows what became of each file, in the order the files were given, with the
// console tool's own lines; client-zip stores the workers' outputs, as they are, in one zip.
// The decoding is the workers', so the page never freezes.
(() => {
  const $ = (id) => document.getElementById(id);

  // The console tool's own lines and message.
  const BANNER =
    "V1.0 Convert a  Lisa Pascal TEXT source to plain txt file, " +
    "each *.TEXT here to *.TEXT.txt beside it";
  const SUMMARY = "Convert finished, number of files converted ";
  const READ_PAST_END = "Read past end of file";
  const HEADER = 1024;

  const scriptUrl = (id) =>
    URL.createObjectURL(new Blob([$(id).textContent], { type: "text/javascript" }));
  const workerUrl = scriptUrl("worker-source");
  const zipperUrl = scriptUrl("zipper-source");
  // Decoding takes a small part of the time a browser takes to read a file: two workers keep up
  // with the reads (measured in docs/speed.md), and more only compete with the page, its zip
  // and the browser's own threads. The address may say how many (#workers=N), for
  // web/bench.mjs to measure.
  const asked = Number(/^#workers=(\d)$/.exec(location.hash)?.[1]);
  const WORKERS = asked > 0 ? asked
    : Math.max(1, Math.min((navigator.hardwareConcurrency || 2) - 1, 2));
  // Files read at once: a browser answers many reads as fast as one.
  const READS = 12;
  // A file goes to its worker in blocks of this size, or whole if it is smaller; no more than
  // two blocks wait there. A browser streams a file about as fast as it reads it whole.
  const BLOCK = 8 << 20;
  const BLOCKS_AHEAD = 2;
  const TAIL = 65536;  // the last bytes of a large file, read first
  // What the run holds, of files read and not yet in the zip: the files in flight, at least
  // one, and at most this many bytes of them, or this many files.
  const FLIGHT_BYTES = 64 << 20;
  const FLIGHT_FILES = 256;

  // A zip entry's time is the run's, as the console tool's outputs have the time they are
  // written (a file's own time costs Chromium a wait for its browser process, longer than
  // reading a small file): a date from 1980 to 2107 in local time, a clock outside that taken
  // to the nearest end.
  const EARLIEST = new Date(1980, 0, 1, 0, 0, 0).getTime();
  const LATEST = new Date(2107, 11, 31, 23, 59, 58).getTime();
  const zipTime = (time) =>
    new Date(Math.min(Math.max(Number.isFinite(time) ? time : EARLIEST, EARLIEST), LATEST));

  let run = null;  // the run under way
  let runs = 0;
  let zipUrl = null;

  // Names are data: their control characters are shown as "?", as the console tool shows them
  // on a terminal, so that no name can make a line of its own.
  const shown = (name) => name.replace(/[\u0000-\u001f\u007f-\u009f]/g, "?");
  const say = (line) => $("log").append(`${line}\n`);
  const files = (count) => `${count} ${count === 1 ? "file" : "files"}`;

  const counted = new Intl.NumberFormat("en");
  const bytes = (count) => `${counted.format(count)} ${count === 1 ? "byte" : "bytes"}`;

  /// A row of the results list: the file's name, and on the next line what became of it, `kind`
  /// one of "converted", "plain", "failed", "left" or "clash". One text node a row: in Chromium
  /// an element more in each row costs as much again to lay out as the row's text.
  function row(name, kind, text) {
    const item = document.createElement("li");
    item.className = kind;
    item.textContent = `${shown(name)}\n${text}`;
    return item;
  }

  // The counts are shown four times a second, and the rows as often while they are few, each
  // file's once its result is in and those before it are shown. Every change to the page costs
  // the browser a new layout of all its rows: new rows come less often the more there are
  // (every second for each 20,000), so that showing them costs the run a part of its time.
  const SHOW_EVERY = 250;  // ms
  const ROWS_A_MS = 20;
  const told = [];
  let showing = null;
  let rowsShown = 0;
  let rowsAt = 0;
  function tell(name, kind, text) {
    told.push(row(name, kind, text));
    showSoon();
  }

  function showSoon() {
    showing ??= setTimeout(show, SHOW_EVERY);
  }

  /// Shows what is to be shown; the rows too where `all` or where they are due.
  function show(all = false) {
    clearTimeout(showing);
    showing = null;
    const current = run;
    if (all || performance.now() - rowsAt >= Math.max(SHOW_EVERY, rowsShown / ROWS_A_MS)) {
      rowsShown += told.length;
      rowsAt = performance.now();
      const rows = document.createDocumentFragment();
      told.splice(0).forEach((item) => rows.appendChild(item));
      $("files-list").append(rows);
    } else if (told.length > 0) {
      showSoon();
    }
    if (current === null || current.stopped) {
      return;
    }
    const { inputs, done, failed, left } = current;
    const leftOut = left > 0 ? `, ${left} left out` : "";
    $("progress").max = Math.max(inputs.length, 1);
    $("progress").value = done;
    // The file named is the one the next row waits for: a long one is seen to be under way.
    $("counts").textContent = done < inputs.length
      ? `${done} of ${files(inputs.length)}, ${failed} not converted${leftOut}; ` +
        `converting ${shown(inputs[done].name)}`
      : `${files(done - failed)} converted, ${failed} not converted${leftOut}`;
  }

  /// Starts a run of the way "zip" or "beside" over what `take` gives: the files given, in
  /// their order, as { name, file } or { name, input, folder } beside. A
  /// choice while a run is under way is refused where the choice was made, and leaves the run
  /// and its results alone.
  function start(take, way) {
    if (run !== null) {
      const refused = $("refused");
      refused.textContent = "Still converting: choose again once this run has ended.";
      refused.hidden = false;
      return;
    }
    $("refused").hidden = true;
    $("log").textContent = "";
    $("files-list").textContent = "";
    rowsShown = 0;
    $("counts").textContent = "Reading what was given…";
    $("download").hidden = true;
    if (zipUrl !== null) {
      URL.revokeObjectURL(zipUrl);
      zipUrl = null;
    }
    $("result").setAttribute("aria-busy", "true");
    say(BANNER);
    runs += 1;
    const current = {
      id: runs, way, inputs: [], results: new Map(), next: 0, done: 0, failed: 0, left: 0,
      flightBytes: 0, flightFiles: 0, reads: 0, workers: [], zipper: null, feeds: new Map(),
      landed: 0,
    };
    run = current;
    Promise.resolve()
      .then(take)
      .then((given) => {
        if (run !== current) {
          return;
        }
        current.inputs = listed(given, current);
        current.left = given.length - current.inputs.length;
        show();
        if (current.inputs.length > 0) {
          current.workers = Array.from({ length: WORKERS }, () => startWorker(current));
        }
        if (way === "zip" && current.inputs.length > 0) {
          current.zipper = startZipper(current);
        }
        finishIfDone();
      })
      .catch((error) => stop(current, error));
  }

  /// A worker of the run: it says "ready" once its decoder runs, or why it cannot; it is handed
  /// jobs, and does them one at a time in the order handed.
  function startWorker(current) {
    const worker = new Worker(workerUrl);
    worker.jobs = -1;  // jobs handed to it and not done, once it is ready
    worker.onmessage = ({ data }) => {
      try {
        if (run !== current) {
          return;
        }
        if (data.kind === "ready") {
          worker.jobs = 0;
          pump();
        } else if (data.kind === "broken") {
          stop(current, new Error(`the converter cannot start in this browser (${data.error}); ` +
            "WebAssembly may be turned off, as in Lockdown Mode, a Safer security level or a " +
            "setting of the browser"));
        } else if (data.kind === "taken") {
          current.feeds.get(data.job)?.taken();
        } else {
          for (const result of data.results) {
            worker.jobs -= 1;
            current.feeds.get(result.job)?.stop();
            took(result);
          }
        }
      } catch (error) {
        stop(current, error);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      stop(current, new Error(event.message || "a worker of the page failed"));
    };
    return worker;
  }

  // The ready worker with the fewest jobs, or none.
  function idlest(workers) {
    return workers.reduce((best, w) =>
      (w.jobs >= 0 && (best === null || w.jobs < best.jobs) ? w : best), null);
  }

  /// Hands out the next files, as far as the run may hold them: each file of the zip way is
  /// read by the page, whole or its first block, while others are read, and then handed to the
  /// ready worker with the fewest jobs; one of the folder way is read by its worker.
  function pump() {
    const current = run;
    if (current === null || idlest(current.workers) === null) {
      return;
    }
    const { inputs } = current;
    while (current.next < inputs.length && current.reads < READS &&
           current.flightFiles < FLIGHT_FILES && current.flightBytes < FLIGHT_BYTES) {
      const job = current.next;
      current.next += 1;
      const input = inputs[job];
      current.flightFiles += 1;
      const { id } = current;
      if (current.way === "beside") {
        hand(current, { kind: "beside", id, job, name: input.name, input: input.input,
          folder: input.folder });
        continue;
      }
      current.reads += 1;
      feed(current, job, input).then(
        () => {
          current.reads -= 1;
          pump();
        },
        (error) => {
          current.reads -= 1;
          stop(current, error);
        },
      );
    }
  }

  /// Reads a file of the zip way and sends it to a worker in blocks: whole if it is smaller
  /// than a block, and then with the job. A file that cannot be read is not converted.
  async function feed(current, job, input) {
    const reader = input.file.stream().getReader();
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
    current.feeds.set(job, state);
    try {
      for (let last = false; !last && !state.stopped && run === current; ) {
        const gathered = [];
        let size = 0;
        while (size < BLOCK) {
          let read;
          try {
            read = await reader.read();
          } catch (error) {
            if (worker === null) {
              current.zipper.postMessage({ kind: "skip", job });
              took({ id: current.id, job, error: error.message });
            } else {
              worker.postMessage({ kind: "block", job, error: error.message, last: true });
            }
            return;
          }
          if (read.done) {
            last = true;
            break;
          }
          gathered.push(read.value);
          size += read.value.length;
        }
        const bytes = joined(gathered, size);
        input.held = (input.held ?? 0) + size;
        current.flightBytes += size;
        while (waiting >= BLOCKS_AHEAD && !state.stopped) {
          await new Promise((resolve) => (wake = resolve));
        }
        if (state.stopped || run !== current) {
          return;
        }
        waiting += last ? 0 : 1;
        if (worker === null) {
          const name = `${input.name}.txt`;
          const message = { kind: "zip", id: current.id, job, name, bytes, last };
          if (!last) {
            // A large file: its end tells its worker whether its output can go into the zip as
            // it is made.
            const size = input.file.size;
            message.size = size;
            message.tail = await input.file.slice(Math.max(size - TAIL, 0)).arrayBuffer();
          }
          if (state.stopped || run !== current) {
            return;
          }
          worker = hand(current, message, [bytes, ...(last ? [] : [message.tail])]);
        } else {
          worker.postMessage({ kind: "block", job, bytes, last }, [bytes]);
        }
      }
    } finally {
      current.feeds.delete(job);
      reader.releaseLock();
    }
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

  // Small files go to a worker a few at a time, as their reads end: a message for each costs
  // the page's thread, which reads the files. Anything else for the worker sends those first.
  const HANDED_AT_ONCE = 16;
  const HANDED_WAIT = 2;  // ms
  function hand(current, message, transfer = []) {
    const worker = idlest(current.workers);
    worker.jobs += 1;
    if (message.kind === "zip" && message.last) {
      worker.handing ??= { messages: [], transfer: [], timer: null };
      worker.handing.messages.push(message);
      worker.handing.transfer.push(...transfer);
      if (worker.handing.messages.length >= HANDED_AT_ONCE) {
        handOver(worker);
      } else {
        worker.handing.timer ??= setTimeout(() => handOver(worker), HANDED_WAIT);
      }
    } else {
      handOver(worker);
      worker.postMessage(message, transfer);
    }
    return worker;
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

  /// Why a file of `size` bytes that the console tool would stop at gives no output.
  function whyNot(size) {
    if (size < HEADER) {
      return `not converted: it is shorter than its ${HEADER}-byte header ` +
        `(the console tool stops at it: "${READ_PAST_END}")`;
    }
    return "not converted: it ends inside a blank-count pair, a DLE without its count byte " +
      `(the console tool stops at it: "${READ_PAST_END}")`;
  }

  // A file no longer held: its output is in the zip, or it has none.
  function landed(current, input) {
    if (input.landed) {
      return;
    }
    input.landed = true;
    current.flightFiles -= 1;
    current.flightBytes -= input.held ?? 0;
    pump();
  }

  // The results in the order of the inputs.
  function took(result) {
    const current = run;
    if (current === null || result.id !== current.id) {
      return;  // of a run that stopped
    }
    current.results.set(result.job, result);
    for (let r; (r = current.results.get(current.done)) !== undefined; current.done += 1) {
      current.results.delete(current.done);
      const input = current.inputs[current.done];
      if (r.streamed && !r.whole) {
        stop(current, new Error(`${shown(input.name)} changed while it was read, after its ` +
          `output had begun in the zip${r.error === undefined ? "" : ` (${r.error})`}`));
        return;
      }
      input.leftBefore.forEach(([name, text]) => tell(name, "left", text));
      if (r.error !== undefined) {
        current.failed += 1;
        tell(input.name, "failed", `not converted: ${r.error}`);
      } else if (!r.whole) {
        current.failed += 1;
        tell(input.name, "failed", whyNot(r.size));
      } else {
        const made = `${input.name}.txt, ${bytes(r.made)}`;
        const clash = input.clash ? `; ${input.clash}` : "";
        if (r.plain) {
          tell(input.name, "plain", `plain text, converted with its first ${HEADER} bytes ` +
            `dropped as the layout says: no NUL byte in them, so probably not a Lisa TEXT ` +
            `file (${made})${clash}`);
        } else {
          tell(input.name, input.clash ? "clash" : "converted", `converted: ${made}${clash}`);
        }
      }
      if (current.zipper === null || !r.whole) {
        landed(current, input);
      }
    }
    showSoon();
    finishIfDone();
  }

  /// The run's zip, a worker of its own (web/zipper.js) that each worker of the run hands its
  /// outputs to, with the run's time on every entry. It says how far it has come, which lets
  /// the files before go, and gives the zip once it has ended.
  function startZipper(current) {
    const zipper = new Worker(zipperUrl);
    zipper.onmessage = ({ data }) => {
      if (run !== current) {
        return;
      }
      if (data.kind === "landed") {
        for (; current.landed < data.upTo; current.landed += 1) {
          landed(current, current.inputs[current.landed]);
        }
      } else if (data.kind === "made") {
        made(current, data.zip);
      } else {
        stop(current, new Error(`the zip could not be made: ${data.error}`));
      }
    };
    zipper.onerror = (event) => {
      event.preventDefault();
      stop(current, new Error(event.message || "the zip of the page failed"));
    };
    zipper.postMessage({ kind: "start", time: zipTime(Date.now()).getTime() });
    for (const worker of current.workers) {
      const { port1, port2 } = new MessageChannel();
      worker.postMessage({ kind: "port", port: port1 }, [port1]);
      zipper.postMessage({ kind: "port", port: port2 }, [port2]);
    }
    return zipper;
  }

  function finishIfDone() {
    const current = run;
    if (current === null || current.done < current.inputs.length || current.ending) {
      return;
    }
    current.ending = true;
    const converted = current.inputs.length - current.failed;
    say(SUMMARY + converted);
    if (current.failed > 0) {
      say(`${files(current.failed)} not converted`);
    }
    current.leftAfter?.forEach(([name, text]) => tell(name, "left", text));
    showSoon();
    if (current.zipper === null) {
      end(current);
    } else {
      current.zipper.postMessage({ kind: "end", count: current.inputs.length });
    }
  }

  // The zip is made: the run's end, with a link to the zip if it holds a file.
  function made(current, zip) {
    const converted = current.inputs.length - current.failed;
    if (converted > 0) {
      zipUrl = URL.createObjectURL(zip);
      const link = $("download");
      link.href = zipUrl;
      link.textContent = `Download lptconv.zip (${files(converted)})`;
      link.hidden = false;
      link.focus();
    }
    end(current);
  }

  // A run's end frees its workers, and with them every decoder's state.
  function end(current) {
    current.workers.forEach((worker) => worker.terminate());
    current.workers = [];
    current.zipper?.terminate();
    show(true);
    if (run === current) {
      run = null;
      $("result").setAttribute("aria-busy", "false");
    }
  }

  /// A run that cannot go on says why, in the results, and the page is ready for another.
  function stop(current, error) {
    if (run !== current) {
      return;
    }
    show(true);
    $("files-list").prepend(row("The run stopped", "failed", error.message));
    $("counts").textContent = `The run stopped: ${error.message}`;
    current.stopped = true;
    end(current);
  }

  const isText = (name) => /\.text$/i.test(name);
  // The name as a file system that tells no letter case or Unicode form apart sees it.
  const folded = (name) => name.normalize("NFC").toLowerCase();

  /// Each file given gets its row, in the order given; the .TEXT ones are the run's inputs. A
  /// second file of a name already taken would give a second zip entry of that name, and is
  /// left out; names that differ only where macOS and Windows see no difference are said.
  function listed(given, current) {
    const names = new Set();
    const seen = new Map();
    const inputs = [];
    let left = [];  // the files left out since the last input
    for (const file of given) {
      if (!isText(file.name)) {
        left.push([file.name, "left out: its name does not end in .TEXT"]);
      } else if (names.has(file.name)) {
        left.push([file.name, "left out: a second file of this name"]);
      } else {
        names.add(file.name);
        const input = { ...file, leftBefore: left };
        left = [];
        const twin = seen.get(folded(file.name));
        if (twin === undefined) {
          seen.set(folded(file.name), input);
        } else {
          const clash = (other) => `its name and ${shown(other)}'s differ only in letter case ` +
            "or Unicode form: unzipped on macOS or Windows, one output replaces the other";
          input.clash = clash(twin.name);
          twin.clash ??= clash(file.name);
        }
        inputs.push(input);
      }
    }
    current.leftAfter = left;
    return inputs;
  }

  // Nothing but the name is asked of a file before it is read: in Chromium each of its other
  // properties costs a wait for the browser process, longer than reading a small file.
  const asGiven = (file) => ({ name: file.name, file });

  // Of a folder chosen, the files of the folder itself, not of its subfolders:
  // webkitRelativePath is "FOLDER/NAME" for them.
  const topLevel = (given) =>
    Array.from(given).filter((file) => file.webkitRelativePath.split("/").length <= 2);

  for (const id of ["files", "folder"]) {
    $(id).addEventListener("change", (event) => {
      const given = topLevel(event.target.files).map(asGiven);
      event.target.value = "";  // choosing the same files again converts them again
      start(() => given, "zip");
    });
  }

  // A dropped folder gives its own files, not its subfolders'.
  async function folderFiles(entry) {
    const reader = entry.createReader();
    const found = [];
    for (;;) {
      const entries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (entries.length === 0) {
        return found;
      }
      for (const child of entries.filter((e) => e.isFile)) {
        found.push(await new Promise((resolve, reject) => child.file(resolve, reject)));
      }
    }
  }

  const drop = $("drop");
  drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    // The items are readable only while the event lasts: what they give is taken first.
    const given = Array.from(event.dataTransfer.items)
      .filter((item) => item.kind === "file")
      .map((item) => [item.webkitGetAsEntry?.(), item.getAsFile()]);
    start(async () => {
      const dropped = [];
      for (const [entry, file] of given) {
        if (entry?.isDirectory) {
          dropped.push(...(await folderFiles(entry)));
        } else if (file !== null) {
          dropped.push(file);
        }
      }
      return dropped.map(asGiven);
    }, "zip");
  });

  // Chromium-based browsers: the outputs beside the inputs, in the folder the user picks. The
  // entries the browser calls files are read; it shows no links.
  async function besideInputs(folder) {
    const inputs = [];
    for await (const [name, input] of folder.entries()) {
      if (input.kind === "file" && isText(name)) {
        inputs.push({ name, input, folder });
      }
    }
    return inputs;
  }

  if ("showDirectoryPicker" in window) {
    $("convert-folder").hidden = false;
    $("beside-note").hidden = false;
    $("convert-folder").addEventListener("click", async () => {
      let folder;
      try {
        folder = await window.showDirectoryPicker({ id: "lptconv", mode: "readwrite" });
      } catch (error) {
        if (error.name !== "AbortError") {
          const refused = $("refused");
          refused.textContent = `No folder: ${error.message}`;
          refused.hidden = false;
        }
        return;
      }
      start(() => besideInputs(folder), "beside");
    });
  }
})();
