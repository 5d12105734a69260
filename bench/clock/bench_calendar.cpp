// The calendar round trip over every RTC count: CounterToFtime, then
// FtimeToCounter must give the count back. The counts are split between
// worker processes (the conversion works on the one global ftime, so each
// worker needs its own copy of it); prints the time taken and the mismatches.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "rtc.h"

namespace {

struct Result {
  uint64_t mismatches;
  // Has a meaning only while mismatches is not 0, since 0 is itself a valid count.
  uint32_t first_mismatch;
};

// Takes from as included and to as excluded. The bounds and the loop counter are 64-bit because
// the last range ends at 2^32, which a uint32_t cannot hold.
Result check_range(uint64_t from, uint64_t to) {
  Result r{0, 0};
  for (uint64_t c = from; c < to; ++c) {
    const auto counter = static_cast<uint32_t>(c);
    CounterToFtime(counter);
    if (FtimeToCounter() != counter) {
      if (r.mismatches == 0) r.first_mismatch = counter;
      ++r.mismatches;
    }
  }
  return r;
}

}  // namespace

int main() {
  // hardware_concurrency may return 0 when the number is unknown, so max keeps at least one
  // worker.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  constexpr uint64_t kAll = uint64_t{1} << 32;
  const auto start = std::chrono::steady_clock::now();

  struct Worker {
    pid_t pid;
    int fd;
  };
  std::vector<Worker> running;
  for (unsigned w = 0; w < workers; ++w) {
    int fds[2];
    if (pipe(fds) != 0) {
      std::perror("pipe");
      return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      close(fds[0]);
      // Neighbouring ranges share a bound, so no count is skipped or tested twice: with 3 workers
      // the cuts fall at 1431655765 and 2863311530.
      const Result r = check_range(kAll * w / workers, kAll * (w + 1) / workers);
      const bool written = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
      // _exit leaves out the exit handlers and stdio buffers that the child copied from its
      // parent.
      _exit(written ? 0 : 1);
    }
    // Must come before the next fork: a later child would inherit this write end, and the read
    // below would then not see end of file if this worker died without writing.
    close(fds[1]);
    running.push_back({pid, fds[0]});
  }

  Result total{0, 0};
  bool failed = false;
  for (const Worker& w : running) {
    Result r{};
    if (read(w.fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) failed = true;
    close(w.fd);
    int status = 0;
    waitpid(w.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
    // The workers are collected in ascending order of range, so the first one with a mismatch
    // holds the lowest failing count.
    if (r.mismatches && !total.mismatches) total.first_mismatch = r.first_mismatch;
    total.mismatches += r.mismatches;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf(
      "calendar round trip: %llu counts in %.1f s on %u workers (%.1f ns per count and worker), %llu mismatches\n",
      static_cast<unsigned long long>(kAll), seconds, workers, seconds * 1e9 * workers / static_cast<double>(kAll),
      static_cast<unsigned long long>(total.mismatches));
  if (total.mismatches) std::printf("first mismatch at count %u\n", total.first_mismatch);
  if (failed) std::printf("a worker failed\n");
  return failed || total.mismatches ? 1 : 0;
}
