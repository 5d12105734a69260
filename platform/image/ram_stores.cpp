#include "ram_stores.h"

#include <dlfcn.h>

#include <unicorn/unicorn.h>

namespace image {

namespace {

thread_local RamStores* t_running = nullptr;

#if UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH == 1
#define ORVALIS_FAST_RAM_STORES 1

// The emulator's own functions (QEMU's cputlb.c, built for the 32-bit ARM
// target: an address is 32 bits, a physical address 64, the transaction
// attributes a 32-bit set of bit fields passed as one word).
using FillFn = void (*)(void* cpu, uint32_t vaddr, uint64_t paddr, uint32_t attrs, int prot, int mmu_idx,
                        uint32_t size);
using SetDirtyFn = void (*)(void* cpu, uint32_t vaddr);
using FlushFn = void (*)(void* cpu);
constexpr int kPageWrite = 2;  // QEMU's PAGE_WRITE
constexpr unsigned kRelease = (UC_API_MAJOR << 24) | (UC_API_MINOR << 16) | (UC_API_PATCH << 8) | UC_API_EXTRA;

template <typename Fn>
Fn emulator_function(void* where, const char* name) {
  return reinterpret_cast<Fn>(dlsym(where, name));
}

struct Emulator {
  FillFn fill = emulator_function<FillFn>(RTLD_NEXT, "tlb_set_page_with_attrs_arm");
  SetDirtyFn set_dirty = emulator_function<SetDirtyFn>(RTLD_DEFAULT, "tlb_set_dirty_arm");
  FlushFn flush = emulator_function<FlushFn>(RTLD_DEFAULT, "tlb_flush_arm");
  bool usable = uc_version(nullptr, nullptr) == kRelease && fill && set_dirty && flush;
};

const Emulator& emulator() {
  static const Emulator e;
  return e;
}
#endif

}  // namespace

bool RamStores::supported() {
#ifdef ORVALIS_FAST_RAM_STORES
  return emulator().usable;
#else
  return false;
#endif
}

void RamStores::code_found() {
  if (!fast_) return;
  fast_ = false;
#ifdef ORVALIS_FAST_RAM_STORES
  if (emulator_cpu) emulator().flush(emulator_cpu);
#endif
}

RamStores::Running::Running(RamStores& stores) : previous_(t_running) { t_running = &stores; }
RamStores::Running::~Running() { t_running = previous_; }

}  // namespace image

#ifdef ORVALIS_FAST_RAM_STORES
// Takes the place of the emulator's own (the library calls it through its
// procedure linkage table, so the program's definition is the one called):
// fills the entry as the emulator does, then, for a page of the running
// core's RAM, marks it as one without code, as the emulator would had it
// kept that record.
extern "C" __attribute__((visibility("default"), used)) void tlb_set_page_with_attrs_arm(void* cpu, uint32_t vaddr,
                                                                                         uint64_t paddr, uint32_t attrs,
                                                                                         int prot, int mmu_idx,
                                                                                         uint32_t size) {
  const image::Emulator& e = image::emulator();
  e.fill(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  image::RamStores* r = image::t_running;
  if (r && (prot & image::kPageWrite) && r->covers(vaddr) && e.usable) {
    r->emulator_cpu = cpu;
    e.set_dirty(cpu, vaddr);
  }
}
#endif
