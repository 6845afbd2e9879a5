// What the page shows of a run: a row for each file given, the counts and the progress bar,
// and what the console tool would print.

// The console tool's own lines and report (src/batchrun.cpp, src/rtl/errorreport.cpp): the
// places that its report names where it reads past the end of a file, in its header or for a
// DLE's count byte.
const BANNER =
  "V1.0 Convert a  Lisa Pascal TEXT source to plain txt file, " +
  "each *.TEXT here to *.TEXT.txt beside it";
const SUMMARY = "Convert finished, number of files converted ";
const READ_PAST_END = "Read past end of file";
const READ_IN_HEADER = "striplisafile.cpp:37";
const READ_COUNT_BYTE = "striplisafile.cpp:48";
const CALLED_AT = "batchrun.cpp:24";
const HEADER_SIZE = 1024;

const $ = (id) => document.getElementById(id);
const files = (count) => `${count} ${count === 1 ? "file" : "files"}`;
const counted = new Intl.NumberFormat("en");
const bytes = (count) => `${counted.format(count)} ${count === 1 ? "byte" : "bytes"}`;

/// The eight hexadecimal digits that the console tool's report gives a place of its source:
/// FNV-1a of the place's text, as src/rtl/errorreport.cpp makes them.
function placeId(place) {
  let hash = 0x811c9dc5;
  for (const c of place) {
    hash = Math.imul(hash ^ c.charCodeAt(0), 16777619) >>> 0;
  }
  return hash.toString(16).toUpperCase().padStart(8, "0");
}

/// The console tool's report of the file `name` of `size` bytes, which it reads past the end
/// of, as it writes it to a file or a pipe.
function report(name, size) {
  const place = size < HEADER_SIZE ? READ_IN_HEADER : READ_COUNT_BYTE;
  return [
    `An unhandled exception occurred at $${placeId(place)}:`,
    `EInOutError: ${READ_PAST_END}`,
    `  $${placeId(place)}  STRIPLISAFILE: reading ${shown(name)} (${place})`,
    `  $${placeId(CALLED_AT)}  called from batchRun (${CALLED_AT})`,
    "",
  ];
}

/// Why a file of `size` bytes that the console tool would stop at gives no output.
function whyNot(size) {
  const why = size < HEADER_SIZE ? `it is shorter than its ${HEADER_SIZE}-byte header`
    : "it ends inside a blank-count pair, a DLE without its count byte";
  return `not converted: ${why} (the console tool stops at it: "${READ_PAST_END}")`;
}

// The kinds of rows, by what a reader must see first: the files not converted, then those
// flagged, then the rest.
const RED = new Set(["failed", "clash", "cancelled"]);
const AMBER = new Set(["plain", "mac", "renamed", "left"]);
const rank = (kind) => (RED.has(kind) ? 0 : AMBER.has(kind) ? 1 : 2);

/// The row of an input and its result: its kind and what became of it. `input.entry` is its
/// output's name in the zip, absent in the folder way.
function described(input, r) {
  if (r.cancelled) {
    return ["cancelled", "not converted: the run was cancelled"];
  }
  const output = shown(input.entry ?? `${input.name}.txt`);
  if (isAppleDouble(input.name)) {
    return ["mac", "Mac metadata (AppleDouble), not a Lisa file: the console tool " +
      (r.whole ? `converts it into junk (${output}, ${bytes(r.made)})` :
        `stops at it ("${READ_PAST_END}")`)];
  }
  if (r.error !== undefined) {
    return ["failed", `not converted: ${r.error}`];
  }
  if (!r.whole) {
    return ["failed", whyNot(r.size)];
  }
  const made = `${output}, ${bytes(r.made)}`;
  const clash = input.clash ? `; ${input.clash}` : "";
  const renamed = input.entry !== undefined && input.entry !== `${input.name}.txt`
    ? `; its name in the zip has "_" for each \\, / or :, which a zip name may not hold` : "";
  if (r.plain) {
    return ["plain", `plain text, converted with its first ${HEADER_SIZE} bytes dropped as the ` +
      `layout says: no NUL byte in them, so probably not a Lisa TEXT file (${made})` +
      `${renamed}${clash}`];
  }
  return [input.clash ? "clash" : renamed ? "renamed" : "converted",
    `converted: ${made}${renamed}${clash}`];
}

/// A row of the results list: the file's name, and on the next line what became of it. One
/// text node a row: in Chromium an element more in each row costs as much again to lay out as
/// the row's text.
function row(name, kind, text) {
  const item = document.createElement("div");
  item.setAttribute("role", "listitem");
  item.className = kind;
  item.textContent = `${shown(name)}\n${text}`;
  item.name = name;
  return item;
}

// The counts are shown four times a second, and the rows as often while they are few, each
// file's once its result is in and those before it are shown. Every change to the page costs
// the browser a new layout: new rows come less often the more there are (every second for
// each 20,000), so that showing them costs the run a part of its time.
const SHOW_EVERY = 250;  // ms
const ROWS_A_MS = 20;
// The rows are laid out in chunks of this many, and a chunk out of sight is skipped whole
// (content-visibility): WebKit lays out a box for every row of the list otherwise, in sight or
// not, most of what a run of many files cost it.
const ROWS_A_CHUNK = 100;

/// The results of a run of `total` files, as they come: `told(input, result)` for each input
/// in order, `leftOut(name, text)` for the files left out, and `ended(how)`. `progress()` says
/// how far the run has come; `zipWay`, whether its outputs go into a zip.
function results(total, progress, zipWay) {
  const list = $("files-list");
  list.textContent = "";
  $("log").textContent = "";
  $("console-note").hidden = true;
  const waiting = [];
  const all = [];
  const kinds = new Map();
  let inputs = [];
  let shownRows = 0;
  let rowsAt = 0;
  let timer = null;
  let chunk = null;  // the last chunk of the list, while it has room
  let done = 0;
  let converted = 0;
  let failure = null;  // the first file the console tool would stop at
  let engine = "";

  const count = (kind) => kinds.set(kind, (kinds.get(kind) ?? 0) + 1);
  const add = (name, kind, text) => {
    const item = row(name, kind, text);
    waiting.push(item);
    all.push(item);
    count(kind);
    soon();
  };
  const soon = () => {
    timer ??= setTimeout(show, SHOW_EVERY);
  };
  const put = (items) => {
    for (const item of items) {
      if (chunk === null || chunk.childElementCount === ROWS_A_CHUNK) {
        chunk = document.createElement("div");
        chunk.className = "chunk";
        list.append(chunk);
      }
      chunk.append(item);
    }
  };

  /// Shows what is to be shown; the rows too where `every` or where they are due.
  function show(every = false) {
    clearTimeout(timer);
    timer = null;
    if (every || performance.now() - rowsAt >= Math.max(SHOW_EVERY, shownRows / ROWS_A_MS)) {
      shownRows += waiting.length;
      rowsAt = performance.now();
      put(waiting.splice(0));
    }
    if (inputs === null) {
      return;  // ended: the counts say how
    }
    soon();  // the bar moves within a long file too
    const { done: finished } = progress();
    const notConverted = finished - converted;
    bar();
    // The file named is the one the next row waits for: a long one is seen to be under way.
    $("counts").textContent = finished < total
      ? `${finished} of ${files(total)}, ${notConverted} not converted; ` +
        `converting ${shown(inputs[finished].name)}`
      : `${files(converted)} converted, ${notConverted} not converted`;
  }

  // The bar moves as the files are done, and within a large one as it is decoded.
  function bar() {
    const { done: finished, fraction } = progress();
    $("progress").max = Math.max(total, 1);
    $("progress").value = finished + fraction;
  }

  return {
    bar,
    listed(given) {
      inputs = given;
      show();
    },
    leftOut: (name, text) => add(name, "left", text),
    engine(name) {
      engine = name;
    },
    told(input, r) {
      const [kind, text] = described(input, r);
      done += 1;
      if (r.whole && !r.cancelled) {
        converted += 1;
      } else if (failure === null && !r.cancelled && r.error === undefined) {
        failure = { name: input.name, size: r.size };
      }
      add(input.name, kind, text);
    },
    /// The run's end, `how` it ended: the problems first, in name order within each kind, the
    /// counts of each, and what the console tool would have said.
    ended(how) {
      inputs = null;
      clearTimeout(timer);
      timer = null;
      const order = all.slice().sort((a, b) =>
        rank(a.className) - rank(b.className) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      // Laid out again only where the order changes.
      if (order.some((item, at) => item !== all[at])) {
        list.textContent = "";
        chunk = null;
        put(order);
      } else {
        put(waiting);
      }
      waiting.length = 0;
      const flagged = [["plain", "plain text"], ["mac", "Mac metadata"],
        ["renamed", "renamed in the zip"], ["clash", "twins"], ["left", "left out"]]
        .filter(([kind]) => kinds.has(kind))
        .map(([kind, what]) => `${kinds.get(kind)} ${what}`);
      const tally = `${files(converted)} converted, ${done - converted} not converted` +
        (flagged.length > 0 ? `; ${flagged.join(", ")}` : "");
      const decoded = engine === "JavaScript"
        ? "; decoded by JavaScript, as WebAssembly is off in this browser" : "";
      if (how.stopped !== undefined) {
        list.prepend(row("The run stopped", "failed", how.stopped));
        $("counts").textContent = `The run stopped: ${how.stopped}`;
      } else if (how.cancelled) {
        $("counts").textContent = `Cancelled${zipWay ? ", no zip made" : ""}: ${tally}`;
      } else {
        $("counts").textContent = `${tally}${decoded}`;
      }
      $("progress").value = $("progress").max;
      const log = [BANNER];
      if (failure !== null) {
        log.push(...report(failure.name, failure.size));
        $("console-note").hidden = false;
      } else if (how.stopped === undefined && !how.cancelled) {
        log.push(SUMMARY + converted);
      }
      $("log").textContent = `${log.join("\n")}\n`;
    },
  };
}
