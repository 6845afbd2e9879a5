// The page: it takes the user's files in, starts a run over them (run.js), shows what became
// of each (rows.js), and offers the outputs (outputs.js). The decoding is the workers', so the
// page never freezes.

const scriptUrl = (id) =>
  URL.createObjectURL(new Blob([$(id).textContent], { type: "text/javascript" }));
const workerUrl = scriptUrl("worker-source");
const zipperUrl = scriptUrl("zipper-source");
// Decoding takes a small part of the time a browser takes to read a file: two workers keep up
// with the reads (docs/speed.md), and more only compete with the page, its zip and the
// browser's own threads. The address may say how many (#workers=N), and after how many
// seconds of silence a worker counts as ended (#silence=S), for web/bench.mjs and the tests.
function settings() {
  const asked = new URLSearchParams(location.hash.slice(1));
  const workers = Number(asked.get("workers"));
  return {
    workers: workers > 0 ? workers
      : Math.max(1, Math.min((navigator.hardwareConcurrency || 2) - 1, 2)),
    silence: Number(asked.get("silence")) * 1000 || undefined,
  };
}

let run = null;  // the run under way

function refuse(text) {
  $("refused").textContent = text;
  $("refused").hidden = false;
}

/// Starts a run of the way "zip" or "beside" over what `take` gives: the files given, in their
/// order, as { name, file }, or { name, input, folder } beside. A choice while a run is under
/// way is refused where the choice was made, and leaves the run and its results alone.
function start(take, way) {
  if (run !== null) {
    refuse("Still converting: choose again once this run has ended, or cancel it.");
    return;
  }
  $("refused").hidden = true;
  withdrawZip();
  $("counts").textContent = "Reading what was given…";
  $("progress").value = 0;
  $("result").setAttribute("aria-busy", "true");
  $("cancel").hidden = false;
  const ended = () => {
    run = null;
    $("refused").hidden = true;
    $("cancel").hidden = true;
    $("result").setAttribute("aria-busy", "false");
  };
  // Cancelled while the files are listed, the run never starts.
  const current = {
    cancel() {
      $("counts").textContent = "Cancelled.";
      ended();
    },
  };
  run = current;
  Promise.resolve()
    .then(take)
    .then((given) => {
      if (run !== current) {
        return;  // cancelled while the files were listed
      }
      const { inputs, leftAfter } = listed(given, way);
      let going = null;
      const shown = results(inputs.length, () => going?.progress() ?? { done: 0, fraction: 0 },
        way === "zip");
      $("log").textContent = `${BANNER}\n`;
      shown.listed(inputs);
      going = startRun({
        inputs,
        way,
        ...settings(),
        // All but Chromium, the one browser with showDirectoryPicker (run.js says why).
        slices: !("showDirectoryPicker" in window),
        time: zipTime(Date.now()),
        newWorker: () => new Worker(workerUrl),
        newZipper: () => new Worker(zipperUrl),
        engine: (name) => shown.engine(name),
        moved: () => shown.bar(),
        told(job, r) {
          inputs[job].leftBefore.forEach(([name, text]) => shown.leftOut(name, text));
          inputs[job].converted = r.whole === true && !r.cancelled;
          shown.told(inputs[job], r);
        },
        ended(how) {
          leftAfter.forEach(([name, text]) => shown.leftOut(name, text));
          shown.ended(how);
          if (how.zip !== undefined) {
            offerZip(how.zip, inputs.filter((input) => input.converted).length);
          }
          ended();
        },
      });
      current.cancel = () => going.cancel();
    })
    .catch((error) => {
      if (run === current) {
        $("counts").textContent = `The run stopped: ${error.message}`;
        ended();
      }
    });
}

/// Each file given gets its row, in the order given; the .TEXT ones are the run's inputs, each
/// with its output's name in the zip. A second file whose output would take a name already
/// taken is left out, and names that differ only where macOS and Windows see no difference are
/// said. The rows of the files left out come before the input after them.
function listed(given, way) {
  const taken = new Map();  // an output's name → the input of that name
  const seen = new Map();
  const inputs = [];
  let left = [];
  for (const file of given) {
    const entry = way === "zip" ? zipEntryName(file.name) : `${file.name}.txt`;
    const other = taken.get(entry);
    if (!isText(file.name)) {
      left.push([file.name, "left out: its name does not end in .TEXT"]);
    } else if (other !== undefined) {
      left.push([file.name, other.name === file.name ? "left out: a second file of this name"
        : `left out: its output would be ${shown(entry)}, as ${shown(other.name)}'s is`]);
    } else {
      const input = { ...file, leftBefore: left };
      if (way === "zip") {
        input.entry = entry;
      }
      left = [];
      taken.set(entry, input);
      const twin = seen.get(folded(entry));
      if (twin === undefined) {
        seen.set(folded(entry), input);
      } else {
        const clash = (name) => `its name and ${shown(name)}'s differ only in letter case ` +
          "or Unicode form: unzipped on macOS or Windows, one output replaces the other";
        input.clash = clash(twin.name);
        twin.clash ??= clash(file.name);
      }
      inputs.push(input);
    }
  }
  return { inputs, leftAfter: left };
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

$("cancel").addEventListener("click", () => run?.cancel?.());

// Chromium-based browsers: the outputs beside the inputs, in the folder the user picks.
if ("showDirectoryPicker" in window) {
  $("convert-folder").hidden = false;
  $("beside-note").hidden = false;
  $("convert-folder").addEventListener("click", async () => {
    const folder = await pickFolder();
    if (folder !== null) {
      start(() => besideInputs(folder), "beside");
    }
  });
}
