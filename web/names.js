// Names are data: what the page makes of a file's name, in one place.

/// A name as the page shows it, in every text it makes: control characters become "?", as the
/// console tool shows them on a terminal, so that no name can make a line of its own.
const shown = (name) => name.replace(/[\u0000-\u001f\u007f-\u009f]/g, "?");

/// The name of an output in the zip: its input's with ".txt", where "\", "/" and ":" become
/// "_". The zip format keeps "/" for folders and allows neither of the others, and an
/// extractor on Windows that splits names at "\" would write outside its folder.
const zipEntryName = (name) => `${name}.txt`.replace(/[\\/:]/g, "_");

const isText = (name) => /\.text$/i.test(name);

/// Mac metadata (AppleDouble) that an archive made on a Mac holds beside each file.
const isAppleDouble = (name) => name.startsWith("._");

/// The name as a file system that tells no letter case or Unicode form apart sees it.
const folded = (name) => name.normalize("NFC").toLowerCase();
