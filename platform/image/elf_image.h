// The chip's image as the linker left it: what goes into flash (the loadable
// segments at their load addresses) and the symbol table, so that a PC can
// be named by its function and a firmware variable found by its name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace image {

class ElfImage {
 public:
  struct Segment {
    uint32_t address;  // load address (where the bytes lie in flash)
    std::vector<uint8_t> bytes;
  };
  struct Symbol {
    std::string name;
    uint32_t address;
    uint32_t size;
  };

  // Reads a 32-bit little-endian ARM executable. On failure, false with a
  // message naming the file and what is wrong.
  bool load(const std::string& path, std::string& error);

  const std::string& path() const { return path_; }
  const std::vector<Segment>& segments() const { return segments_; }
  // A data or function symbol by its (mangled) name.
  std::optional<Symbol> symbol(const std::string& name) const;
  // A variable by its plain name, also one of a file's own (anonymous
  // namespace) variables: "xFreeBytesRemaining".
  std::optional<Symbol> variable(const std::string& plain_name) const;
  // The function a code address lies in ("" outside every function), its
  // name demangled.
  std::string function_at(uint32_t address) const;
  // The address of a function by its demangled name (the first with that
  // name, arguments left out: "vMainTask"), or nullopt.
  std::optional<uint32_t> function(const std::string& plain_name) const;
  // The size in bytes of the function that starts at `address` (0 unknown).
  uint32_t function_size(uint32_t address) const;

 private:
  std::string path_;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> objects_;  // every named symbol with a size
  std::map<uint32_t, Symbol> functions_;   // by start address (bit 0 clear)
};

// "_ZN12_GLOBAL__N_117vTaskSwitchContextEv" -> "vTaskSwitchContext()", and
// names that are not mangled as they are.
std::string demangle(const std::string& name);

}  // namespace image
