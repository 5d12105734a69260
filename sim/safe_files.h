// The files the host program writes and reads, handled so that no file it was
// not asked to write is touched:
//  - an output (screenshot, board state) goes only to a regular file or a new
//    name; a symlink, FIFO, device node or folder at that path is refused, and
//    so is a read-only file or a folder that is missing or not writable; all
//    this is checked before the run, so a typo does not cost a long run;
//  - an output is written to a temporary file of a name unique to the run
//    beside the target (created exclusively, so a symlink or a file already
//    at that name is never written through), given the target's mode, synced
//    and renamed over it, and the folder synced, so a failure leaves the old
//    file whole; the temporary file is removed on every way out that runs
//    code: a failed write, the end of the program, an abort, a first signal
//    (which ends the run as usual) and a second (which ends it at once). Only
//    a SIGKILL or a crash of the machine can leave one, named NAME.XXXXXX.part;
//  - the temporary name is NAME plus 12 bytes, so a name too long for that is
//    refused before the run;
//  - the board state file is locked for the whole run: a second run on the
//    same file is refused at once (rather than left waiting with no word on
//    why), so two runs never interleave their saves.
// Offending text shown in a message goes through shown(): bytes that are not
// printable are escaped and a long text is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// `text` for a one-line message: control bytes and bytes that are not valid
// UTF-8 as \xNN, and at most `max` bytes of the input shown, "..." marking a cut.
std::string shown(std::string_view text, size_t max = 64);

// Whether `path` may be written as an output: a new name in a writable folder
// or a writable regular file. False with a message saying what is in the way.
bool check_output(const std::string& path, std::string& error);

// An output being written: its temporary file, open from open() to commit(),
// which renames it over the target. Ended or discarded uncommitted, the
// temporary file is removed and the target left as it was.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with a message "cannot write 'PATH': ..." when it cannot be made.
  bool open(const std::string& path, std::string& error);
  // Where to write, buffered; a write error shows at commit().
  std::FILE* stream() const { return stream_; }
  bool commit(std::string& error);
  void discard();

 private:
  bool fail(int err, std::string& error);

  std::string path_;
  std::FILE* stream_ = nullptr;
  int slot_ = -1;  // its name, for remove_partial_file_now()
};

// Replaces the file at `path` with `data` through an OutputFile. False with a
// message; the old file is then left as it was.
bool replace_file(const std::string& path, std::string_view data, std::string& error);

// Whether `path` names a file the program may read as input: it must be a
// regular file (through symlinks) of at most `limit` bytes. Messages start
// "<what> <path>: " (`what` may be empty). Fills `text` with its contents.
bool read_input_file(const std::string& path, const std::string& what, uint64_t limit, std::string& text,
                     std::string& error);

// A file a run reads or writes: what names it ("--summary", "x.scenario:4:
// shot") and its path.
struct RunFile {
  std::string what;
  std::string path;
};
// Whether every output is a file of its own: none is one of the inputs, and
// no two outputs are one file. Files that exist are compared by identity
// (device and inode, through symlinks and hard links), new names by their
// absolute path with symlinked folders resolved. False with a message naming
// both.
bool check_distinct(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs, std::string& error);

// An exclusive lock on a board state file for as long as the object lives, held
// on "<path>.lock" beside it (the state file itself is replaced at each save,
// so its inode cannot carry the lock). The lock file is removed on release.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False with a message when another run holds the lock or it cannot be taken.
  bool acquire(const std::string& path, std::string& error);
  void release();

 private:
  int fd_ = -1;
  std::string lock_path_;
};

// Removes the temporary files being written and the lock file held, if any:
// for a signal handler that ends the program at once (async-signal-safe).
void remove_partial_file_now();

}  // namespace sim
