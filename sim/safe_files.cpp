#include "safe_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sim {

namespace {

// The temporary files being written, for remove_partial_file_now(): a trace
// is open for the whole run while a screenshot or the state is saved. Set and
// cleared with the ending signals blocked, so a handler never sees half a name.
constexpr int kPartialSlots = 8;
char g_partial[kPartialSlots][4096];
volatile std::sig_atomic_t g_partial_set[kPartialSlots] = {};
// The lock file held, likewise.
char g_lock[4096];
volatile std::sig_atomic_t g_lock_set = 0;

// What the temporary name adds to the target's: ".XXXXXX.part".
constexpr size_t kTemporarySuffix = 12;

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Length of the valid UTF-8 sequence at `s` that is not a control character, or 0.
size_t utf8_length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned c = b(0);
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return c == 0xC2 && b(1) < 0xA0 ? 0 : 2;  // C1 controls are not shown raw
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string cannot_write(const std::string& path) { return "cannot write '" + shown(path, 256) + "': "; }

}  // namespace

std::string shown(std::string_view text, size_t max) {
  std::string out;
  size_t i = 0;
  for (; i < text.size() && i < max;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (const size_t n = c >= 0x80 ? utf8_length(text.substr(i)) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
    ++i;
  }
  if (i < text.size()) out += "...";
  return out;
}

bool check_output(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no file name given";
    return false;
  }
  const std::string dir = folder_of(path);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = cannot_write(path) + "folder '" + shown(dir, 256) + "' does not exist";
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = cannot_write(path) + "folder '" + shown(dir, 256) + "' is not writable";
    return false;
  }
  // The temporary file's name must fit where the target's does.
  const size_t slash = path.find_last_of('/');
  const size_t name_length = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  const size_t limit = name_max > 0 ? static_cast<size_t>(name_max) : 255;
  if (name_length + kTemporarySuffix > limit || path.size() + kTemporarySuffix >= sizeof g_partial[0]) {
    const bool whole = name_length + kTemporarySuffix <= limit;
    error = cannot_write(path) +
            (whole ? "the path is " + std::to_string(path.size()) + " bytes long, more than the " +
                         std::to_string(sizeof g_partial[0] - 1 - kTemporarySuffix) + " it may be"
                   : "the name is " + std::to_string(name_length) + " bytes long, more than the " +
                         std::to_string(limit - kTemporarySuffix) + " it may be (its temporary name is " +
                         std::to_string(kTemporarySuffix) + " bytes longer)");
    return false;
  }
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // a new name
    error = cannot_write(path) + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = cannot_write(path) + "it is " + kind_of(st.st_mode) + "; only a regular file or a new name is written";
    return false;
  }
  // Root may write anything, so the mode itself is asked too: a file its owner
  // made read-only is kept.
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
    error = cannot_write(path) + "it is read-only";
    return false;
  }
  return true;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  // What is at the path may have changed since the checks before the run.
  if (!check_output(path, error)) return false;
  struct stat st;
  mode_t mode;
  if (::lstat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  path_ = path;
  const std::string temp = path + ".XXXXXX.part";
  int fd = -1;
  {
    SignalsBlocked blocked;
    for (int i = 0; i < kPartialSlots && slot_ < 0; ++i)
      if (!g_partial_set[i]) slot_ = i;
    if (slot_ < 0) return fail(EMFILE, error);
    // mkstemps creates the file with O_EXCL: whatever is already at the name,
    // a symlink too, makes it try another.
    std::memcpy(g_partial[slot_], temp.c_str(), temp.size() + 1);
    fd = ::mkstemps(g_partial[slot_], 5);
    if (fd < 0) {
      const int err = errno;
      slot_ = -1;
      return fail(err, error);
    }
    g_partial_set[slot_] = 1;
  }
  if (::fchmod(fd, mode) != 0 || !(stream_ = ::fdopen(fd, "wb"))) {
    const int err = errno;
    ::close(fd);
    return fail(err, error);
  }
  return true;
}

bool OutputFile::fail(int err, std::string& error) {
  error = cannot_write(path_) + std::strerror(err);
  discard();
  return false;
}

void OutputFile::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (slot_ < 0) return;
  SignalsBlocked blocked;
  if (g_partial_set[slot_]) ::unlink(g_partial[slot_]);
  g_partial_set[slot_] = 0;
  slot_ = -1;
}

bool OutputFile::commit(std::string& error) {
  if (!stream_) return fail(EBADF, error);
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) return fail(errno ? errno : EIO, error);
  if (::fsync(::fileno(stream_)) != 0) return fail(errno, error);
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (closed != 0) return fail(errno, error);
  // A symlink, FIFO or folder put at the path during the run is not replaced.
  if (!check_output(path_, error)) {
    discard();
    return false;
  }
  if (::rename(g_partial[slot_], path_.c_str()) != 0) return fail(errno, error);
  {
    SignalsBlocked blocked;
    g_partial_set[slot_] = 0;
    slot_ = -1;
  }
  // The rename is on disk only once the folder is; a file system that cannot
  // sync a folder (EINVAL) keeps it as it keeps it.
  const std::string dir = folder_of(path_);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = dir_fd < 0 ? -1 : ::fsync(dir_fd);
  const int err = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  if (synced != 0 && err != EINVAL) {
    error = cannot_write(path_) + "it was written, but its folder could not be synced: " + std::strerror(err);
    return false;
  }
  return true;
}

bool replace_file(const std::string& path, std::string_view data, std::string& error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), out.stream()) != data.size()) {
    error = cannot_write(path) + std::strerror(errno ? errno : EIO);
    return false;
  }
  return out.commit(error);
}

bool read_input_file(const std::string& path, const std::string& what, uint64_t limit, std::string& text,
                     std::string& error) {
  const std::string name = (what.empty() ? "" : what + " ") + shown(path, 256) + ":";
  if (path.empty()) {
    error = name + " no file name given";
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = name + " cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = name + " cannot be read: it is " + kind_of(st.st_mode) + ", not a regular file";
    return false;
  }
  const std::string too_large =
      name + " it is larger than " + std::to_string(limit / 1024) + " KiB, the most it may be";
  if (static_cast<uint64_t>(st.st_size) > limit) {
    error = too_large;
    return false;
  }
  // Non-blocking, should a FIFO have taken the file's place since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = name + " cannot be read (" + std::strerror(fd < 0 ? errno : EINVAL) + ")";
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + " cannot be read (" + std::strerror(errno) + ")";
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      error = too_large;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  text = std::move(out);
  return true;
}

namespace {

struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;  // of a new name
  bool operator==(const Identity& o) const {
    return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : path == o.path);
  }
};

Identity identity_of(const std::string& path) {
  Identity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::filesystem::path resolved = ec ? absolute : std::filesystem::weakly_canonical(absolute, ec);
  id.path = (ec ? std::filesystem::path(path) : resolved).lexically_normal().string();
  return id;
}

}  // namespace

bool check_distinct(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs, std::string& error) {
  std::vector<Identity> in, out;
  for (const RunFile& f : inputs) in.push_back(identity_of(f.path));
  for (const RunFile& f : outputs) out.push_back(identity_of(f.path));
  const auto same = [&](const RunFile& o, const RunFile& other, const char* why) {
    error = o.what + ": '" + shown(o.path, 256) + "' is the same file as " + other.what + " '" +
            shown(other.path, 256) + "': " + why;
    return false;
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t k = 0; k < inputs.size(); ++k)
      if (out[i] == in[k]) return same(outputs[i], inputs[k], "an output must not replace an input");
    for (size_t k = 0; k < i; ++k)
      if (out[i] == out[k]) return same(outputs[i], outputs[k], "two outputs must not share a file");
  }
  return true;
}

FileLock::~FileLock() { release(); }

bool FileLock::acquire(const std::string& path, std::string& error) {
  release();
  const std::string lock_path = path + ".lock";
  // The run that held the lock removes the file when it lets go; a lock taken
  // on a file no longer at the path is taken again on the new one.
  const std::string cannot_lock =
      "board state file '" + shown(path, 256) + "': cannot take its lock '" + shown(lock_path, 256) + "': ";
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Something else at the lock's name is left alone; only a file this
    // program made and a run that ended without removing it may be there.
    struct stat st;
    if (::lstat(lock_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      const bool dangling = S_ISLNK(st.st_mode) && ::stat(lock_path.c_str(), &st) != 0;
      error = cannot_lock + "it is " + (dangling ? "a symbolic link to nothing" : kind_of(st.st_mode)) +
              ", not a lock file this program made; remove it if no run is using it";
      return false;
    }
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat held, now;
    if (fd < 0 && errno == ELOOP) continue;  // became a symlink since: looked at again
    if (fd < 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      if (fd >= 0 && !S_ISREG(held.st_mode)) {  // became something else since: looked at again
        ::close(fd);
        continue;
      }
      error = cannot_lock + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      error = "board state file '" + shown(path, 256) + "' is in use by another run of the program" +
              (err == EWOULDBLOCK ? "" : std::string(" (") + std::strerror(err) + ")");
      return false;
    }
    if (::stat(lock_path.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev) {
      fd_ = fd;
      lock_path_ = lock_path;
      if (lock_path.size() < sizeof g_lock) {
        SignalsBlocked blocked;
        std::memcpy(g_lock, lock_path.c_str(), lock_path.size() + 1);
        g_lock_set = 1;
      }
      return true;
    }
    ::close(fd);
  }
  error = "board state file '" + shown(path, 256) + "': its lock keeps changing hands";
  return false;
}

void FileLock::release() {
  if (fd_ < 0) return;
  {
    SignalsBlocked blocked;
    g_lock_set = 0;
  }
  ::unlink(lock_path_.c_str());  // while still held, so no other run holds a lock on it
  ::close(fd_);
  fd_ = -1;
}

void remove_partial_file_now() {
  for (int i = 0; i < kPartialSlots; ++i)
    if (g_partial_set[i]) ::unlink(g_partial[i]);
  if (g_lock_set) ::unlink(g_lock);  // still held: the lock goes with the process
}

}  // namespace sim
