/*
 * Runs a command in a temporary folder as a forked child and gathers its output, exit status and
 * peak memory. Process prepares the streams before the fork, the child adjusts itself and calls
 * exec, and pump(), reap() and finish() then collect the result under one deadline. runTool and
 * startTool build their command in toolCommandFor, which consults the decode path held in
 * chosenDecodePath(), so useDecodePath must come before them to have an effect. Folder creates and
 * inspects the files a run works on, and system call failures mostly surface as exceptions through
 * check().
 */
#include "tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace e2e {
namespace {

/// How long a run may take before it counts as hung: a guard, not a measure. An emulator
/// (qemu, Wine) on a busy 2-core machine takes minutes for a sparse 4 GiB input.
std::chrono::seconds timeLimit() {
  // Decided once, at the first call: more than one word in the tool's command means a launcher
  // stands before it. Changing LPTCONV_TOOL afterwards does not alter the limit.
  static const bool emulated = toolCommand().size() > 1;
  return std::chrono::seconds(emulated ? 900 : 120);
}
// 1 GiB. The shift is done in off_t, the type the limit is kept in.
constexpr off_t kFileSizeGuard = off_t{1} << 30;

// Reports errno as it stands on entry, so it belongs right after the failing call, before anything
// else can change errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    fail(what);
  }
}

/// Sets up one standard stream of the child; returns the parent's reading end, or -1.
/// A pipe of one page that already holds all but `room` bytes: whoever writes more stalls.
void shrinkToRoom(int writeEnd, std::size_t room) {
  // The kernel may round the requested capacity up and returns the one it set, hence the
  // comparison with >= and not ==.
  constexpr int kPage = 4096;
  check(::fcntl(writeEnd, F_SETPIPE_SZ, kPage) >= kPage, "F_SETPIPE_SZ");
  // With room 100, 3996 filler bytes go in and 100 more fit before a writer blocks. `room` must
  // not exceed 4096, as the unsigned subtraction would wrap.
  const std::string filler(kPage - room, '#');
  check(::write(writeEnd, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size()),
        "fill pipe");
}

// Each kind of stream appends exactly one entry to `childEnds`, because Process finds the child's
// ends by position: 0 for output, 1 for error. `stallAfter` acts on kPipe only.
int prepareStream(Stream stream, std::vector<int>& childEnds, std::size_t stallAfter = 0) {
  switch (stream) {
    case Stream::kPipe: {
      int ends[2];
      // Close-on-exec keeps these descriptors out of programs started later. The child's copies on
      // 1 and 2 come from dup2, which does not carry the flag over.
      check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
      if (stallAfter > 0) {
        shrinkToRoom(ends[1], stallAfter);
      }
      childEnds.push_back(ends[1]);
      return ends[0];
    }
    case Stream::kClosedPipe: {
      int ends[2];
      check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
      ::close(ends[0]);
      // With the reading end gone before the fork, no process holds it, so the child's first write
      // already meets a broken pipe.
      childEnds.push_back(ends[1]);
      return -1;
    }
    case Stream::kDevFull: {
      const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      check(full >= 0, "/dev/full");
      childEnds.push_back(full);
      return -1;
    }
    case Stream::kClosed:
      // The -1 holds the stream's position in the list; the child takes it as an order to close
      // that descriptor.
      childEnds.push_back(-1);
      return -1;
    case Stream::kTerminal: {
      // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program.
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      check(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "posix_openpt");
      const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      check(terminal >= 0, "open terminal");
      termios settings{};
      check(::tcgetattr(terminal, &settings) == 0, "tcgetattr");
      settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no CR added before LF
      check(::tcsetattr(terminal, TCSANOW, &settings) == 0, "tcsetattr");
      childEnds.push_back(terminal);
      return master;
    }
  }
  return -1;
}

// Makes one read of at most 64 KiB. The descriptor is blocking, so pump() calls this only after
// poll() has reported something on it.
void drain(int fd, std::string& into, bool& open) {
  char chunk[65536];
  const ssize_t count = ::read(fd, chunk, sizeof chunk);
  if (count > 0) {
    // End of file and errors both end the stream, except an interrupted read, which is simply
    // tried again in a later round. A terminal's master reports its end as an error (EIO) on
    // Linux, once the other side is closed everywhere.
    into.append(chunk, static_cast<std::size_t>(count));
  } else if (count == 0 || errno != EINTR) {
    open = false;
  }
}

/// A built tool, copied where any user may run it: the build folder may sit in a home that
/// only its owner can enter.
class SharedToolCopy {
 public:
  explicit SharedToolCopy(const std::string& tool) {
    const std::string base =
        std::filesystem::temp_directory_path().string() + "/lptconv-e2e-tool-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a mutable buffer with its own
    // terminating zero.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    check(::mkdtemp(name.data()) != nullptr, "mkdtemp");
    folder_ = name.data();
    // mkdtemp creates the folder with mode 0700; without this step other users could not reach the
    // copy inside.
    check(::chmod(folder_.c_str(), 0755) == 0, "chmod " + folder_);
    path_ = folder_ + "/" + std::filesystem::path(tool).filename().string();
    std::filesystem::copy_file(tool, path_);
    check(::chmod(path_.c_str(), 0755) == 0, "chmod " + path_);
  }
  ~SharedToolCopy() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace

Folder::Folder() {
  const std::string base = std::filesystem::temp_directory_path().string() + "/lptconv-e2e-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  check(::mkdtemp(name.data()) != nullptr, "mkdtemp");
  path_ = name.data();
  // Open to all: some cases run the tool as an unprivileged user.
  check(::chmod(path_.c_str(), 0777) == 0, "chmod " + path_);
}

Folder::~Folder() {
  std::error_code ignored;
  // Each directory is opened up in the loop body before increment() descends into it. A directory
  // that a case locked with setMode could otherwise be neither listed nor emptied by an ordinary
  // user.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are passed over because chmod follows them and would change a directory outside this
    // folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      ::chmod(it->path().c_str(), 0777);
    }
  }
  ::chmod(path_.c_str(), 0777);
  std::filesystem::remove_all(path_, ignored);
}

void Folder::write(const std::string& name, const std::string& bytes, mode_t mode) const {
  // An existing entry is unlinked first, so the bytes go to a new file: other hard links to the
  // old one, or the target of a symbolic link, keep their content.
  const std::string file = at(name);
  ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  check(fd >= 0, "create " + file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes; `done` marks where the next one goes on.
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(count > 0, "write " + file);
    done += static_cast<std::size_t>(count);
  }
  check(::close(fd) == 0, "close " + file);
  // The mode given to open is cut by the umask: 0666 under umask 022 would end as 0644. Setting it
  // again gives the exact bits, and doing so last lets a read-only mode such as 0444 be asked for.
  check(::chmod(file.c_str(), mode) == 0, "chmod " + file);
}

std::string Folder::read(const std::string& name) const {
  std::ifstream in(at(name), std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + at(name));
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Folder::has(const std::string& name) const {
  struct stat status {};
  // Any failure of lstat gives false, so an entry in a directory that may not be searched looks
  // absent too.
  return ::lstat(at(name).c_str(), &status) == 0;
}

void Folder::makeDirectory(const std::string& name) const {
  check(::mkdir(at(name).c_str(), 0777) == 0, "mkdir " + name);
}

void Folder::link(const std::string& target, const std::string& name) const {
  // `target` is stored as given, not placed in the folder: a relative one resolves from the
  // directory of the link. hardLink, by contrast, looks up both names in the folder.
  check(::symlink(target.c_str(), at(name).c_str()) == 0, "symlink " + name);
}

void Folder::hardLink(const std::string& target, const std::string& name) const {
  check(::link(at(target).c_str(), at(name).c_str()) == 0, "link " + name);
}

void Folder::giveTo(const std::string& name, uid_t id) const {
  // lchown changes a symbolic link itself rather than what it points to.
  check(::lchown(at(name).c_str(), id, id) == 0, "chown " + name);
}

uid_t Folder::owner(const std::string& name) const {
  struct stat status {};
  check(::lstat(at(name).c_str(), &status) == 0, "lstat " + name);
  return status.st_uid;
}

void Folder::giveToGroup(const std::string& name, gid_t id) const {
  // An owner of -1 tells lchown to leave the owner as it is.
  check(::lchown(at(name).c_str(), static_cast<uid_t>(-1), id) == 0, "chgrp " + name);
}

gid_t Folder::group(const std::string& name) const {
  struct stat status {};
  check(::lstat(at(name).c_str(), &status) == 0, "lstat " + name);
  return status.st_gid;
}

void Folder::makeFifo(const std::string& name) const {
  check(::mkfifo(at(name).c_str(), 0666) == 0, "mkfifo " + name);
}

void Folder::makeDevice(const std::string& name, const std::string& device) const {
  struct stat status {};
  check(::stat(device.c_str(), &status) == 0, "stat " + device);
  // st_mode carries the file type as well as the permissions, so a character device gives a
  // character device; st_rdev names the device it stands for.
  check(::mknod(at(name).c_str(), status.st_mode, status.st_rdev) == 0, "mknod " + name);
}

void Folder::makeSocket(const std::string& name) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string file = at(name);
  // The terminating zero must fit as well: where sun_path has 108 bytes, a path of 107 is the
  // longest accepted.
  if (file.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + file);
  }
  std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
  // It is bind that creates the entry in the folder, and the entry outlives the closing of the
  // descriptor.
  check(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
        "bind " + name);
  ::close(fd);
}

void Folder::setMode(const std::string& name, mode_t mode) const {
  check(::chmod(at(name).c_str(), mode) == 0, "chmod " + name);
}

mode_t Folder::mode(const std::string& name) const {
  struct stat status {};
  check(::stat(at(name).c_str(), &status) == 0, "stat " + name);
  // Drops the file type and keeps setuid, setgid and sticky beside the permissions: 0100644
  // becomes 0644. As stat follows links, a link reports the mode of its target.
  return status.st_mode & 07777;
}

void Folder::resize(const std::string& name, off_t size) const {
  check(::truncate(at(name).c_str(), size) == 0, "truncate " + name);
}

void Folder::writeAt(const std::string& name, off_t offset, const std::string& bytes) const {
  const std::string file = at(name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  check(fd >= 0, "open " + file);
  // The outcome is noted before the close, so that the descriptor is closed after a short write
  // too.
  const bool whole =
      ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  check(::close(fd) == 0 && whole, "write " + file);
}

std::vector<std::string> Folder::entries() const {
  std::vector<std::string> names = listingOrder();
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Folder::listingOrder() const {
  DIR* dir = ::opendir(path_.c_str());
  check(dir != nullptr, "opendir " + path_);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

/// The command in the environment variable `name`, split at blanks, else `built`.
std::vector<std::string> commandFrom(const char* name, const char* built) {
  const char* command = std::getenv(name);
  // A variable that is set but empty counts as unset.
  if (command == nullptr || *command == '\0') {
    return {built};
  }
  // Splitting knows no quotes, so a path containing a blank falls apart into several words.
  std::istringstream words(command);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// The path set by useDecodePath, shared by decodePathEnvironment and toolCommandFor. Empty means
// none is chosen.
std::string& chosenDecodePath() {
  static std::string path;
  return path;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Empty lines are kept, but a final line end adds none: "a\r\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> toolCommand() {
  return commandFrom("LPTCONV_TOOL", LPTCONV_TOOL_PATH);
}

std::vector<std::string> faultyToolCommand() {
  return commandFrom("LPTCONV_FAULTY_TOOL", LPTCONV_FAULTY_TOOL_PATH);
}

const std::vector<std::string>& decodePaths() {
  // The test build is asked once, at the first call. This goes through run() rather than
  // runTool(), so a path chosen earlier does not slip into the question.
  static const std::vector<std::string> paths = [] {
    const Folder empty;
    RunOptions options;
    options.environment.emplace_back("LPTCONV_DECODE_PATH=list");
    const Result listed = run(empty, faultyToolCommand(), options);
    std::vector<std::string> names = linesOf(listed.out);
    // A listing ended by a signal fails here as well, since its exitStatus stays -1.
    if (listed.exitStatus != 0 || names.empty()) {
      (void)std::fprintf(stderr, "the test build cannot list its decoding paths: %s\n",
                         listed.err.c_str());
      std::exit(1);
    }
    return names;
  }();
  return paths;
}

void useDecodePath(std::string path) {
  chosenDecodePath() = std::move(path);
}

std::vector<std::string> decodePathEnvironment() {
  const std::string& path = chosenDecodePath();
  if (path.empty()) {
    return {};
  }
  return {"LPTCONV_DECODE_PATH=" + path};
}

bool testingWindowsBuild() {
  const char* platform = std::getenv("LPTCONV_TOOL_PLATFORM");
  return platform != nullptr && std::string(platform) == "windows";
}

bool canDropPrivileges() {
  return ::geteuid() == 0;
}

bool canOpenTerminals() {
  // Tries the same calls that prepareStream makes for a terminal, once, and keeps the answer.
  static const bool can = [] {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool opened = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0;
    if (master >= 0) {
      ::close(master);
    }
    return opened;
  }();
  return can;
}

Process::Process(const Folder& folder, std::vector<std::string> command, const RunOptions& options,
                 bool keepInput) {
  command.insert(command.end(), options.args.begin(), options.args.end());
  // The argument and variable arrays hold pointers into `command` and `environment`, which must
  // not change from here on. Both are built before the fork because the child may not allocate
  // memory.
  std::vector<char*> args;
  args.reserve(command.size() + 1);
  for (std::string& arg : command) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  // The options' variables first: of two of a name, the first counts.
  std::vector<std::string> environment = options.environment;
  std::vector<char*> variables;
  variables.reserve(environment.size());
  for (std::string& variable : environment) {
    variables.push_back(variable.data());
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.push_back(*variable);
  }
  variables.push_back(nullptr);
  const std::string directory =
      options.subfolder.empty() ? folder.path() : folder.at(options.subfolder);

  std::vector<int> childEnds;
  // Output before error: this order fixes the positions in `childEnds` that the child relies on.
  outRead_ = prepareStream(options.out, childEnds, options.stallOutputAfter);
  // How many filler bytes precede the tool's own output, 3996 for a stall after 100; finish()
  // removes them.
  stalledFiller_ = options.stallOutputAfter == 0 ? 0 : 4096 - options.stallOutputAfter;
  errRead_ = prepareStream(options.err, childEnds, options.stallErrorAfter);
  stalledErrorFiller_ = options.stallErrorAfter == 0 ? 0 : 4096 - options.stallErrorAfter;
  int inputEnds[2] = {-1, -1};
  if (keepInput) {
    check(::pipe2(inputEnds, O_CLOEXEC) == 0, "pipe");
    input_ = inputEnds[1];
  }

  pid_ = ::fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    // The child: only async-signal-safe calls until exec. Standard input first: the open of
    // /dev/null must not take the place of a stream closed on purpose.
    if (options.inputClosed) {
      ::close(STDIN_FILENO);
    } else {
      // Status 126 stands for a setup step that failed in the child, 127 for a command that could
      // not be executed.
      const int in = keepInput ? inputEnds[0] : ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) {
        ::_exit(126);
      }
    }
    for (int i = 0; i < 2; ++i) {
      const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
      if (childEnds[i] < 0) {
        ::close(target);
      } else if (::dup2(childEnds[i], target) < 0) {
        ::_exit(126);
      }
    }
    if (::chdir(directory.c_str()) != 0) {
      ::_exit(126);
    }
    // Nothing else of the test's: what the tool has open is its own.
    ::close_range(3, ~0U, 0);
    if (options.openFileLimit) {
      // Soft and hard limit are equal, so an unprivileged tool cannot raise it again.
      const rlimit limit{*options.openFileLimit, *options.openFileLimit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        ::_exit(126);
      }
    }
    {
      // Unless a case sets its own, a guard: a tool that writes without end fails its case
      // before it fills the disk.
      const auto size = static_cast<rlim_t>(options.fileSizeLimit.value_or(kFileSizeGuard));
      const rlimit limit{size, size};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(126);
      }
    }
    ::umask(022);
    // Groups go first, then the group id, the user id last: once the user is no longer root, the
    // right to change the others is gone. setuid called by root replaces the real and saved ids
    // too, while seteuid leaves the real one root.
    if (options.unprivileged &&
        (::setgroups(options.groups.size(), options.groups.data()) != 0 ||
         (options.effectiveOnly ? ::setegid(kNobody) != 0 || ::seteuid(kNobody) != 0
                                : ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))) {
      ::_exit(126);
    }
    ::execvpe(args[0], args.data(), variables.data());
    ::_exit(127);
  }
  // The parent gives up its copies of the writing ends; while it held one, reading would never
  // reach end of file.
  for (const int end : childEnds) {
    if (end >= 0) {
      ::close(end);
    }
  }
  if (keepInput) {
    ::close(inputEnds[0]);
  }
  deadline_ = std::chrono::steady_clock::now() + timeLimit();
}

Process::~Process() {
  // An unfinished child is killed and then waited for, so it does not remain as a zombie.
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {outRead_, errRead_, input_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

// One round of reading: returns false once both streams are closed or the deadline has passed. On
// a timeout it only kills the child; collecting its status is left to finish() or the destructor.
bool Process::pump() {
  if (outRead_ < 0 && errRead_ < 0) {
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    result_.timedOut = true;
    ::kill(pid_, SIGKILL);
    return false;
  }
  // Once the program has ended, read what it left in the pipes and stop: a process it
  // started (a Wine server, say) may hold them open long after.
  const bool ended = reap(false);
  // poll ignores entries with a negative descriptor, so a stream that is closed or not captured
  // needs no special case.
  pollfd fds[2] = {{outRead_, POLLIN, 0}, {errRead_, POLLIN, 0}};
  // At most 20 ms a round, so that the end of the program is noticed even when another process
  // keeps the pipes open and silent.
  const int wait = ended ? 0 : static_cast<int>(std::min<long long>(left.count(), 20));
  if (::poll(fds, 2, wait) < 0 && errno != EINTR) {
    fail("poll");
  }
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? outRead_ : errRead_;
    bool open = fd >= 0;
    if (open && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      drain(fd, i == 0 ? result_.out : result_.err, open);
    }
    // reap() ran before poll(), so once `ended` is true all the program wrote is already waiting.
    // A round without POLLIN therefore means that nothing is left; while there is some, the stream
    // stays open for another round.
    if (fd >= 0 && (!open || (ended && (fds[i].revents & POLLIN) == 0))) {
      ::close(std::exchange(fd, -1));
    }
  }
  return true;
}

bool Process::reap(bool block) {
  // The status can be collected only once; a second wait for the same child would fail.
  if (ended_) {
    return true;
  }
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, as it also returns the resource usage of this one child.
  const pid_t done = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
  if (done < 0 && errno != EINTR) {
    fail("waitpid");
  }
  // Still running (0) and an interrupted wait (-1 with EINTR) both come out as "not yet".
  if (done != pid_) {
    return false;
  }
  ended_ = true;
  result_.peakKib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result_.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.signal = WTERMSIG(status);
  }
  return true;
}

std::string Process::outputUpTo(const std::string& text) {
  // The whole output is searched after every round, so a text split between two reads is found.
  // Filler of a stalled stream is still included here; only finish() strips it.
  while (result_.out.find(text) == std::string::npos && pump()) {
  }
  return result_.out;
}

void Process::closeInput() {
  if (input_ >= 0) {
    ::close(std::exchange(input_, -1));
  }
}

// Reads nothing from the streams meanwhile. Draining the pipe, as pump() does, would free the room
// that the stall depends on.
void Process::waitUntilStalled(int fd) {
  // The system call it is in: a write to the stalled stream that waits. Its number is
  // this program's: the tool is built for the same CPU, or runs in an emulator built for it.
  const std::string write = std::to_string(SYS_write);
  const std::string file = "/proc/" + std::to_string(pid_) + "/syscall";
  while (std::chrono::steady_clock::now() < deadline_) {
    std::ifstream in(file);
    if (!in) {
      throw std::runtime_error("cannot read " + file);
    }
    std::string number;  // "running" while it is not in a system call
    std::string first;
    in >> number >> first;
    // The kernel prints arguments in hexadecimal, so standard output appears as "0x1". The decimal
    // conversion of `fd` matches that for 0 to 9, which covers the standard streams.
    if (number == write && first == "0x" + std::to_string(fd)) {
      return;
    }
    ::usleep(1000);
  }
  throw std::runtime_error("the tool never stalled on its stream " + std::to_string(fd));
}

Result Process::finish() {
  // A program that reads its input to the end would otherwise wait for more while this waits for
  // it.
  closeInput();
  while (pump()) {
  }
  // std::min covers output shorter than the filler, as when the stream was not fully read before a
  // timeout.
  result_.out.erase(0, std::min(stalledFiller_, result_.out.size()));
  result_.err.erase(0, std::min(stalledErrorFiller_, result_.err.size()));
  // The streams may end before the program does, or may not be captured at all, in which case
  // pump() returns at once. The deadline then has to be enforced here.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() > deadline_) {
      result_.timedOut = true;
      ::kill(pid_, SIGKILL);
      reap(true);
    }
    ::usleep(1000);
  }
  return result_;
}

namespace {

/// True when Wine said that it could not start the program: nothing of the program ran.
bool wineCouldNotStart(const Result& result) {
  return testingWindowsBuild() && result.exitStatus == 1 &&
         result.out.starts_with("Application could not be started");
}

/// The tool's command and options, as startTool and runTool start it.
std::vector<std::string> toolCommandFor(const RunOptions& options, RunOptions& chosen) {
  const std::string& path = chosenDecodePath();
  // Choosing a decode path also switches to the test build.
  std::vector<std::string> command = path.empty() ? toolCommand() : faultyToolCommand();
  chosen = options;
  for (const std::string& variable : decodePathEnvironment()) {
    // Appended after the options' own variables, so a value that a case sets under the same name
    // comes first and wins.
    chosen.environment.push_back(variable);
  }
  if (options.unprivileged) {  // the tool is the last word, after an emulator's
    // One copy for each tool path, made on first need and kept until the test program ends;
    // try_emplace builds nothing when the path is already there.
    static std::map<std::string, SharedToolCopy> copies;
    command.back() = copies.try_emplace(command.back(), command.back()).first->second.path();
  }
  // The wrapper goes in front of everything, an emulator included.
  command.insert(command.begin(), options.wrapper.begin(), options.wrapper.end());
  return command;
}

}  // namespace

Result run(const Folder& folder, const std::vector<std::string>& command,
           const RunOptions& options) {
  constexpr int kStarts = 3;
  Result result;
  for (int start = 0; start < kStarts; ++start) {
    // Each start is a fresh Process with new pipes and a new deadline. If the third start fails as
    // well, its result is returned as it is.
    result = Process(folder, command, options).finish();
    if (!wineCouldNotStart(result)) {
      break;
    }
  }
  return result;
}

std::unique_ptr<Process> startTool(const Folder& folder, const RunOptions& options) {
  RunOptions chosen;
  const std::vector<std::string> command = toolCommandFor(options, chosen);
  // Unlike run(), this starts the program once and does not repeat it. Its input is not kept open,
  // so the tool reads from /dev/null unless the options close it.
  return std::make_unique<Process>(folder, command, chosen);
}

Result runTool(const Folder& folder, const RunOptions& options) {
  RunOptions chosen;
  const std::vector<std::string> command = toolCommandFor(options, chosen);
  return run(folder, command, chosen);
}

std::vector<std::string> helperCommand() {
  const char* helper = std::getenv("LPTCONV_WIN_HELPER");
  // There is no built-in default for the helper, so an unset or empty variable is an error here.
  if (helper == nullptr || *helper == '\0') {
    throw std::runtime_error("LPTCONV_WIN_HELPER is not set");
  }
  std::istringstream words(helper);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

}  // namespace e2e
