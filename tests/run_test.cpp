// End to end: the built tool, run in fresh folders; exact console text, exit status and files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "decode.h"
#include "lisatext_fixture.h"
#include "rtl/textfile.h"
#include "run_expect.h"
#include "tool_runner.h"

namespace {

using e2e::expectFailure;
using e2e::expectSuccess;
using e2e::Folder;
using e2e::kBanner;
using e2e::Result;
using e2e::RunOptions;
using e2e::Stream;
using lisatext::bytes;

/// A small Pascal unit, indented the way the editor stores it.
const std::vector<std::string>& program() {
  static const std::vector<std::string> lines = {
      "PROGRAM HELLO;",
      "",
      "VAR I: INTEGER;",
      "BEGIN",
      "  FOR I := 1 TO 3 DO",
      "    WRITELN('HELLO, LISA');",
      "END.",
  };
  return lines;
}

/// A setup: A.TEXT, and an output of it from an earlier run.
void programAndAnOldOutput(const Folder& f) {
  f.write("A.TEXT", lisatext::layout(program()));
  f.write("A.TEXT.txt", "old");
}

/// Enough lines for several pages and for more than one output block.
std::vector<std::string> bigProgram(int lines) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(lines));
  for (int i = 0; i < lines; ++i) {
    out.push_back(std::string(static_cast<std::size_t>(i % 13) * 2, ' ') + "X" + std::to_string(i) +
                  " := X" + std::to_string(i) + " + " +
                  std::string(static_cast<std::size_t>(i % 50), 'a') + ';');
  }
  return out;
}

/// The output of a file made of the header and `body`.
std::string convertedBody(const std::string& body) {
  return lisatext::decodeModel(body) + "\r\n";
}

/// A body that ends in the widest indent, its DLE the last byte of a read block and its count
/// byte the last of the file, written when the output buffer has `room` bytes left; then comes
/// the final line break. Before it, plain lines, no output flushed.
std::string bodyEndingInIndentWithRoom(std::size_t room) {
  constexpr std::size_t kBuffer = rtl::TextFile::kBlockSize;
  constexpr std::size_t kBlock = LPTCONV_BLOCK_SIZE;
  static_assert(kBuffer % kBlock == 0, "the read blocks end where the buffer fills");
  const std::size_t textBytes = kBuffer - 1 - lisatext::kPageSize;  // the body before the DLE
  const std::size_t lines = kBuffer - room - textBytes;             // each CR gives two bytes
  std::string body;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t length = (textBytes - lines) / lines + (line < (textBytes - lines) % lines);
    body += std::string(length, static_cast<char>('A' + line % 26)) + '\r';
  }
  return body + bytes({0x10, 0xFF});
}

/// Names that Win32 paths take as devices.
constexpr const char* kDevices[] = {"CON", "NUL", "AUX", "COM1", "LPT1"};

/// Characters that code page 437 lacks and has look-alike controls for: a note and an inverse
/// circle (CR and LF in its glyphs), a left arrow (ESC), fullwidth quote and slash; then an e
/// acute, which it has.
const std::string kLookAlikes =
    "\xE2\x99\xAA\xE2\x97\x99\xE2\x86\x90\xEF\xBC\x82\xEF\xBC\x8F\xC3\xA9";

/// Runs the tool while the Windows-side helper holds `name` open as `verb` says.
Result runWhileHeld(const Folder& folder, const std::string& verb, const std::string& name) {
  std::vector<std::string> hold = e2e::helperCommand();
  hold.push_back(verb);
  hold.push_back(name);
  e2e::Process holder(folder, hold, {}, true);
  EXPECT_NE(holder.outputUpTo("held").find("held"), std::string::npos);
  Result result = e2e::runTool(folder);
  holder.closeInput();
  EXPECT_EQ(holder.finish().exitStatus, 0);
  return result;
}

/// The environment of the test build for LPTCONV_FAULT=`faults`, with the decoding path
/// chosen; Wine reads names as UTF-8 under a UTF-8 locale only.
std::vector<std::string> faultyEnvironment(const std::string& faults) {
  std::vector<std::string> environment = e2e::decodePathEnvironment();
  environment.push_back("LPTCONV_FAULT=" + faults);
  environment.emplace_back("LANG=C.UTF-8");
  return environment;
}

/// `word` quoted for sh.
std::string shellQuoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

enum class Redirected { kOutput, kError };

/// Runs the test build (faults as in LPTCONV_FAULT=`faults`) with a console of Wine's: under
/// script(1), on a terminal of its own, one standard stream redirected to a file and the
/// other the console; with `codePage`, the console's code page set first. What went to the
/// file is the result's out or err; the other is what the terminal showed.
Result onConsole(const Folder& folder, Redirected redirected, const std::string& faults,
                 const std::string& codePage = "") {
  const Folder captured;
  const std::string file = captured.at("redirected");
  std::vector<std::string> tool = e2e::faultyToolCommand();
  std::string line;
  std::string exe;  // with a code page: chcp in cmd.exe, then the program by its Windows path
  if (!codePage.empty()) {
    exe = tool.back();
    tool.pop_back();
  }
  for (const std::string& word : tool) {
    line += shellQuoted(word) + ' ';
  }
  if (!codePage.empty()) {
    line += "cmd /c \"chcp " + codePage + " >nul & $(winepath -w " + shellQuoted(exe) + ")\" ";
  }
  line += (redirected == Redirected::kOutput ? "> " : "2> ") + shellQuoted(file);
  e2e::RunOptions options;
  options.environment = faultyEnvironment(faults);
  Result result = e2e::Process(folder, {"script", "-qec", line, "/dev/null"}, options).finish();
  (redirected == Redirected::kOutput ? result.out : result.err) = captured.read("redirected");
  return result;
}

/// A sparse input of about 4.3 GiB, by the pieces of it that are not holes: text before and
/// across 2^31 and 2^32, a DLE at 2^32 - 1 whose count byte is the first past 2^32 (the last
/// byte of a read block and the first of the next), and its last line across a read block.
std::vector<std::pair<off_t, std::string>> largeFilePieces() {
  constexpr off_t k2GiB = off_t{1} << 31;
  constexpr off_t k4GiB = off_t{1} << 32;
  constexpr off_t kLastBlock = k4GiB + (off_t{300} << 20);  // a read block's start
  static_assert(kLastBlock % LPTCONV_BLOCK_SIZE == 0);
  return {
      {0, lisatext::header() + "FIRST LINE\r" + bytes({0x10, 0x24}) + "INDENTED\r"},
      {k2GiB - 12, "ACROSS 2 GIB\rAFTER 2 GIB\r"},
      {k4GiB - 20, "JUST BELOW 4 GIB\rXY" + bytes({0x10, 0x23}) + "AFTER 4 GIB\r"},
      {kLastBlock - 10, "LAST LINE ACROSS A READ BLOCK\r"},
  };
}

/// Runs the test build with the faults that LPTCONV_FAULT=`faults` describes.
Result runFaulty(const Folder& folder, const std::string& faults) {
  RunOptions options;
  options.environment = faultyEnvironment(faults);
  return e2e::run(folder, e2e::faultyToolCommand(), options);
}

/// Whether a case runs against the build under test: some notions exist on POSIX only.
enum Platforms { kPosix = 1, kWindows = 2, kBoth = kPosix | kWindows };

struct Case {
  const char* name;
  Platforms platforms;
  std::function<void(const Folder&)> setup;
  RunOptions options;
  std::function<void(const Folder&, const Result&)> check;
  /// How the tool is run, when not simply with the options.
  std::function<Result(const Folder&)> run = nullptr;
  /// The setup needs root (to make a device node).
  bool setupNeedsRoot = false;
};

/// The entries in the order the tool's system lists them: on Windows, as FindNextFileW does.
std::vector<std::string> toolListingOrder(const Folder& folder) {
  if (!e2e::testingWindowsBuild()) {
    return folder.listingOrder();
  }
  const Result listed = e2e::Process(folder,
                                     [] {
                                       std::vector<std::string> command = e2e::helperCommand();
                                       command.emplace_back("list");
                                       return command;
                                     }(),
                                     {})
                            .finish();
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  return e2e::linesOf(listed.out);
}

/// Runs the Windows-side helper in `folder` and expects it to succeed.
void helper(const Folder& folder, const std::string& verb, const std::string& name) {
  std::vector<std::string> command = e2e::helperCommand();
  command.push_back(verb);
  command.push_back(name);
  const Result result = e2e::run(folder, command);
  ASSERT_EQ(result.exitStatus, 0) << verb << ' ' << name << ": " << result.err;
}

/// The inputs in the order the tool lists them; outputs added since keep that order.
std::vector<std::string> inputsInListingOrder(const Folder& folder) {
  std::vector<std::string> inputs;
  for (const std::string& name : toolListingOrder(folder)) {
    if (!name.ends_with(".txt")) {
      inputs.push_back(name);
    }
  }
  return inputs;
}

/// A dangling link named *.TEXT that the directory lists before every other *.TEXT entry:
/// the tool reports it first, which lets a test stall the tool there (see stalledRun).
std::string linkListedFirst(const Folder& folder) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = "GONE" + std::to_string(attempt) + ".TEXT";
    folder.link("nowhere", name);
    for (const std::string& entry : folder.listingOrder()) {
      if (entry.ends_with(".TEXT")) {
        if (entry == name) {
          return name;
        }
        break;
      }
    }
    std::filesystem::remove(folder.at(name));
  }
  throw std::runtime_error("no name is listed first");
}

/// Runs the tool with standard output stalled after the banner: the tool has listed the
/// folder and waits to report the first missing name while `meanwhile` changes the folder.
Result stalledRun(const Folder& folder, RunOptions options,
                  const std::function<void()>& meanwhile) {
  options.stallOutputAfter = kBanner.size();
  const std::unique_ptr<e2e::Process> tool = e2e::startTool(folder, options);
  tool->waitUntilStalled();
  meanwhile();
  return tool->finish();
}

/// Runs setfacl with `args` in `folder`; where it cannot (no setfacl, no ACLs on the file
/// system), marks the folder, so that the case's check skips.
void aclOrSkip(const Folder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), "setfacl");
  if (e2e::run(folder, args).exitStatus != 0) {
    folder.write(".no-acls", "");
  }
}

bool hasAcls(const Folder& folder) {
  return !folder.has(".no-acls");
}

/// The ACL of `name`, as getfacl writes it: one entry a line, numeric ids, no comments.
std::string aclOf(const Folder& folder, const std::string& name) {
  const Result result =
      e2e::run(folder, {"getfacl", "--omit-header", "--numeric", "--absolute-names", name});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string acl;
  for (const std::string& line : e2e::linesOf(result.out)) {
    if (!line.empty()) {
      acl += line.substr(0, line.find('\t')) + '\n';  // without getfacl's "#effective:" note
    }
  }
  return acl;
}

/// Groups of the runner's, of the folder and of the input, that the user nobody is not in.
constexpr gid_t kStaff = 65531;
constexpr gid_t kPay = 65530;

/// The input name whose output name is as long as a name may be, 255 characters.
const std::string kLongestInput = std::string(246, 'L') + ".TEXT";

/// The name that the Windows program puts a name of `file` aside under at its `attempt`, where
/// the system cannot remove a name at once (Wine): the file's index, its inode number there.
std::string asideName(const Folder& folder, const std::string& file, int attempt) {
  struct stat status {};
  EXPECT_EQ(::stat(folder.at(file).c_str(), &status), 0);
  char name[32];
  (void)std::snprintf(name, sizeof name, "~lpt%016llx.%02x",
                      static_cast<unsigned long long>(status.st_ino), attempt);
  return name;
}

/// Files named FILE0.TEXT, FILE1.TEXT ...
std::string numbered(int n) {
  return "FILE" + std::to_string(n) + ".TEXT";
}

RunOptions withOpenFileLimit(unsigned limit) {
  RunOptions options;
  options.openFileLimit = limit;
  return options;
}

RunOptions withFileSizeLimit(off_t bytes) {
  RunOptions options;
  options.fileSizeLimit = bytes;
  return options;
}

RunOptions withError(Stream err) {
  RunOptions options;
  options.err = err;
  return options;
}

RunOptions withArgs(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return options;
}

RunOptions withOutput(Stream out) {
  RunOptions options;
  options.out = out;
  return options;
}

RunOptions withSubfolder(std::string subfolder) {
  RunOptions options;
  options.subfolder = std::move(subfolder);
  return options;
}

/// Run as an unprivileged user, so that file permissions bind also when the tests run as root.
RunOptions asNobody(bool really = true) {
  RunOptions options;
  options.unprivileged = really;
  return options;
}

/// Runs the tool twice on a file system of `kind` that fixes every file's mode (fixed_modes).
RunOptions onFixedModes(const char* kind) {
  RunOptions options;
  options.wrapper = {"sh", LPTCONV_FIXED_MODES, kind};
  return options;
}

/// Both runs converted A.TEXT, and its output has the one mode the file system gives.
void expectConvertedWithFixedModes(const Folder& f, const Result& r) {
  if (r.exitStatus == 99) {
    GTEST_SKIP() << r.err;
  }
  EXPECT_EQ(f.read("first"), kBanner + e2e::summary(1));
  expectSuccess(r, "", 1);
  EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
  const std::string modes = f.read("modes");
  const std::vector<std::string> lines = e2e::linesOf(modes);
  ASSERT_EQ(lines.size(), 2U) << modes;
  EXPECT_EQ(lines[0].substr(lines[0].find(' ')), lines[1].substr(lines[1].find(' '))) << modes;
}

std::vector<std::string> names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"EmptyFolder",
       kBoth,
       [](const Folder&) {},
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 0);
         EXPECT_TRUE(f.entries().empty());
       }},

      {"MaskCases",
       kBoth,
       [](const Folder& f) {
         for (const char* name : {"A.TEXT", "b.text", "C.TeXt", "D.B.TEXT", ".TEXT", "E.TEXT.txt",
                                  "F.TEXTX", "G.TEXT1", "TEXT"}) {
           f.write(name, lisatext::layout({std::string("NAME ") + name}));
         }
         f.makeDirectory("H.TEXT");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 5);
         for (const char* name : {"A.TEXT", "b.text", "C.TeXt", "D.B.TEXT", ".TEXT"}) {
           EXPECT_EQ(f.read(std::string(name) + ".txt"),
                     lisatext::converted({std::string("NAME ") + name}))
               << name;
         }
         EXPECT_EQ(f.entries(),
                   names({".TEXT", ".TEXT.txt", "A.TEXT", "A.TEXT.txt", "C.TeXt", "C.TeXt.txt",
                          "D.B.TEXT", "D.B.TEXT.txt", "E.TEXT.txt", "F.TEXTX", "G.TEXT1", "H.TEXT",
                          "TEXT", "b.text", "b.text.txt"}));
       }},

      {"BodyCodes",
       kBoth,
       [](const Folder& f) {
         const std::string header = lisatext::header();
         f.write("EXACTHEADER.TEXT", header);
         f.write("ENDSINCR.TEXT", header + "END.\r");
         f.write("INDENTS.TEXT", header + bytes({0x10, 0x20, 'a', 0x10, 0x1F, 'b', 0x10, 0x21, 'c',
                                                 0x10, 0xFF, 'd', 'e', 0x10, 0x23, 'f', 0x0D}));
         f.write("COUNTSARENEVERCODES.TEXT",
                 header + bytes({0x10, 0x0D, 'a', 0x10, 0x10, 'b', 0x10, 0x00, 'c'}));
         f.write("NULS.TEXT", header + bytes({0, 'a', 0, 0, 'b'}) + std::string(3000, '\0') + "c");
         f.write("RAW.TEXT", header + bytes({'a', 0x0A, 'b', 0x09, 0x80, 0xC3, 0xA9, 0xFF, 0x01}));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 6);
         EXPECT_EQ(f.read("EXACTHEADER.TEXT.txt"), "\r\n");
         EXPECT_EQ(f.read("ENDSINCR.TEXT.txt"), "END.\r\n\r\n");
         EXPECT_EQ(f.read("INDENTS.TEXT.txt"), "ab c" + std::string(223, ' ') + "de   f\r\n\r\n");
         EXPECT_EQ(f.read("COUNTSARENEVERCODES.TEXT.txt"), "abc\r\n");
         EXPECT_EQ(f.read("NULS.TEXT.txt"), "abc\r\n");
         EXPECT_EQ(f.read("RAW.TEXT.txt"),
                   bytes({'a', 0x0A, 'b', 0x09, 0x80, 0xC3, 0xA9, 0xFF, 0x01, 0x0D, 0x0A}));
       }},

      {"LargerThanFourGiB",
       kBoth,
       [](const Folder& f) {
         f.write("HUGE.TEXT", "");
         const auto pieces = largeFilePieces();
         f.resize("HUGE.TEXT",
                  pieces.back().first + static_cast<off_t>(pieces.back().second.size()));
         for (const auto& [offset, piece] : pieces) {
           f.writeAt("HUGE.TEXT", offset, piece);
         }
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         // The holes are NULs, which vanish.
         EXPECT_EQ(f.read("HUGE.TEXT.txt"),
                   "FIRST LINE\r\n    INDENTED\r\nACROSS 2 GIB\r\nAFTER 2 GIB\r\n"
                   "JUST BELOW 4 GIB\r\nXY   AFTER 4 GIB\r\nLAST LINE ACROSS A READ BLOCK\r\n\r\n");
       }},

      // The widest indent with the least room the converter leaves in its output buffer, and
      // with one byte less, which flushes the buffer first, and one more.
      {"FinalIndentAtTheEdgeOfTheOutputBuffer",
       kBoth,
       [](const Folder& f) {
         for (const std::size_t room : {kDecodeRoom - 1, kDecodeRoom, kDecodeRoom + 1}) {
           f.write("ROOM" + std::to_string(room) + ".TEXT",
                   lisatext::header() + bodyEndingInIndentWithRoom(room));
         }
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 3);
         for (const std::size_t room : {kDecodeRoom - 1, kDecodeRoom, kDecodeRoom + 1}) {
           const std::string name = "ROOM" + std::to_string(room) + ".TEXT";
           EXPECT_TRUE(e2e::sameBytes(f.read(name + ".txt"),
                                      convertedBody(bodyEndingInIndentWithRoom(room))))
               << name;
         }
       }},

      {"PagesAndBlocks",
       kBoth,
       [](const Folder& f) {
         f.write("BIG.TEXT", lisatext::layout(bigProgram(40000)));
         // A DLE as the last byte of a read block, its count byte the first of the next.
         std::string body(LPTCONV_BLOCK_SIZE - 1 - lisatext::kPageSize, 'x');
         body += bytes({0x10, 0x25, 'y', 0x0D});
         body += std::string(LPTCONV_BLOCK_SIZE - 2, 'z') + bytes({0x10, 0x22});
         f.write("EDGE.TEXT", lisatext::header() + body);
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 2);
         EXPECT_TRUE(
             e2e::sameBytes(f.read("BIG.TEXT.txt"), lisatext::converted(bigProgram(40000))));
         const std::string edge = f.read("EDGE.TEXT.txt");
         EXPECT_TRUE(
             e2e::sameBytes(edge, convertedBody(f.read("EDGE.TEXT").substr(lisatext::kPageSize))));
         EXPECT_NE(edge.find("x     y\r\n"), std::string::npos);
       }},

      {"SecondInputShortStopsTheRun",
       kBoth,
       [](const Folder& f) {
         for (const char* name : {"ONE.TEXT", "TWO.TEXT", "THREE.TEXT"}) {
           f.write(name, lisatext::layout(program()));
         }
         // Which one is second is the directory's choice: shorten that one.
         f.resize(toolListingOrder(f)[1], 500);
       },
       {},
       [](const Folder& f, const Result& r) {
         const std::vector<std::string> order = inputsInListingOrder(f);
         expectFailure(r, "Read past end of file", "reading " + order[1], true);
         EXPECT_EQ(r.out, kBanner);
         EXPECT_EQ(f.read(order[0] + ".txt"), lisatext::converted(program()));
         EXPECT_EQ(f.read(order[1] + ".txt"), "");
         EXPECT_FALSE(f.has(order[2] + ".txt"));
       }},

      {"EmptyInput",
       kBoth,
       [](const Folder& f) { f.write("EMPTY.TEXT", ""); },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Read past end of file", "reading EMPTY.TEXT", true);
         EXPECT_EQ(r.out, kBanner);
         EXPECT_EQ(f.read("EMPTY.TEXT.txt"), "");
       }},

      {"FinalDleKeepsWhatCameBefore",
       kBoth,
       [](const Folder& f) { f.write("DLE.TEXT", lisatext::header() + "BEGIN\r" + bytes({0x10})); },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Read past end of file", "reading DLE.TEXT", true);
         EXPECT_EQ(f.read("DLE.TEXT.txt"), "BEGIN\r\n");
       }},

      {"SecondRunReplacesOutputs",
       kBoth,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.write("A.TEXT.txt", std::string(5000, '#'));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         expectSuccess(e2e::runTool(f), "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.entries(), names({"A.TEXT", "A.TEXT.txt"}));
       }},

      {"ArgumentsChangeNothing", kBoth,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       withArgs({"--help", "*.PAS", "B.TEXT", "/?"}),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
       }},

      {"SubfolderIsNotSearched",
       kBoth,
       [](const Folder& f) {
         f.makeDirectory("SUB");
         f.write("SUB/IN.TEXT", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 0);
         EXPECT_FALSE(f.has("SUB/IN.TEXT.txt"));
       }},

      {"HiddenAndReadOnlyInputs", kBoth,
       [](const Folder& f) {
         f.write(".HIDDEN.TEXT", lisatext::layout(program()));
         f.write("RO.TEXT", lisatext::layout(program()), 0444);
       },
       asNobody(e2e::canDropPrivileges() && !e2e::testingWindowsBuild()),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 2);
         EXPECT_EQ(f.read(".HIDDEN.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.read("RO.TEXT.txt"), lisatext::converted(program()));
       }},

      {"UnicodeName",
       kBoth,
       [](const Folder& f) {
         f.write("\xC3\x9Cn\xC3\xAF-\xE6\x97\xA5\xE6\x9C\xAC.TEXT", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("\xC3\x9Cn\xC3\xAF-\xE6\x97\xA5\xE6\x9C\xAC.TEXT.txt"),
                   lisatext::converted(program()));
       }},

      {"OutputNameTakenByDirectory",
       kBoth,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.makeDirectory("A.TEXT.txt");
       },
       {},
       [](const Folder&, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_EQ(r.out, kBanner);
       }},

      {"DanglingLinkIsNoSuchFile",
       kPosix,
       [](const Folder& f) {
         f.link("nowhere", "GONE.TEXT");
         f.link("nowhere", "\xFF\xFE.TEXT");
       },
       {},
       [](const Folder& f, const Result& r) {
         const std::vector<std::string> order = f.listingOrder();
         expectSuccess(r, "No such file " + order[0] + "\r\nNo such file " + order[1] + "\r\n", 2);
         EXPECT_EQ(f.entries().size(), 2U);
       }},

      {"LinksToFilesOnly",
       kPosix,
       [](const Folder& f) {
         f.write("real.dat", lisatext::layout(program()));
         f.link("real.dat", "L.TEXT");
         f.makeDirectory("dir");
         f.link("dir", "D.TEXT");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("L.TEXT.txt"), lisatext::converted(program()));
         EXPECT_FALSE(f.has("D.TEXT.txt"));
       }},

      {"SpecialFilesAreNotListed",
       kPosix,
       [](const Folder& f) {
         f.makeFifo("FIFO.TEXT");
         f.makeSocket("SOCK.TEXT");
         f.link("/dev/zero", "DEV.TEXT");
         f.write("A.TEXT", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.entries(),
                   names({"A.TEXT", "A.TEXT.txt", "DEV.TEXT", "FIFO.TEXT", "SOCK.TEXT"}));
       }},

      {"NonUtf8Name",
       kPosix,
       [](const Folder& f) { f.write("\xFF\xFE\x80.TEXT", lisatext::layout(program())); },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("\xFF\xFE\x80.TEXT.txt"), lisatext::converted(program()));
       }},

      // Wine reports a name too long for the file system as "file not found"; Windows does not.
      {"OutputNameTooLong",
       kPosix,
       [](const Folder& f) {
         f.write(std::string(250, 'N') + ".TEXT", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Invalid filename", "creating " + std::string(250, 'N'), true);
         EXPECT_EQ(f.entries().size(), 1U);
       }},

      {"StandardOutputFull", kBoth,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       withOutput(Stream::kDevFull),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Disk Full", "writing standard output", false);
         EXPECT_FALSE(f.has("A.TEXT.txt"));
       }},

      {"StandardOutputClosedPipe", kBoth,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       withOutput(Stream::kClosedPipe),
       [](const Folder&, const Result& r) {
         expectFailure(r, "Disk Full", "writing standard output", false);
       }},

      {"OutputPastFileSizeLimit", kPosix,
       [](const Folder& f) { f.write("BIG.TEXT", lisatext::layout(bigProgram(40000))); },
       withFileSizeLimit(100000),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Disk Full", "writing BIG.TEXT.txt", true);
         const std::string out = f.read("BIG.TEXT.txt");
         EXPECT_EQ(out.size(), 100000U);
         EXPECT_TRUE(lisatext::converted(bigProgram(40000)).starts_with(out));
       }},

      // Links planted at the output name: nothing is written through them, nor removed. Wine
      // takes a Unix link for its target.
      {"OutputNameIsLinkToFileElsewhere", kBoth,
       [](const Folder& f) {
         f.makeDirectory("run");
         f.write("victim", "not yours to replace");
         f.write("run/A.TEXT", lisatext::layout(program()));
         f.link("../victim", "run/A.TEXT.txt");
       },
       withSubfolder("run"),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_EQ(f.read("victim"), "not yours to replace");
         EXPECT_EQ(f.entries(), names({"run", "victim"}));
       }},

      // Windows finds a name in any letter case: an earlier output of another case is the
      // output's own name, and is replaced.
      {"EarlierOutputInAnotherLetterCase",
       kWindows,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.write("a.text.TXT", "stale");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.entries(), names({"A.TEXT", "A.TEXT.txt"}));
       }},

      {"OutputNameIsDanglingLink", kPosix,
       [](const Folder& f) {
         f.makeDirectory("run");
         f.write("run/A.TEXT", lisatext::layout(program()));
         f.link("../planted", "run/A.TEXT.txt");
       },
       withSubfolder("run"),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_FALSE(f.has("planted"));
       }},

      // Other names of a file at the output name: only that name is replaced, never the file
      // behind it. An archive can hold the input's own file under both names.
      {"OutputIsTheInputUnderAnotherName",
       kBoth,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.hardLink("A.TEXT", "A.TEXT.txt");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT"), lisatext::layout(program()));
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.entries(), names({"A.TEXT", "A.TEXT.txt"}));
       }},

      {"OutputIsAnotherNameOfAFileElsewhere", kBoth,
       [](const Folder& f) {
         f.makeDirectory("run");
         f.write("victim", "not yours to replace");
         f.write("run/A.TEXT", lisatext::layout(program()));
         f.hardLink("victim", "run/A.TEXT.txt");
       },
       withSubfolder("run"),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("victim"), "not yours to replace");
         EXPECT_EQ(f.read("run/A.TEXT.txt"), lisatext::converted(program()));
       }},

      // The name a file at the output name is put aside under, where the system cannot remove
      // a name at once, is the tool's own and short: a file of that name, one of an older
      // version's scheme, or one that a run killed in between left, is passed over.
      {"OutputIsAnotherNameOfAFileWhoseAsideNamesAreTaken", kBoth,
       [](const Folder& f) {
         f.makeDirectory("run");
         f.write("victim", "not yours to replace");
         f.write("run/A.TEXT", lisatext::layout(program()));
         f.hardLink("victim", "run/A.TEXT.txt");
         f.write("run/A.TEXT.txt~lptconv", "mine");
         f.write("run/" + asideName(f, "victim", 0), "mine too");
         f.hardLink("victim", "run/" + asideName(f, "victim", 1));
       },
       withSubfolder("run"),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("victim"), "not yours to replace");
         EXPECT_EQ(f.read("run/A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.read("run/A.TEXT.txt~lptconv"), "mine");
         EXPECT_EQ(f.read("run/" + asideName(f, "victim", 0)), "mine too");
       }},

      {"OutputOfTheLongestNameIsAnotherNameOfAFile", kBoth,
       [](const Folder& f) {
         f.makeDirectory("run");
         f.write("victim", "not yours to replace");
         f.write("run/" + kLongestInput, lisatext::layout(program()));
         f.hardLink("victim", "run/" + kLongestInput + ".txt");
       },
       withSubfolder("run"),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("victim"), "not yours to replace");
         EXPECT_EQ(f.read("run/" + kLongestInput + ".txt"), lisatext::converted(program()));
       }},

      // A folder that the runner may not change keeps the other name as it is.
      {"InputsOtherNameInAFolderThatCannotChange", kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()), 0666);
         f.hardLink("A.TEXT", "A.TEXT.txt");
         f.setMode(".", 0555);
       },
       asNobody(),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         f.setMode(".", 0777);
         EXPECT_EQ(f.read("A.TEXT"), lisatext::layout(program()));
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::layout(program()));
       }},

      // An input that is a link to its own output: that name is the input's only one.
      {"InputIsALinkToItsOwnOutput",
       kBoth,
       [](const Folder& f) {
         f.write("L.TEXT.txt", lisatext::layout(program()));
         f.link("L.TEXT.txt", "L.TEXT");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating L.TEXT.txt", true);
         EXPECT_EQ(f.read("L.TEXT.txt"), lisatext::layout(program()));
       }},

      // A file is the same file only on the same file system: the first files of two fresh
      // tmpfs mounts have the same inode number, and the output is not the input behind the
      // link. Mounted in a mount namespace of the run's own, which ends with it.
      {"InputOnAnotherFileSystemWithTheOutputsInodeNumber", kPosix,
       [](const Folder& f) {
         f.write("layout", lisatext::layout(program()));
         f.makeDirectory("run");
         f.makeDirectory("other");
       },
       [] {
         RunOptions options;
         options.subfolder = "run";
         // Where unshare cannot make a mount namespace (in a chroot whose root is no mount
         // point), 98.
         options.wrapper = {
             "sh",        "-c", "unshare -m true 2>/dev/null || exit 98; exec unshare -m \"$@\"",
             "sh",        "sh", "-c",
             R"sh(set -e
           mount -t tmpfs tmpfs . && mount -t tmpfs tmpfs ../other
           cd .  # into the mount over the current folder
           cp ../layout ../other/notes && echo stale >L.TEXT.txt
           ln -s ../other/notes L.TEXT
           [ "$(stat -c %i ../other/notes)" = "$(stat -c %i L.TEXT.txt)" ] || exit 99
           status=0 && "$@" || status=$?
           cp L.TEXT.txt ../result && exit "$status")sh", "sh"};
         return options;
       }(),
       [](const Folder& f, const Result& r) {
         if (r.exitStatus == 98) {
           GTEST_SKIP() << "unshare cannot make a mount namespace here";
         }
         if (r.exitStatus == 99) {
           GTEST_SKIP() << "the two tmpfs mounts gave their first files other inode numbers";
         }
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("result"), lisatext::converted(program()));
       },
       nullptr, true},

      // A device node at the output name, as an archive unpacked by root may hold: a plain
      // file takes its name, and the device is not written.
      {"DeviceAtTheOutputName",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.makeDevice("A.TEXT.txt", "/dev/full");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
       },
       nullptr,
       true},

      // In a folder that others may write, another user's file at the output name, open to
      // all: the private text must not land in it.
      {"AnotherUsersOutputInASharedFolder", kPosix,
       [](const Folder& f) {
         f.write("S.TEXT", lisatext::layout(program()), 0600);
         f.giveTo("S.TEXT", e2e::kNobody);
         f.write("S.TEXT.txt", "planted", 0666);
         f.giveTo("S.TEXT.txt", e2e::kAnotherUser);
       },
       asNobody(),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("S.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.owner("S.TEXT.txt"), e2e::kNobody);
         EXPECT_EQ(f.mode("S.TEXT.txt"), 0600U);
       }},

      // The same where the sticky bit keeps each user's names their own, as in /tmp.
      {"AnotherUsersOutputInAStickyFolder", kPosix,
       [](const Folder& f) {
         f.makeDirectory("shared");
         f.setMode("shared", 01777);
         f.write("shared/S.TEXT", lisatext::layout(program()), 0600);
         f.giveTo("shared/S.TEXT", e2e::kNobody);
         f.write("shared/S.TEXT.txt", "planted", 0666);
         f.giveTo("shared/S.TEXT.txt", e2e::kAnotherUser);
       },
       [] {
         RunOptions options = asNobody();
         options.subfolder = "shared";
         return options;
       }(),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating S.TEXT.txt", true);
         EXPECT_EQ(f.read("shared/S.TEXT.txt"), "planted");
         EXPECT_EQ(f.owner("shared/S.TEXT.txt"), e2e::kAnotherUser);
         EXPECT_EQ(f.mode("shared/S.TEXT.txt"), 0666U);
       }},

      // An output is open to no more users than its input, and is never a program.
      {"OutputPermissionsFollowInput",
       kPosix,
       [](const Folder& f) {
         f.write("PRIVATE.TEXT", lisatext::layout(program()), 0600);
         f.write("GROUP.TEXT", lisatext::layout(program()), 0640);
         f.write("EXECUTABLE.TEXT", lisatext::layout(program()), 0755);
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 3);
         EXPECT_EQ(f.mode("PRIVATE.TEXT.txt"), 0600U);
         EXPECT_EQ(f.mode("GROUP.TEXT.txt"), 0640U);
         EXPECT_EQ(f.mode("EXECUTABLE.TEXT.txt"), 0644U);  // less the umask of 022
       }},

      // An input reached through a link may lie behind folders that keep others out, which the
      // tool cannot see: its output is its owner's alone, new or kept.
      {"InputThroughALinkGivesAnOutputForItsOwnerAlone",
       kPosix,
       [](const Folder& f) {
         f.makeDirectory("private");
         f.write("private/notes", lisatext::layout(program()), 0644);
         f.setMode("private", 0700);
         f.link("private/notes", "README.TEXT");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("README.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.mode("README.TEXT.txt"), 0600U);
         f.setMode("README.TEXT.txt", 0644);
         expectSuccess(e2e::runTool(f), "", 1);
         EXPECT_EQ(f.mode("README.TEXT.txt"), 0600U);
       }},

      // Every output is a new file, made for its owner alone, then opened to what its input
      // allows now: whatever the output was before, and whoever holds it open.
      {"ReplacedOutputFollowsItsInput",
       kPosix,
       [](const Folder& f) {
         f.write("N.TEXT", lisatext::layout(program()), 0644);
         f.write("W.TEXT", lisatext::layout(program()), 0666);
         f.write("W.TEXT.txt", "stale", 0600);
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 2);
         EXPECT_EQ(f.mode("N.TEXT.txt"), 0644U);
         EXPECT_EQ(f.mode("W.TEXT.txt"), 0644U);  // less the umask of 022
         EXPECT_EQ(f.read("W.TEXT.txt"), lisatext::converted(program()));
         f.setMode("N.TEXT", 0600);
         expectSuccess(e2e::runTool(f), "", 2);
         EXPECT_EQ(f.mode("N.TEXT.txt"), 0600U);
         EXPECT_EQ(f.read("N.TEXT.txt"), lisatext::converted(program()));
       }},

      // Someone who kept the last run's output open reads that and nothing more, though the
      // input is now a private file reached through a link.
      {"OutputHeldOpenSeesNothingOfTheNextRun",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.makeDirectory("private");
         f.write("private/secret", lisatext::layout({"SECRET"}), 0600);
         f.setMode("private", 0700);
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         const int held = ::open(f.at("A.TEXT.txt").c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(held, 0);
         std::filesystem::remove(f.at("A.TEXT"));
         f.link("private/secret", "A.TEXT");
         expectSuccess(e2e::runTool(f), "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted({"SECRET"}));
         EXPECT_EQ(f.mode("A.TEXT.txt"), 0600U);
         std::string seen(4096, '\0');
         const ssize_t got = ::pread(held, seen.data(), seen.size(), 0);
         ::close(held);
         ASSERT_GE(got, 0);
         seen.resize(static_cast<std::size_t>(got));
         EXPECT_EQ(seen, lisatext::converted(program()));
       }},

      // Made with its owner's bits alone, before its group is known: no moment passes in which
      // another user could open it.
      {"OutputIsMadeForItsOwnerAlone",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()), 0644);
         f.write("B.TEXT", lisatext::layout(program()), 0444);
       },
       {},
       [](const Folder& f, const Result& r) {
         EXPECT_EQ(r.exitStatus, 0) << r.err;
         for (const char* name : {"A.TEXT.txt", "B.TEXT.txt"}) {
           EXPECT_NE(r.err.find(std::string("sys open ") + name + " new 0600\n"), std::string::npos)
               << name << ": " << r.err;
           EXPECT_EQ(f.mode(name), 0644U) << name;
         }
       },
       [](const Folder& f) { return runFaulty(f, "record"); }},

      // An input's ACL goes with it: a member of the input's group whom the ACL keeps out
      // reads the output no more than the input, and the user it names keeps what it has. What
      // the folder's default ACL gave the new file goes, and its mask with it.
      {"InputsAclGoesToItsOutput",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()), 0640);
         aclOrSkip(f, {"-m", "u:2002:r,g::-,m::r", "A.TEXT"});
         aclOrSkip(f, {"-d", "-m", "u::r", "."});
       },
       {},
       [](const Folder& f, const Result& r) {
         if (!hasAcls(f)) {
           GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
         }
         expectSuccess(r, "", 1);
         EXPECT_EQ(aclOf(f, "A.TEXT.txt"),
                   "user::rw-\nuser:2002:r--\ngroup::---\nmask::r--\nother::---\n");
       }},

      // A folder's default ACL names users whom the input does not: they get nothing of the
      // output, which has the input's bits less the umask.
      {"FoldersDefaultAclGivesNothing",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()), 0644);
         aclOrSkip(f, {"-d", "-m", "u:2004:rw", "."});
       },
       {},
       [](const Folder& f, const Result& r) {
         if (!hasAcls(f)) {
           GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
         }
         expectSuccess(r, "", 1);
         EXPECT_EQ(aclOf(f, "A.TEXT.txt"), "user::rw-\ngroup::r--\nother::r--\n");
         EXPECT_EQ(f.mode("A.TEXT.txt"), 0644U);
       }},

      // In a user namespace (rootless containers), an id the namespace does not map cannot be
      // set on the output: leaving out its entry could let in a user whom it denies, so the
      // output is its owner's alone, and the run goes on.
      {"InputsAclNamesAnIdThatDoesNotMapHere", kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()), 0644);
         f.write("A.TEXT.txt", "stale");
         aclOrSkip(f, {"-m", "u:23456:r", "A.TEXT"});
       },
       [] {
         RunOptions options;
         options.wrapper = {"sh", "-c",
                            "unshare -U -r true 2>/dev/null || exit 99; exec unshare -U -r \"$@\"",
                            "sh"};
         return options;
       }(),
       [](const Folder& f, const Result& r) {
         if (!hasAcls(f)) {
           GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
         }
         if (r.exitStatus == 99) {
           GTEST_SKIP() << "unshare cannot make a user namespace here";
         }
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(aclOf(f, "A.TEXT.txt"), "user::rw-\ngroup::---\nother::---\n");
       }},

      // The runner may read the input only through its group, or the input's owner may not read
      // it: the runner may still read and write what it made, and the input's owner, who may
      // stand in any class of the output, gets none.
      {"InputOfAnotherUserWhoMayNotReadIt", kPosix,
       [](const Folder& f) {
         f.makeDirectory("run");
         f.giveTo("run", e2e::kNobody);
         for (const auto& [name, mode] : {std::pair{"run/P.TEXT", 0040}, {"run/Q.TEXT", 0064}}) {
           f.write(name, lisatext::layout(program()), static_cast<mode_t>(mode));
           f.giveTo(name, e2e::kAnotherUser);
           f.giveToGroup(name, kStaff);
         }
       },
       [] {
         RunOptions options = asNobody();
         options.groups = {kStaff};
         options.subfolder = "run";
         return options;
       }(),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 2);
         for (const char* name : {"run/P.TEXT.txt", "run/Q.TEXT.txt"}) {
           EXPECT_EQ(f.owner(name), e2e::kNobody) << name;
           EXPECT_EQ(f.mode(name), 0600U) << name;
         }
       },
       nullptr, true},

      // A set-group-ID folder gives its own group, whose members had of the input what its
      // group or the others had: the least of the two.
      {"OutputInAnotherGroupThanItsInput", kPosix,
       [](const Folder& f) {
         f.makeDirectory("staff");
         f.giveToGroup("staff", kStaff);
         f.setMode("staff", 02770);
         const std::pair<const char*, mode_t> inputs[] = {{"staff/P.TEXT", 0640},
                                                          {"staff/K.TEXT", 0640},
                                                          {"staff/O.TEXT", 0604},
                                                          {"staff/R.TEXT", 0644}};
         for (const auto& [name, mode] : inputs) {
           f.write(name, lisatext::layout(program()), mode);
           f.giveTo(name, e2e::kNobody);
           f.giveToGroup(name, kPay);
         }
         f.write("staff/K.TEXT.txt", "stale", 0660);
         f.giveTo("staff/K.TEXT.txt", e2e::kNobody);
         f.giveToGroup("staff/K.TEXT.txt", kStaff);
       },
       [] {
         RunOptions options = asNobody();
         options.groups = {kStaff, kPay};
         options.subfolder = "staff";
         return options;
       }(),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 4);
         EXPECT_EQ(f.group("staff/P.TEXT.txt"), kStaff);
         EXPECT_EQ(f.mode("staff/P.TEXT.txt"), 0600U);
         EXPECT_EQ(f.read("staff/K.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.mode("staff/K.TEXT.txt"), 0600U);
         EXPECT_EQ(f.mode("staff/O.TEXT.txt"), 0600U);  // its group was kept out
         EXPECT_EQ(f.mode("staff/R.TEXT.txt"), 0644U);  // everyone could read it
       }},

      // FAT and exFAT, as on SD cards and USB sticks, refuse or ignore a change of mode: the
      // output keeps the one that every file there has, its input's too.
      {"OnFat", kPosix, [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       onFixedModes("fat"), expectConvertedWithFixedModes},
      {"OnExfat", kPosix, [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       onFixedModes("exfat"), expectConvertedWithFixedModes},

      // FAT through FUSE shows a user every file as root's, with one mode, and refuses the
      // user an ACL or a mode: the output keeps its mode where that lets in no one whom the
      // input keeps out; an input through a link gives an output for its owner alone, which
      // such a file system cannot make.
      {"OnAFileSystemOfFixedModesAndOwners",
       kPosix,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.mode("A.TEXT.txt"), 0600U);  // as it was made: the mode it has there
       },
       [](const Folder& f) { return runFaulty(f, "fixed 0755"); }},
      {"OnAFileSystemOfFixedModesThroughALink",
       kPosix,
       [](const Folder& f) {
         f.write("notes", lisatext::layout(program()));
         f.link("notes", "A.TEXT");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_FALSE(f.has("A.TEXT.txt"));
       },
       [](const Folder& f) { return runFaulty(f, "fixed 0755"); }},

      {"OutputOfReadOnlyInputCanBeReplaced", kPosix,
       [](const Folder& f) { f.write("RO.TEXT", lisatext::layout(program()), 0444); }, asNobody(),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         // The input's group is root's, the output's nobody's, whose members could read the
         // input as others.
         EXPECT_EQ(f.mode("RO.TEXT.txt"), 0644U);
         f.write("RO.TEXT", lisatext::layout(bigProgram(10)), 0444);
         expectSuccess(e2e::runTool(f, asNobody()), "", 1);
         EXPECT_EQ(f.read("RO.TEXT.txt"), lisatext::converted(bigProgram(10)));
       }},

      // A name that holds terminal controls is shown with "?" for them on a terminal only.
      {"NameOnTerminal", kPosix, [](const Folder& f) { f.link("nowhere", "\x1B[2J\aBELL.TEXT"); },
       withOutput(Stream::kTerminal),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "No such file ?[2J?BELL.TEXT\r\n", 1);
         expectSuccess(e2e::runTool(f), "No such file \x1B[2J\aBELL.TEXT\r\n", 1);
       }},

      // A name the console's character set cannot take still reaches the report, its ASCII
      // as it is and "?" for the rest.
      {"NameInReportThatCannotBeConverted",
       kBoth,
       // e acute, DEL and NEL (a C1 control): each a "?", as the fallback takes ASCII
       // characters but controls. On POSIX each byte of their UTF-8 is one, on Windows each
       // UTF-16 unit.
       [](const Folder& f) {
         f.write(
             "A\xC3\xA9\x7F\xC2\x85"
             "B.TEXT",
             "short");
       },
       {},
       [](const Folder&, const Result& r) {
         expectFailure(
             r, "Read past end of file",
             e2e::testingWindowsBuild() ? "reading A???B.TEXT (" : "reading A?????B.TEXT (", true);
       },
       [](const Folder& f) { return runFaulty(f, "unconvertible 1005"); }},

      {"NameInReportOnTerminal", kPosix,
       [](const Folder& f) { f.write("\x1B]0;owned\a.TEXT", "short"); },
       withError(Stream::kTerminal),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Read past end of file", "reading ?]0;owned?.TEXT (", true);
         expectFailure(e2e::runTool(f), "Read past end of file", "reading \x1B]0;owned\a.TEXT (",
                       true);
       }},

      {"UnreadableInput", kPosix,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program()), 0); }, asNobody(),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "opening A.TEXT", true);
         EXPECT_FALSE(f.has("A.TEXT.txt"));
       }},

      {"ReadOnlyOutputExists", kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.write("A.TEXT.txt", "keep", 0444);
       },
       asNobody(),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_EQ(f.read("A.TEXT.txt"), "keep");
       }},

      // Permission bits do not bind root, which replaces a read-only output; others cannot.
      {"ReadOnlyOutputExistsForTheUserRunning",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.write("A.TEXT.txt", "keep", 0444);
       },
       {},
       [](const Folder& f, const Result& r) {
         if (!e2e::canDropPrivileges()) {
           expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
           EXPECT_EQ(f.read("A.TEXT.txt"), "keep");
           return;
         }
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.mode("A.TEXT.txt"), 0644U);  // a new file, as its input allows
       }},

      // Who may replace an output is the effective user, whoever started the tool.
      {"ReadOnlyOutputExistsForAnEffectiveUser", kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.write("A.TEXT.txt", "keep", 0444);
       },
       [] {
         RunOptions options = asNobody();
         options.effectiveOnly = true;
         return options;
       }(),
       [](const Folder& f, const Result& r) {
#ifdef __SANITIZE_ADDRESS__
         // Started with other real ids than its effective ones, the program may not be traced,
         // nor read its own environment: the leak check, which must, stops it.
         GTEST_SKIP() << "the sanitizers cannot run in a program of two users";
#endif
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_EQ(f.read("A.TEXT.txt"), "keep");
       }},

      // Failing systems and hostile folders.
      {"OpenFilesExhausted", kPosix,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       withOpenFileLimit(4),  // standard streams and the input
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Too many open files", "creating A.TEXT.txt", true);
         EXPECT_FALSE(f.has("A.TEXT.txt"));
       }},

      {"UnreadableFolderListsNothing", kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.setMode(".", 0333);
       },
       asNobody(),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 0);
         f.setMode(".", 0777);
         EXPECT_FALSE(f.has("A.TEXT.txt"));
       }},

      {"SystemErrorOutsideTheTable",
       kPosix,
       [](const Folder& f) { f.link("/proc/self/mem", "MEM.TEXT"); },
       {},
       [](const Folder&, const Result& r) {
         expectFailure(r, "Unknown Run-Time error : 1005", "reading MEM.TEXT", true);  // EIO
       }},

      // What is not a plain file at the output name is replaced, never opened: a reader waiting
      // on a FIFO there would be woken by an open for writing.
      {"OutputNameIsFifo",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.makeFifo("A.TEXT.txt");
         f.write("S.TEXT", lisatext::layout(program()));
         f.makeSocket("S.TEXT.txt");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 2);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.read("S.TEXT.txt"), lisatext::converted(program()));
       }},

      {"OutputNameIsFifoWithAReader",
       kPosix,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.makeFifo("A.TEXT.txt");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
       },
       [](const Folder& f) {
         const int reader = ::open(f.at("A.TEXT.txt").c_str(), O_RDONLY | O_NONBLOCK);
         EXPECT_GE(reader, 0);
         Result result = e2e::runTool(f);
         // Linux tells a FIFO's reader POLLHUP once a writer has come and gone.
         pollfd waiting{reader, POLLIN, 0};
         EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the FIFO was opened for writing";
         (void)::close(reader);
         return result;
       }},

      {"StandardErrorClosed", kPosix, [](const Folder& f) { f.write("EMPTY.TEXT", ""); },
       withError(Stream::kClosed),
       [](const Folder&, const Result& r) {
         EXPECT_EQ(r.exitStatus, 217);
         EXPECT_EQ(r.out, kBanner);
       }},

      // A closed standard stream gets no file of the run's: the report of a failure goes
      // nowhere, not into the output that a descriptor 2 would otherwise be.
      {"StandardInputAndErrorClosed", kPosix,
       [](const Folder& f) { f.write("DLE.TEXT", lisatext::header() + "BEGIN\r" + bytes({0x10})); },
       [] {
         RunOptions options = withError(Stream::kClosed);
         options.inputClosed = true;
         return options;
       }(),
       [](const Folder& f, const Result& r) {
         EXPECT_EQ(r.exitStatus, 217);
         EXPECT_EQ(r.out, kBanner);
         EXPECT_EQ(f.read("DLE.TEXT.txt"), "BEGIN\r\n");
       }},

      {"StandardOutputClosed", kPosix,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       withOutput(Stream::kClosed),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Disk Full", "writing standard output", false);
         EXPECT_EQ(f.entries(), names({"A.TEXT"}));
       }},

      {"StandardErrorFull", kPosix, [](const Folder& f) { f.write("EMPTY.TEXT", ""); },
       withError(Stream::kDevFull),
       [](const Folder&, const Result& r) {
         EXPECT_EQ(r.exitStatus, 217);
         EXPECT_EQ(r.out, kBanner);
       }},

      {"InputRemovedBeforeItsTurn",
       kPosix,
       [](const Folder& f) {
         f.write("B.TEXT", lisatext::layout(program()));
         f.write("C.TEXT", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         const std::string gone = inputsInListingOrder(f)[0];
         expectSuccess(r, "No such file " + gone + "\r\nNo such file B.TEXT\r\n", 3);
         EXPECT_EQ(f.read("C.TEXT.txt"), lisatext::converted(program()));
         EXPECT_FALSE(f.has("B.TEXT.txt"));
       },
       [](const Folder& f) {
         linkListedFirst(f);
         return stalledRun(f, {}, [&] { std::filesystem::remove(f.at("B.TEXT")); });
       }},

      {"InputShrinksBeforeItsTurn",
       kPosix,
       [](const Folder& f) { f.write("B.TEXT", lisatext::layout(program())); },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Read past end of file", "reading B.TEXT", true);
         EXPECT_EQ(f.read("B.TEXT.txt"), "");
       },
       [](const Folder& f) {
         linkListedFirst(f);
         return stalledRun(f, {}, [&] { f.resize("B.TEXT", 100); });
       }},

      {"InputGrowsBeforeItsTurn",
       kPosix,
       [](const Folder& f) { f.write("B.TEXT", lisatext::layout(program())); },
       {},
       [](const Folder& f, const Result& r) {
         EXPECT_EQ(r.exitStatus, 0) << r.err;
         EXPECT_TRUE(e2e::sameBytes(f.read("B.TEXT.txt"), lisatext::converted(bigProgram(3000))));
       },
       [](const Folder& f) {
         linkListedFirst(f);
         return stalledRun(f, {}, [&] { f.write("B.TEXT", lisatext::layout(bigProgram(3000))); });
       }},

      // A device put in a listed file's place before its turn is no file: it is not read.
      {"DeviceSwappedInBeforeItsTurn",
       kPosix,
       [](const Folder& f) { f.write("B.TEXT", lisatext::layout(program())); },
       {},
       [](const Folder& f, const Result& r) {
         const std::vector<std::string> entries = f.entries();
         ASSERT_EQ(entries.size(), 2U);  // B.TEXT, and the link GONE*.TEXT listed before it
         expectSuccess(r, "No such file " + entries[1] + "\r\nNo such file B.TEXT\r\n", 2);
       },
       [](const Folder& f) {
         linkListedFirst(f);
         return stalledRun(f, {}, [&] {
           std::filesystem::remove(f.at("B.TEXT"));
           f.link("/dev/zero", "B.TEXT");
         });
       }},

      // And one put there between the test and the opening: the file that passed is gone.
      {"DeviceSwappedInAfterItsTest",
       kBoth,
       [](const Folder& f) { f.link("/dev/zero", "DEV.TEXT"); },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "File not found", "opening DEV.TEXT", true);
         EXPECT_FALSE(f.has("DEV.TEXT.txt"));
       },
       [](const Folder& f) { return runFaulty(f, "stat file"); }},

      // A terminal swapped in, opened by a tool that leads a session of its own and has no
      // terminal: it must not become the run's controlling terminal.
      {"TerminalSwappedInAfterItsTest",
       kPosix,
       [](const Folder&) {
         if (!e2e::canOpenTerminals()) {
           GTEST_SKIP() << "no pseudo-terminals here (is /dev/pts mounted?)";
         }
       },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "File not found", "opening TTY.TEXT", true);
         EXPECT_FALSE(f.has("TTY.TEXT.txt"));
         EXPECT_EQ(f.read("terminal"), "0");
       },
       [](const Folder& f) {
         const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         EXPECT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
         f.link(::ptsname(master), "TTY.TEXT");
         RunOptions options;
         options.environment = faultyEnvironment("stat file");
         options.stallErrorAfter = 1;  // held in its report, after the open
         std::vector<std::string> command = e2e::faultyToolCommand();
         command.insert(command.begin(), "setsid");
         e2e::Process tool(f, command, options);
         tool.waitUntilStalled(2);
         // The seventh field of its status: its controlling terminal, 0 for none.
         std::ifstream status("/proc/" + std::to_string(tool.pid()) + "/stat");
         std::string line;
         std::getline(status, line);
         std::istringstream fields(line.substr(line.rfind(')') + 2));
         std::string field;
         for (int i = 3; i <= 7; ++i) {
           fields >> field;
         }
         f.write("terminal", field);
         Result result = tool.finish();
         ::close(master);
         return result;
       }},

      // The same with a FIFO that no one writes: its open must not wait for a writer.
      {"FifoSwappedInAfterItsTest",
       kPosix,
       [](const Folder& f) {
         f.makeFifo("pipe");
         f.link("pipe", "FIFO.TEXT");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "File not found", "opening FIFO.TEXT", true);
         EXPECT_FALSE(f.has("FIFO.TEXT.txt"));
       },
       [](const Folder& f) { return runFaulty(f, "stat file"); }},

      {"FolderTurnsReadOnly", kPosix,
       [](const Folder& f) { f.write("B.TEXT", lisatext::layout(program())); }, asNobody(),
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating B.TEXT.txt", true);
         f.setMode(".", 0777);
         EXPECT_FALSE(f.has("B.TEXT.txt"));
       },
       [](const Folder& f) {
         linkListedFirst(f);
         return stalledRun(f, asNobody(), [&] { f.setMode(".", 0555); });
       }},

      {"TwentyThousandInputs",
       kPosix,
       [](const Folder& f) {
         for (int n = 0; n < 20000; ++n) {
           f.write(numbered(n), lisatext::layout({"LINE " + std::to_string(n)}));
         }
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 20000);
         EXPECT_EQ(f.entries().size(), 40000U);
         for (const int n : {0, 1, 9999, 19999}) {
           EXPECT_EQ(f.read(numbered(n) + ".txt"),
                     lisatext::converted({"LINE " + std::to_string(n)}));
         }
       }},

      {"ExpandsTwoHundredfoldInFlatMemory",
       kPosix,
       [](const Folder& f) {
         std::string body;
         for (int i = 0; i < 500000; ++i) {
           body += bytes({0x10, 0xFF});
         }
         f.write("WIDE.TEXT", lisatext::header() + body);
         f.makeDirectory("small");
         f.write("small/A.TEXT", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         const std::string out = f.read("WIDE.TEXT.txt");
         EXPECT_EQ(out.size(), 500000U * 223 + 2);
         EXPECT_EQ(out.find_first_not_of(' '), out.size() - 2);
         // The same memory as for a file of a few lines.
         RunOptions inSmall;
         inSmall.subfolder = "small";
         const Result small = e2e::runTool(f, inSmall);
         EXPECT_EQ(small.exitStatus, 0);
         EXPECT_LT(r.peakKib, small.peakKib + 1024) << "KiB for 111 MB of output";
       }},

      // Windows only: what the Windows file system adds.
      {"HeldWithoutSharing",
       kWindows,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "opening A.TEXT", true);
         EXPECT_FALSE(f.has("A.TEXT.txt"));
       },
       [](const Folder& f) { return runWhileHeld(f, "hold", "A.TEXT"); }},

      // An editor or a copy in progress may have it open: it is read all the same.
      {"HeldForWritingWithSharing",
       kWindows,
       [](const Folder& f) { f.write("A.TEXT", lisatext::layout(program())); },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
       },
       [](const Folder& f) { return runWhileHeld(f, "write", "A.TEXT"); }},

      // Each output is made with its input's DACL, protected from the folder's inheritable
      // entries, and every entry its own, though the input's were marked as its folder's.
      // (Wine keeps no DACL of a file, only its Unix permission bits: the DACL that the output
      // is made with is what its call shows.)
      {"OutputIsMadeWithItsInputsDacl",
       kWindows,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.write("A.TEXT.txt", "old");
         f.write("B.TEXT", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         EXPECT_EQ(r.exitStatus, 0) << r.err;
         const std::vector<std::string> calls = e2e::linesOf(r.err);
         for (const char* name : {"A.TEXT.txt", "B.TEXT.txt"}) {
           const std::string made = std::string("sys CreateFileW ") + name + " new protected";
           EXPECT_NE(std::find(calls.begin(), calls.end(), made), calls.end())
               << name << ": " << r.err;
           EXPECT_EQ(f.read(name), lisatext::converted(program())) << name;
         }
       },
       [](const Folder& f) { return runFaulty(f, "record;dacl inherited"); }},

      // A reparse point at the output name: a link stays, and what it leads to; a file whose
      // data its file system keeps elsewhere (a cloud placeholder) is replaced like any file.
      {"ReparsePointAtTheOutputName",
       kWindows,
       programAndAnOldOutput,
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_EQ(f.read("A.TEXT.txt"), "old");
         expectSuccess(runFaulty(f, "reparse 9000001a"), "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
       },
       [](const Folder& f) { return runFaulty(f, "reparse a000000c"); }},  // a symbolic link

      // Files are the same file only on the same volume: an input on another one whose index
      // is the existing output's is another file, and the output is replaced.
      {"InputOnAnotherVolumeWithTheOutputsIndex",
       kWindows,
       programAndAnOldOutput,
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
       },
       [](const Folder& f) { return runFaulty(f, "index same;volume other A.TEXT"); }},
      // What the output name opens on another volume than its folder's is not the name's own
      // entry, whatever its path there: it stays.
      {"OutputNameOpensOnAnotherVolume",
       kWindows,
       programAndAnOldOutput,
       {},
       [](const Folder& f, const Result& r) {
         expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
         EXPECT_EQ(f.read("A.TEXT.txt"), "old");
       },
       [](const Folder& f) { return runFaulty(f, "volume other A.TEXT.txt"); }},

      // Another program has the existing output mapped into memory: a new file takes its name
      // where the system lets the old one go, else the run says "Access denied".
      {"OutputMappedByAnotherProgram",
       kWindows,
       programAndAnOldOutput,
       {},
       [](const Folder& f, const Result& r) {
         if (r.exitStatus == 0) {
           expectSuccess(r, "", 1);
           EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
         } else {
           expectFailure(r, "Access denied", "creating A.TEXT.txt", true);
           EXPECT_EQ(f.read("A.TEXT.txt"), "old");
         }
       },
       [](const Folder& f) { return runWhileHeld(f, "map", "A.TEXT.txt"); }},

      // Names of devices to Win32 paths are files here like any other.
      {"DeviceNamesAreFiles",
       kBoth,
       [](const Folder& f) {
         for (const char* device : kDevices) {
           f.write(std::string(device) + ".TEXT", lisatext::layout({std::string("IN ") + device}));
         }
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", std::size(kDevices));
         for (const char* device : kDevices) {
           EXPECT_EQ(f.read(std::string(device) + ".TEXT.txt"),
                     lisatext::converted({std::string("IN ") + device}))
               << device;
         }
       }},

      // A console of code page 437, as cmd.exe gives, with the output redirected to a file: a
      // character the code page lacks is "?", never a look-alike control.
      {"NamesOfARedirectedConsoleWithoutBestFit",
       kWindows,
       [](const Folder& f) { f.write(kLookAlikes + ".TEXT", "short"); },
       {},
       [](const Folder&, const Result& r) {
         // Note, inverse circle, arrow, fullwidth quote and slash; e acute is in the code page.
         expectSuccess(r, "No such file ?????\x82.TEXT\r\n", 1);
       },
       [](const Folder& f) { return onConsole(f, Redirected::kOutput, "missing"); }},

      {"NamesInTheReportOfARedirectedConsoleWithoutBestFit",
       kWindows,
       [](const Folder& f) { f.write(kLookAlikes + ".TEXT", "short"); },
       {},
       [](const Folder&, const Result& r) {
         expectFailure(r, "Read past end of file", "reading ?????\x82.TEXT (", true);
       },
       [](const Folder& f) { return onConsole(f, Redirected::kError, ""); }},

      // Standard output a console: what the console would obey is "?".
      {"NamesOnAConsole",
       kWindows,
       [](const Folder& f) { f.write("A\xC3\xA9\x7F\xC2\x9B\xE2\x99\xAA.TEXT", "short"); },
       {},
       [](const Folder&, const Result& r) {
         EXPECT_EQ(r.exitStatus, 0) << r.err;
         // DEL and CSI as "?"; the console shows what the UTF-8 code page holds.
         EXPECT_NE(r.out.find("No such file A\xC3\xA9??\xE2\x99\xAA.TEXT"), std::string::npos)
             << r.out;
       },
       [](const Folder& f) { return onConsole(f, Redirected::kError, "missing", "65001"); }},

      {"HiddenAttribute",
       kWindows,
       [](const Folder& f) {
         f.write("A.TEXT", lisatext::layout(program()));
         f.write("A.TEXT.txt", "old");
         helper(f, "hide", "A.TEXT");
         helper(f, "hide", "A.TEXT.txt");
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("A.TEXT.txt"), lisatext::converted(program()));
       }},

      {"LongNamesNotAliases",
       kWindows,
       [](const Folder& f) {
         f.write("Long Program Name.TEXT", lisatext::layout(program()));
         f.write("ABCDEFGHIJKL.text", lisatext::layout(program()));
         f.write("NOTES.TEXTFILE", lisatext::layout(program()));
       },
       {},
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 2);
         EXPECT_EQ(f.read("Long Program Name.TEXT.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.read("ABCDEFGHIJKL.text.txt"), lisatext::converted(program()));
         EXPECT_EQ(f.entries().size(), 5U);
       }},

      {"FullPathPastMaxPath", kWindows,
       [](const Folder& f) {
         f.makeDirectory("D");
         f.makeDirectory("D/" + std::string(150, 'd'));
         f.write("D/" + std::string(150, 'd') + "/" + std::string(120, 'n') + ".TEXT",
                 lisatext::layout(program()));
       },
       withSubfolder("D/" + std::string(150, 'd')),
       [](const Folder& f, const Result& r) {
         expectSuccess(r, "", 1);
         EXPECT_EQ(f.read("D/" + std::string(150, 'd') + "/" + std::string(120, 'n') + ".TEXT.txt"),
                   lisatext::converted(program()));
       }},
  };
  return all;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

/// Each case runs against the shipped tool (an empty path), and against the test build once
/// per decoding path this CPU has: each path must give the same files and the same console.
class Run : public testing::TestWithParam<std::tuple<Case, std::string>> {
 protected:
  void TearDown() override { e2e::useDecodePath(""); }
};

TEST_P(Run, Case) {
  const auto& [c, path] = GetParam();
  if ((c.platforms & (e2e::testingWindowsBuild() ? kWindows : kPosix)) == 0) {
    GTEST_SKIP() << "no such notion on this platform";
  }
  if (c.options.unprivileged && !e2e::canDropPrivileges()) {
    GTEST_SKIP() << "needs root to run the tool as another user";
  }
  if (c.setupNeedsRoot && !e2e::canDropPrivileges()) {
    GTEST_SKIP() << "needs root for its setup (a device node, a mount)";
  }
  if ((c.options.out == Stream::kTerminal || c.options.err == Stream::kTerminal) &&
      !e2e::canOpenTerminals()) {
    GTEST_SKIP() << "no pseudo-terminals here (is /dev/pts mounted?)";
  }
  e2e::useDecodePath(path);
  const Folder folder;
  c.setup(folder);
  if (IsSkipped()) {
    return;  // the setup found that the machine lacks what the case needs
  }
  const Result result = c.run ? c.run(folder) : e2e::runTool(folder, c.options);
  c.check(folder, result);
}

std::vector<std::string> shippedAndEachPath() {
  std::vector<std::string> paths = {""};
  for (const std::string& path : e2e::decodePaths()) {
    paths.push_back(path);
  }
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Table, Run,
                         testing::Combine(testing::ValuesIn(cases()),
                                          testing::ValuesIn(shippedAndEachPath())),
                         [](const testing::TestParamInfo<std::tuple<Case, std::string>>& info) {
                           const std::string& path = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (path.empty() ? "" : "_" + path);
                         });

// More inputs than a 16-bit count holds, each converted on its own, in memory that does not
// grow with their number beyond the list of names. Once, against the shipped tool: the
// decoding paths have nothing to add here.
TEST(LargeFolder, SeventyThousandInputs) {
  if (e2e::toolCommand().size() > 1) {
    GTEST_SKIP() << "the tool runs in an emulator, where 70,000 files take minutes";
  }
  constexpr int kInputs = 70000;
  // Built by appending: GCC 12 warns falsely of "literal" + std::string + "literal".
  const auto nameOf = [](int i) { return std::to_string(i).append(".TEXT"); };
  const auto lineOf = [](int i) { return std::to_string(i).insert(0, "LINE OF "); };
  const Folder one;
  one.write(nameOf(0), lisatext::header() + lineOf(0) + '\r');
  const Result small = e2e::runTool(one);
  expectSuccess(small, "", 1);

  const Folder folder;
  for (int i = 0; i < kInputs; ++i) {
    folder.write(nameOf(i), lisatext::header() + lineOf(i) + '\r');
  }
  const Result result = e2e::runTool(folder);
  expectSuccess(result, "", kInputs);
  int right = 0;
  for (int i = 0; i < kInputs; ++i) {
    right += folder.read(nameOf(i) + ".txt") == lineOf(i) + "\r\n\r\n" ? 1 : 0;
  }
  EXPECT_EQ(right, kInputs);
  // The names themselves take about 2 MiB; a buffer or a handle kept per file would take
  // hundreds. (The child counts what it had before exec, a copy of this process: under
  // AddressSanitizer, which keeps what this process freed, that is hundreds of MiB too.)
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(result.peakKib, small.peakKib + 8L * 1024)
      << "KiB for " << kInputs << " inputs, " << small.peakKib << " for one";
#endif
  (void)std::printf("peak memory: %ld KiB for %d inputs, %ld KiB for one\n", result.peakKib,
                    kInputs, small.peakKib);
}

}  // namespace
