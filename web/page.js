"use strict";
// The page's main thread: it takes the user's files in, hands them to its workers one file at
// a time, reads the blocks they ask for, and says what the console tool says, and more, in the
// order the files were given; fflate puts the workers' outputs in one zip. The decoding and
// its compression are the workers', so the page never freezes.
(() => {
  const $ = (id) => document.getElementById(id);

  // The console tool's own lines and message.
  const BANNER =
    "V1.0 Convert a  Lisa Pascal TEXT source to plain txt file, " +
    "each *.TEXT here to *.TEXT.txt beside it";
  const SUMMARY = "Convert finished, number of files converted ";
  const READ_PAST_END = "Read past end of file";

  const source = [$("fflate").textContent, $("worker-source").textContent];
  const workerUrl = URL.createObjectURL(new Blob(source, { type: "text/javascript" }));
  const workers = Array.from(
    { length: Math.min(navigator.hardwareConcurrency || 2, 8) },
    () => new Worker(workerUrl),
  );
  // Files handed out ahead of the one whose result is due, which bounds what waits in memory;
  // the first block of each is read before it is handed out, for a browser takes a while to
  // answer each read, and many at once as fast.
  const AHEAD = 4 * workers.length;
  const FIRST_BLOCK = 65536;

  let run = null;  // the run under way
  let runs = 0;
  let zipUrl = null;

  // A text node a line: the log of thousands of files is not copied for each line.
  const say = (line) => $("log").append(`${line}\n`);
  const files = (count) => `${count} ${count === 1 ? "file" : "files"}`;

  // At most once a frame: a result may come every few microseconds.
  let shown = null;
  function showProgress() {
    const current = run;
    shown ??= requestAnimationFrame(() => {
      shown = null;
      const { inputs, done, failed } = current;
      $("progress").max = Math.max(inputs.length, 1);
      $("progress").value = done;
      $("counts").textContent = `${done} of ${inputs.length} files, ${failed} not converted`;
    });
  }

  /// Starts a run of the way "zip" or "beside", when no run is under way, over the inputs that
  /// `take` gives ({ name, size, file } for the zip, { name, input, folder } beside): it may say
  /// what it leaves out, after the banner.
  function start(take, way) {
    if (run !== null) {
      say("Still converting: wait for the run before to end.");
      return;
    }
    $("log").textContent = "";
    $("download").hidden = true;
    if (zipUrl !== null) {
      URL.revokeObjectURL(zipUrl);
      zipUrl = null;
    }
    $("result").setAttribute("aria-busy", "true");
    say(BANNER);
    runs += 1;
    run = { id: runs, way, inputs: [], results: new Map(), next: 0, done: 0, failed: 0, parts: [] };
    Promise.resolve()
      .then(take)
      .then((inputs) => {
        run.inputs = inputs;
        if (way === "zip") {
          run.zip = new fflate.Zip((error, data) => {
            if (error) {
              throw error;
            }
            run.parts.push(data);
          });
        }
        showProgress();
        workers.forEach(handOut);
        finishIfDone();
      })
      .catch(stop);
  }

  function handOut(worker) {
    if (run === null || run.next >= run.inputs.length || run.next >= run.done + AHEAD) {
      worker.idle = true;
      return;
    }
    worker.idle = false;
    const job = run.next;
    run.next += 1;
    const { id } = run;
    const { name, size, input, folder } = run.inputs[job];
    if (run.way === "zip") {
      readAhead();
      run.inputs[job].first.then(
        (first) => worker.postMessage({ kind: "zip", id, job, name, size, first }, [first]),
        (error) => {
          took({ id, job, error: error.message });
          handOut(worker);
        },
      );
    } else {
      worker.postMessage({ kind: "beside", id, job, name, input, folder });
    }
  }

  // Reads the first block of each file of the window ahead.
  function readAhead() {
    const { inputs } = run;
    for (let job = run.done; job < Math.min(run.done + AHEAD, inputs.length); job += 1) {
      inputs[job].first ??= inputs[job].file.slice(0, FIRST_BLOCK).arrayBuffer();
    }
  }

  // The results in the order of the inputs.
  function took(result) {
    if (run === null || result.id !== run.id) {
      return;  // of a run that stopped
    }
    run.results.set(result.job, result);
    for (let result; (result = run.results.get(run.done)) !== undefined; run.done += 1) {
      run.results.delete(run.done);
      const { name } = run.inputs[run.done];
      if (result.plain) {
        say(`${name}: plain text, probably not in the Lisa layout (no NUL byte in its first ` +
          "1024 bytes); taken as the console tool takes it");
      }
      if (result.error !== undefined || !result.whole) {
        run.failed += 1;
        say(`${name}: ${result.error ?? READ_PAST_END}; no output`);
      } else if (run.zip) {
        addToZip(`${name}.txt`, result.entry);
      }
    }
    showProgress();
    workers.filter((worker) => worker.idle).forEach(handOut);
    finishIfDone();
  }

  // An entry that a worker compressed: fflate writes its headers and takes its data as it is.
  function addToZip(filename, { compression, flag, crc, size, chunks }) {
    const entry = { filename, compression, flag, crc, size };
    run.zip.add(entry);
    chunks.forEach((chunk, at) => entry.ondata(null, chunk, at === chunks.length - 1));
  }

  function finishIfDone() {
    if (run === null || run.done < run.inputs.length) {
      return;
    }
    const converted = run.inputs.length - run.failed;
    say(SUMMARY + converted);
    if (run.failed > 0) {
      say(`${files(run.failed)} not converted`);
    }
    if (run.zip && converted > 0) {
      run.zip.end();
      zipUrl = URL.createObjectURL(new Blob(run.parts, { type: "application/zip" }));
      const link = $("download");
      link.href = zipUrl;
      link.textContent = `Download lptconv.zip (${files(converted)})`;
      link.hidden = false;
      link.focus();
    }
    end();
  }

  function end() {
    run = null;
    $("result").setAttribute("aria-busy", "false");
  }

  function stop(error) {
    say(`The run stopped: ${error.message}`);
    end();
  }

  for (const worker of workers) {
    worker.onmessage = ({ data }) => {
      if (data.kind === "read") {
        if (run === null || data.id !== run.id) {
          worker.postMessage({ kind: "block", error: "the run stopped" });
          return;
        }
        const { file } = run.inputs[data.job];
        file.slice(data.at, data.at + data.length).arrayBuffer().then(
          (bytes) => worker.postMessage({ kind: "block", bytes }, [bytes]),
          (error) => worker.postMessage({ kind: "block", error: error.message }),
        );
      } else {
        took(data);
        handOut(worker);
      }
    };
    worker.onerror = (event) => {
      if (run !== null) {
        stop(new Error(event.message));
      }
    };
  }

  const isText = (name) => /\.text$/i.test(name);

  /// The files the user gave, in their order, of which the .TEXT ones; a second file of a name
  /// already taken would give a second zip entry of that name, and is left out.
  function taken(given) {
    const names = new Set();
    const inputs = [];
    let other = 0;
    for (const file of given) {
      if (!isText(file.name)) {
        other += 1;
      } else if (names.has(file.name)) {
        say(`${file.name}: a second file of this name, left out`);
      } else {
        names.add(file.name);
        inputs.push({ name: file.name, size: file.size, file });
      }
    }
    if (other > 0) {
      say(`${files(other)} left out: no name ending in .TEXT`);
    }
    return inputs;
  }

  // Of a folder chosen, the files of the folder itself, not of its subfolders:
  // webkitRelativePath is "FOLDER/NAME" for them.
  const topLevel = (given) =>
    Array.from(given).filter((file) => file.webkitRelativePath.split("/").length <= 2);

  for (const id of ["files", "folder"]) {
    $(id).addEventListener("change", (event) => {
      const given = topLevel(event.target.files);
      event.target.value = "";  // choosing the same files again converts them again
      start(() => taken(given), "zip");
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
      return taken(dropped);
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
    $("beside").hidden = false;
    $("convert-folder").addEventListener("click", async () => {
      let folder;
      try {
        folder = await window.showDirectoryPicker({ id: "lptconv", mode: "readwrite" });
      } catch (error) {
        if (error.name !== "AbortError") {
          say(`No folder: ${error.message}`);
        }
        return;
      }
      start(() => besideInputs(folder), "beside");
    });
  }
})();
