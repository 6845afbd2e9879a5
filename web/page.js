"use strict";
// The page's main thread: it takes the user's files in, hands them to the worker, and shows
// what the worker says. The decoding and the zip are the worker's, so the page never freezes.
(() => {
  const $ = (id) => document.getElementById(id);
  const source = $("worker-source").textContent;
  const workerUrl = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  const worker = new Worker(workerUrl);
  let busy = false;
  let zipUrl = null;
  let files = [];  // of the run, which the worker asks for block by block

  const log = (line) => {
    $("log").textContent += `${line}\n`;
  };

  function start(message) {
    if (busy) {
      log("Still converting: wait for the run before to end.");
      return;
    }
    busy = true;
    $("result").setAttribute("aria-busy", "true");
    files = message.files ?? [];
    $("log").textContent = "";
    $("download").hidden = true;
    if (zipUrl !== null) {
      URL.revokeObjectURL(zipUrl);
      zipUrl = null;
    }
    if (message.files) {
      message.files = files.map(({ name, size }) => ({ name, size }));
    }
    worker.postMessage(message);
  }

  async function read({ id, index, at, length }) {
    try {
      const bytes = await files[index].slice(at, at + length).arrayBuffer();
      worker.postMessage({ kind: "block", id, bytes }, [bytes]);
    } catch (error) {
      worker.postMessage({ kind: "block", id, error: error.message });
    }
  }

  worker.onmessage = ({ data }) => {
    switch (data.kind) {
      case "read":
        read(data);
        break;
      case "log":
        log(data.line);
        break;
      case "progress":
        $("progress").max = Math.max(data.total, 1);
        $("progress").value = data.done;
        $("counts").textContent =
          `${data.done} of ${data.total} files, ${data.failed} not converted`;
        break;
      case "done":
        busy = false;
        $("result").setAttribute("aria-busy", "false");
        if (data.zip) {
          zipUrl = URL.createObjectURL(data.zip);
          const link = $("download");
          link.href = zipUrl;
          link.textContent = `Download lptconv.zip (${data.converted} files)`;
          link.hidden = false;
          link.focus();
        }
        break;
      default:
        throw new Error(`the worker said ${data.kind}`);
    }
  };
  worker.onerror = (event) => {
    busy = false;
    $("result").setAttribute("aria-busy", "false");
    log(`The converter stopped: ${event.message}`);
  };

  // The files the user gave, of which only those of the chosen folder itself, not of its
  // subfolders: webkitRelativePath is "FOLDER/NAME" for them.
  const topLevel = (files) =>
    Array.from(files).filter((file) => file.webkitRelativePath.split("/").length <= 2);

  for (const id of ["files", "folder"]) {
    $(id).addEventListener("change", (event) => {
      start({ kind: "files", files: topLevel(event.target.files) });
      event.target.value = "";  // choosing the same files again converts them again
    });
  }

  // A dropped folder gives its own files, not its subfolders'.
  async function folderFiles(entry) {
    const reader = entry.createReader();
    const files = [];
    for (;;) {
      const entries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (entries.length === 0) {
        return files;
      }
      for (const child of entries.filter((e) => e.isFile)) {
        files.push(await new Promise((resolve, reject) => child.file(resolve, reject)));
      }
    }
  }

  const drop = $("drop");
  drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    // The items are readable only while the event lasts: what they give is taken first.
    const given = Array.from(event.dataTransfer.items)
      .filter((item) => item.kind === "file")
      .map((item) => [item.webkitGetAsEntry?.(), item.getAsFile()]);
    const files = [];
    for (const [entry, file] of given) {
      if (entry?.isDirectory) {
        files.push(...(await folderFiles(entry)));
      } else if (file !== null) {
        files.push(file);
      }
    }
    start({ kind: "files", files });
  });

  // Chromium-based browsers: the outputs beside the inputs, in the folder the user picks.
  if ("showDirectoryPicker" in window) {
    $("beside").hidden = false;
    $("convert-folder").addEventListener("click", async () => {
      let folder;
      try {
        folder = await window.showDirectoryPicker({ id: "lptconv", mode: "readwrite" });
      } catch (error) {
        if (error.name !== "AbortError") {
          log(`No folder: ${error.message}`);
        }
        return;
      }
      start({ kind: "folder", folder });
    });
  }
})();
