// Where a run's outputs go: the zip, offered as a download once it is whole; or, in
// Chromium-based browsers, the folder the user picks, each output beside its input.

let zipUrl = null;

/// Takes the last run's zip back: its link goes.
function withdrawZip() {
  $("download").hidden = true;
  if (zipUrl !== null) {
    URL.revokeObjectURL(zipUrl);
    zipUrl = null;
  }
}

/// Offers the zip of a run that converted `converted` files, and takes the focus to it.
function offerZip(zip, converted) {
  if (converted === 0) {
    return;
  }
  zipUrl = URL.createObjectURL(zip);
  const link = $("download");
  link.href = zipUrl;
  link.dataset.bytes = zip.size;  // for web/bench.mjs
  link.textContent = `Download lptconv.zip (${files(converted)})`;
  link.hidden = false;
  link.focus();
}

// The zip's entries carry the run's time, as the console tool's outputs have the time they are
// written (a file's own time costs Chromium a wait for its browser process, longer than reading
// a small file): a date from 1980 to 2107 in local time, a clock outside that taken to the
// nearest end.
const EARLIEST = new Date(1980, 0, 1, 0, 0, 0).getTime();
const LATEST = new Date(2107, 11, 31, 23, 59, 58).getTime();
const zipTime = (time) =>
  Math.min(Math.max(Number.isFinite(time) ? time : EARLIEST, EARLIEST), LATEST);

/// The inputs of a folder the user picked, for the folder way: the entries the browser calls
/// files and whose names end in .TEXT. It shows no links.
async function besideInputs(folder) {
  const inputs = [];
  for await (const [name, input] of folder.entries()) {
    if (input.kind === "file" && isText(name)) {
      inputs.push({ name, input, folder });
    }
  }
  return inputs;
}

/// Asks the user for a folder to convert in place: the folder, or null (the note says why,
/// unless the user just changed their mind).
async function pickFolder() {
  try {
    return await window.showDirectoryPicker({ id: "lptconv", mode: "readwrite" });
  } catch (error) {
    if (error.name !== "AbortError") {
      const refused = $("refused");
      refused.textContent = `No folder: ${error.message}`;
      refused.hidden = false;
    }
    return null;
  }
}
