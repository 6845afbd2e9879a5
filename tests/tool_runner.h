// Runs the built tool in a folder of its own and collects what it did, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

/// The user an unprivileged run is, and one more, whose files that user does not own.
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kAnotherUser = 65533;

/// A fresh folder under the system's temporary directory, removed with all it holds.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;
  std::string read(const std::string& name) const;
  /// True when the entry exists, a dangling link included.
  bool has(const std::string& name) const;
  void makeDirectory(const std::string& name) const;
  void link(const std::string& target, const std::string& name) const;
  /// Another name for the file `target`, a hard link.
  void hardLink(const std::string& target, const std::string& name) const;
  /// Gives the entry to the user and group `id` (needs root).
  void giveTo(const std::string& name, uid_t id) const;
  /// The owner of the entry.
  uid_t owner(const std::string& name) const;
  /// Gives the entry to the group `id`, keeping its owner (needs root).
  void giveToGroup(const std::string& name, gid_t id) const;
  /// The group of the entry.
  gid_t group(const std::string& name) const;
  void makeFifo(const std::string& name) const;
  /// A device node for the same device as `device`, such as /dev/full (needs root).
  void makeDevice(const std::string& name, const std::string& device) const;
  void makeSocket(const std::string& name) const;
  void setMode(const std::string& name, mode_t mode) const;
  /// The permission bits of the entry.
  mode_t mode(const std::string& name) const;
  /// Cuts or extends a file in place, keeping its place in the directory; what it grows by is
  /// a hole, which costs no disk.
  void resize(const std::string& name, off_t size) const;
  /// Writes `bytes` at `offset` of the existing file `name`, the rest left as it is.
  void writeAt(const std::string& name, off_t offset, const std::string& bytes) const;
  /// The names of the entries, sorted.
  std::vector<std::string> entries() const;
  /// The names of the entries in the order the directory gives them.
  std::vector<std::string> listingOrder() const;

 private:
  std::string path_;
};

enum class Stream {
  kPipe,        // captured
  kDevFull,     // every write fails: no space left
  kClosedPipe,  // a pipe whose reading end is closed before the tool starts
  kClosed,      // no descriptor at all
  kTerminal,    // a pseudo-terminal, captured; it passes the bytes through unchanged
};

struct RunOptions {
  std::vector<std::string> args;
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  bool inputClosed = false;    // no standard input at all, else /dev/null
  bool unprivileged = false;   // run as the user nobody, so that file permissions bind
  std::vector<gid_t> groups;   // the groups of that user besides its own
  bool effectiveOnly = false;  // nobody as the effective user and group only, root the real
  std::optional<unsigned> openFileLimit;
  std::optional<off_t> fileSizeLimit;  // bytes a file may grow to (ulimit -f)
  std::string subfolder;  // the current directory, below the folder; empty for the folder
  /// When not 0: standard output takes this many bytes, then stalls the tool until read.
  std::size_t stallOutputAfter = 0;
  /// The same for standard error.
  std::size_t stallErrorAfter = 0;
  /// Added to the tool's environment, each "NAME=value".
  std::vector<std::string> environment;
  /// Words put before the tool's command: a program that sets up something, then runs the
  /// command it is given after them.
  std::vector<std::string> wrapper;
};

struct Result {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when a signal ended the tool
  int signal = 0;
  bool timedOut = false;
  long peakKib = 0;  // the largest resident set the program had
};

/// The lines of `text`, without their line ends (LF or CR LF).
std::vector<std::string> linesOf(const std::string& text);

/// The command that starts the tool: LPTCONV_TOOL split at blanks when it is set (for
/// example "wine /path/lptconv.exe"), else the tool built beside the tests.
std::vector<std::string> toolCommand();
/// The same for the test build of the tool (tests/faulty_tool.cpp), from LPTCONV_FAULTY_TOOL.
std::vector<std::string> faultyToolCommand();

/// The decoding paths the test build has on this CPU, asked of it; the first is the one the
/// shipped tool takes. Fails the whole test program when it cannot tell.
const std::vector<std::string>& decodePaths();
/// From now on startTool and runTool start the test build decoding with `path`; with an
/// empty one, the shipped tool, which takes its own.
void useDecodePath(std::string path);
/// What the test build's environment must hold to decode with the chosen path; nothing when
/// none is chosen.
std::vector<std::string> decodePathEnvironment();
/// True when LPTCONV_TOOL_PLATFORM is "windows".
bool testingWindowsBuild();

/// A program started in a folder, with umask 022; killed when dropped unfinished. It gets a
/// minute at most.
class Process {
 public:
  /// `keepInput`: its standard input is a pipe that stays open until closeInput().
  Process(const Folder& folder, std::vector<std::string> command, const RunOptions& options,
          bool keepInput = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Its standard output so far, once that holds `text` or the output has ended.
  std::string outputUpTo(const std::string& text);
  void closeInput();
  /// Returns once the program waits to write to its stalled standard output, or error
  /// (Linux only).
  void waitUntilStalled(int fd = 1);
  /// Its process id.
  pid_t pid() const { return pid_; }
  /// Waits for it to end; what it wrote and how it ended.
  Result finish();

 private:
  bool pump();
  /// True once the program has ended; its status is then in result_.
  bool reap(bool block);

  pid_t pid_ = -1;
  int outRead_ = -1;
  int errRead_ = -1;
  int input_ = -1;
  bool ended_ = false;
  std::size_t stalledFiller_ = 0;
  std::size_t stalledErrorFiller_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  Result result_;
};

/// Runs `command` in `folder` and waits for it. Where Wine could not start a Windows program at
/// all, as it fails to now and then under load before any of the program's code runs, it is
/// started again, up to twice more.
Result run(const Folder& folder, const std::vector<std::string>& command,
           const RunOptions& options = {});

/// Starts the tool with `folder` as its current directory.
std::unique_ptr<Process> startTool(const Folder& folder, const RunOptions& options = {});

/// Runs the tool with `folder` as its current directory and waits for it.
Result runTool(const Folder& folder, const RunOptions& options = {});

/// The Windows-side helper (tests/winhelper.cpp), from LPTCONV_WIN_HELPER.
std::vector<std::string> helperCommand();

/// True when this process may switch users, so that permission cases can bind.
bool canDropPrivileges();

/// True when this machine gives pseudo-terminals: a chroot may have no /dev/pts.
bool canOpenTerminals();

}  // namespace e2e
