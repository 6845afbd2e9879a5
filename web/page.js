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

  const workerUrl = URL.createObjectURL(
    new Blob([$("worker-source").textContent], { type: "text/javascript" }));
  // Decoding takes a small part of the time a browser takes to read a file: a few workers keep
  // up with the reads, and more only compete with the page and the browser's own threads.
  const WORKERS = Math.max(1, Math.min((navigator.hardwareConcurrency || 2) - 1, 4));
  // Files read at once: a browser answers many reads as fast as one.
  const READS = 12;
  // A file up to this size is read whole; a larger one a block at a time, as its worker asks.
  const WHOLE = 8 << 20;
  // What the run holds, of files read and not yet in the zip: the files in flight, at least
  // one, and at most this many bytes of them, or this many files.
  const FLIGHT_BYTES = 64 << 20;
  const FLIGHT_FILES = 256;
  // The zip's bytes are gathered into a Blob of this size at a time, which the browser may keep
  // out of the page's memory.
  const ZIP_PART = 16 << 20;

  // A zip entry's time is a date from 1980 to 2107 in local time: a file's own time, or a
  // clock, outside that is taken to the nearest end.
  const EARLIEST = new Date(1980, 0, 1, 0, 0, 0).getTime();
  const LATEST = new Date(2107, 11, 31, 23, 59, 58).getTime();
  const zipTime = (time) =>
    new Date(Math.min(Math.max(Number.isFinite(time) ? time : EARLIEST, EARLIEST), LATEST));
  // A regular file that its owner may write and everyone read, as client-zip makes it on Unix:
  // no system then makes folders of a backslash in a name.
  const FILE_MODE = 0o644;

  let run = null;  // the run under way
  let runs = 0;
  let zipUrl = null;

  // Names are data: their control characters are shown as "?", as the console tool shows them
  // on a terminal, so that no name can make a line of its own.
  const shown = (name) => name.replace(/[\u0000-\u001f\u007f-\u009f]/g, "?");
  const say = (line) => $("log").append(`${line}\n`);
  const files = (count) => `${count} ${count === 1 ? "file" : "files"}`;
  const bytes = (count) => `${count.toLocaleString("en")} ${count === 1 ? "byte" : "bytes"}`;

  /// A row of the results list: the file's name and what became of it, `kind` one of
  /// "waiting", "converted", "plain", "failed", "left" or "clash".
  function row(name) {
    const item = document.createElement("li");
    const label = document.createElement("span");
    label.className = "name";
    label.textContent = shown(name);
    const what = document.createElement("span");
    what.className = "what";
    item.append(label, what);
    $("files-list").append(item);
    return item;
  }

  function tell(item, kind, text) {
    item.className = kind;
    item.querySelector(".what").textContent = text;
  }

  // At most once a frame: a result may come every few microseconds.
  let shownProgress = null;
  function showProgress() {
    const current = run;
    shownProgress ??= requestAnimationFrame(() => {
      shownProgress = null;
      if (current.stopped) {
        return;
      }
      const { inputs, done, failed, left } = current;
      const leftOut = left > 0 ? `, ${left} left out` : "";
      $("progress").max = Math.max(inputs.length, 1);
      $("progress").value = done;
      $("counts").textContent = done < inputs.length
        ? `${done} of ${files(inputs.length)}, ${failed} not converted${leftOut}`
        : `${files(done - failed)} converted, ${failed} not converted${leftOut}`;
    });
  }

  /// Starts a run of the way "zip" or "beside" over what `take` gives: the files given, in
  /// their order, as { name, size, file, lastModified } or { name, input, folder } beside. A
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
      flightBytes: 0, flightFiles: 0, reads: 0, workers: [], zip: null,
    };
    run = current;
    Promise.resolve()
      .then(take)
      .then((given) => {
        if (run !== current) {
          return;
        }
        current.inputs = listed(given);
        current.left = given.length - current.inputs.length;
        if (way === "zip" && current.inputs.length > 0) {
          current.zip = zipWriter(current);
        }
        showProgress();
        if (current.inputs.length > 0) {
          current.workers = Array.from({ length: WORKERS }, () => startWorker(current));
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
        } else if (data.kind === "read") {
          const { at, length } = data;
          current.inputs[data.job].file.slice(at, at + length).arrayBuffer().then(
            (block) => worker.postMessage({ kind: "block", at, bytes: block }, [block]),
            (error) => worker.postMessage({ kind: "block", at, error: error.message }),
          );
        } else {
          worker.jobs -= 1;
          took(data);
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
           current.flightFiles < FLIGHT_FILES &&
           (current.flightFiles === 0 ||
            current.flightBytes + (inputs[current.next].size ?? 0) <= FLIGHT_BYTES)) {
      const job = current.next;
      current.next += 1;
      const input = inputs[job];
      current.flightFiles += 1;
      current.flightBytes += input.size ?? 0;
      const { id } = current;
      if (current.way === "beside") {
        hand(current, { kind: "beside", id, job, name: input.name, input: input.input,
          folder: input.folder });
        continue;
      }
      current.reads += 1;
      const { size } = input;
      input.file.slice(0, Math.min(size, WHOLE)).arrayBuffer().then(
        (first) => {
          current.reads -= 1;
          hand(current, { kind: "zip", id, job, size, first }, [first]);
        },
        (error) => {
          current.reads -= 1;
          took({ id, job, error: error.message });
        },
      );
    }
  }

  function hand(current, message, transfer = []) {
    if (run !== current) {
      return;
    }
    const worker = idlest(current.workers);
    worker.jobs += 1;
    worker.postMessage(message, transfer);
    pump();
  }

  /// Why a file that the console tool would stop at gives no output.
  function whyNot(input) {
    if (input.size !== undefined && input.size < HEADER) {
      return `not converted: it is shorter than its ${HEADER}-byte header ` +
        `(the console tool stops at it: "${READ_PAST_END}")`;
    }
    return "not converted: it ends inside a blank-count pair, a DLE without its count byte " +
      `(the console tool stops at it: "${READ_PAST_END}")`;
  }

  // A file no longer held: its output is in the zip, or it has none.
  function landed(current, input) {
    current.flightFiles -= 1;
    current.flightBytes -= input.size ?? 0;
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
      if (r.error !== undefined) {
        current.failed += 1;
        tell(input.row, "failed", `not converted: ${r.error}`);
      } else if (!r.whole) {
        current.failed += 1;
        tell(input.row, "failed", whyNot({ size: r.size ?? input.size }));
      } else {
        const made = `${input.name}.txt, ${bytes(r.made)}`;
        const clash = input.clash ? `; ${input.clash}` : "";
        if (r.plain) {
          tell(input.row, "plain", `plain text, converted with its first ${HEADER} bytes ` +
            `dropped as the layout says: no NUL byte in them, so probably not a Lisa TEXT ` +
            `file (${made})${clash}`);
        } else {
          tell(input.row, input.clash ? "clash" : "converted", `converted: ${made}${clash}`);
        }
      }
      if (current.zip !== null && r.pieces !== undefined) {
        current.zip.add(input, r.pieces);
      } else {
        landed(current, input);
      }
    }
    showProgress();
    finishIfDone();
  }

  /// The run's zip, which client-zip writes as its entries come, in the order of the inputs,
  /// each output stored as it is: a browser's deflate in JavaScript costs many times what the
  /// rest of the run does, and the zip is unpacked on the same machine. Its bytes are gathered
  /// into Blobs, `made` the whole zip once it has ended.
  function zipWriter(current) {
    const queue = [];
    let wake = null;
    const push = (item) => {
      queue.push(item);
      wake?.();
      wake = null;
    };
    async function* pieces(input, given) {
      for (let piece; (piece = given.shift()) !== undefined; ) {
        yield piece;
      }
      landed(current, input);
    }
    async function* entries() {
      for (;;) {
        while (queue.length === 0) {
          await new Promise((resolve) => (wake = resolve));
        }
        const item = queue.shift();
        if (item === null) {
          return;
        }
        const { input, given } = item;
        yield { name: `${input.name}.txt`, lastModified: zipTime(input.lastModified ?? Date.now()),
          mode: FILE_MODE, input: pieces(input, given) };
      }
    }
    const reader = downloadZip(entries()).body.getReader();
    const made = (async () => {
      const parts = [];
      let gathered = [];
      let size = 0;
      for (let read; !(read = await reader.read()).done; ) {
        gathered.push(read.value);
        size += read.value.length;
        if (size >= ZIP_PART) {
          parts.push(new Blob(gathered));
          gathered = [];
          size = 0;
        }
      }
      parts.push(new Blob(gathered));
      return new Blob(parts, { type: "application/zip" });
    })();
    made.catch((error) => stop(current, error));
    return {
      add: (input, given) => push({ input, given }),
      end: () => push(null),
      made,
    };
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
    showProgress();
    if (current.zip === null) {
      end(current);
      return;
    }
    current.zip.end();
    current.zip.made.then((zip) => {
      if (run !== current) {
        return;  // the zip failed
      }
      if (converted > 0) {
        zipUrl = URL.createObjectURL(zip);
        const link = $("download");
        link.href = zipUrl;
        link.textContent = `Download lptconv.zip (${files(converted)})`;
        link.hidden = false;
        link.focus();
      }
      end(current);
    }, () => {});
  }

  // A run's end frees its workers, and with them every decoder's state.
  function end(current) {
    current.workers.forEach((worker) => worker.terminate());
    current.workers = [];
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
    const item = row("The run stopped");
    tell(item, "failed", error.message);
    $("files-list").prepend(item);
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
  function listed(given) {
    const names = new Set();
    const seen = new Map();
    const inputs = [];
    for (const file of given) {
      const item = row(file.name);
      if (!isText(file.name)) {
        tell(item, "left", "left out: its name does not end in .TEXT");
      } else if (names.has(file.name)) {
        tell(item, "left", "left out: a second file of this name");
      } else {
        names.add(file.name);
        const input = { ...file, row: item };
        const twin = seen.get(folded(file.name));
        if (twin === undefined) {
          seen.set(folded(file.name), input);
        } else {
          const clash = (other) => `its name and ${shown(other)}'s differ only in letter case ` +
            "or Unicode form: unzipped on macOS or Windows, one output replaces the other";
          input.clash = clash(twin.name);
          twin.clash ??= clash(file.name);
        }
        tell(item, "waiting", "waiting");
        inputs.push(input);
      }
    }
    return inputs;
  }

  const asGiven = (file) =>
    ({ name: file.name, size: file.size, file, lastModified: file.lastModified });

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
