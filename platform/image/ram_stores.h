// The emulated core's stores to its SRAM on the emulator's fast path.
//
// Unicorn 2.0.1 (Debian's) keeps no record of which RAM pages hold
// translated code, so it treats every page as if one did: each store to RAM
// leaves the generated code for a helper that looks for translations to
// throw away and allocates and frees a page set on the way (a known fault of
// that release, mended in later ones). Stores are a tenth of the image's
// instructions, and that path was most of the host time of a run.
//
// While a core runs, this layer clears that mark from the emulator's TLB
// entries of the core's RAM as the emulator fills them, so the generated
// code writes the RAM itself, as it does for every load. That is sound while
// no code runs from the RAM: a core that finds a block there turns it off
// (and the emulator's TLB is flushed, so that every page is watched again).
//
// It needs the emulator's own functions, so it is only there for the release
// it was written against, checked when the program is built and again when
// it runs; with any other release stores take the emulator's own path.
#pragma once

#include <cstdint>

namespace image {

class RamStores {
 public:
  RamStores(uint32_t base, uint32_t size) : base_(base), size_(size) {}
  RamStores(const RamStores&) = delete;
  RamStores& operator=(const RamStores&) = delete;

  // Stores to the RAM go the fast way (this Unicorn allows it, and no code
  // was found running from the RAM).
  bool fast() const { return fast_; }
  // Code runs from the RAM: its stores must go the emulator's checked way
  // again, from the next store on.
  void code_found();

  // Marks the core whose instructions run on this thread, for as long as it lives.
  class Running {
   public:
    explicit Running(RamStores& stores);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    RamStores* previous_;
  };

  // Called by the emulator as it fills a TLB entry (ram_stores.cpp).
  bool covers(uint32_t address) const { return fast_ && address - base_ < size_; }
  void* emulator_cpu = nullptr;  // the emulator's CPU, once it has filled an entry

 private:
  uint32_t base_, size_;
  bool fast_ = supported();
  static bool supported();
};

}  // namespace image
