// The files the host program writes and reads, handled so that no file it was
// not asked to write is touched:
//  - an output (screenshot, board state) goes only to a regular file or a new
//    name; a symlink, FIFO, device node or folder at that path is refused, and
//    so is a read-only file or a folder that is missing or not writable; all
//    this is checked before the run, so a typo does not cost a long run;
//  - an output is written to a temporary file of a name unique to the run
//    beside the target, given the target's mode, and renamed over it, so a
//    failure or a kill leaves the old file whole and no partial file behind;
//  - the board state file is locked for the whole run: a second run on the
//    same file is refused at once (rather than left waiting with no word on
//    why), so two runs never interleave their saves.
// Offending text shown in a message goes through shown(): bytes that are not
// printable are escaped and a long text is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// `text` for a one-line message: control bytes and bytes that are not valid
// UTF-8 as \xNN, and at most `max` bytes of the input shown, "..." marking a cut.
std::string shown(std::string_view text, size_t max = 64);

// Whether `path` may be written as an output: a new name in a writable folder
// or a writable regular file. False with a message saying what is in the way.
bool check_output(const std::string& path, std::string& error);

// Replaces the file at `path` with `data` through a temporary file beside it
// (see above). False with a message; the old file is then left as it was.
bool replace_file(const std::string& path, std::string_view data, std::string& error);

// Whether `path` names a file the program may read as input: it must be a
// regular file (through symlinks) of at most `limit` bytes. Messages start
// "<what> <path>: " (`what` may be empty). Fills `text` with its contents.
bool read_input_file(const std::string& path, const std::string& what, uint64_t limit, std::string& text,
                     std::string& error);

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

// Removes the temporary file being written and the lock file held, if any: for
// a signal handler that ends the program at once (async-signal-safe).
void remove_partial_file_now();

}  // namespace sim
