/*
 * Turns an ELF file into segments and two symbol maps, then answers lookups from them. load()
 * holds the whole file in memory while it checks and copies, so the results do not depend on that
 * buffer, and the lookups find nothing until it has filled the maps. Address lookups use
 * functions_, ordered by address with bit 0 clear; exact names use objects_, keyed by the name as
 * the file spells it. Plain C++ names are matched by demangling entries one after another.
 */
#include "elf_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace image {

namespace {

template <typename T>
bool read_at(const std::vector<uint8_t>& file, uint64_t offset, T& out) {
  // Subtracting after the range check cannot wrap: at offset 90 of a 100-byte file, 10 bytes
  // remain and a 16-byte T is refused.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

}  // namespace

std::string demangle(const std::string& name) {
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, hence std::free; a name it rejects comes back
  // unchanged.
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : name;
}

bool ElfImage::load(const std::string& path, std::string& error) {
  path_ = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "'" + path + "' cannot be read";
    return false;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bad = [&](const std::string& what) {
    error = "'" + path + "' is not the chip's image: " + what;
    return false;
  };
  Elf32_Ehdr eh;
  if (!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return bad("not an ELF file");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
    return bad("not a 32-bit little-endian ARM executable");
  if (eh.e_type != ET_EXEC) return bad("not an executable (a relocatable module?)");
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    // The 64-bit sum cannot wrap, and the stride is the file's own entry size.
    if (!read_at(file, uint64_t{eh.e_phoff} + uint64_t{i} * eh.e_phentsize, ph))
      return bad("truncated program headers");
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) return bad("a segment runs past the end of the file");
    // The physical address is where the bytes are stored; initialised data may run at a different,
    // virtual one.
    segments_.push_back(Segment{
        ph.p_paddr, std::vector<uint8_t>(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz)});
  }
  if (segments_.empty()) return bad("nothing to load");
  // The symbol table and its strings.
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh;
    if (!read_at(file, uint64_t{eh.e_shoff} + uint64_t{i} * eh.e_shentsize, sh))
      return bad("truncated section headers");
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf32_Shdr strs;
    // A symbol table's sh_link is the section index of its string table.
    if (!read_at(file, uint64_t{eh.e_shoff} + uint64_t{sh.sh_link} * eh.e_shentsize, strs))
      return bad("no symbol names");
    for (uint64_t at = sh.sh_offset; at + sizeof(Elf32_Sym) <= uint64_t{sh.sh_offset} + sh.sh_size;
         at += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      if (!read_at(file, at, sym)) return bad("truncated symbol table");
      if (sym.st_name == 0 || uint64_t{strs.sh_offset} + sym.st_name >= file.size()) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + strs.sh_offset + sym.st_name);
      const size_t room = file.size() - (strs.sh_offset + sym.st_name);
      // The bound stops a name without a terminator at the end of the file.
      const std::string n(name, strnlen(name, room));
      const unsigned type = ELF32_ST_TYPE(sym.st_info);
      // Bit 0 of a Thumb function's value marks the instruction set: 0x08000101 is filed under
      // 0x08000100. Of several names for one address the last stays.
      if (type == STT_FUNC) functions_[sym.st_value & ~1u] = Symbol{n, sym.st_value & ~1u, sym.st_size};
      // Here the address keeps bit 0, and the first symbol of a name stays.
      if (type == STT_FUNC || type == STT_OBJECT || type == STT_NOTYPE)
        objects_.emplace(n, Symbol{n, sym.st_value, sym.st_size});
    }
  }
  if (functions_.empty()) return bad("no symbol table (stripped?)");
  return true;
}

std::optional<ElfImage::Symbol> ElfImage::symbol(const std::string& name) const {
  const auto it = objects_.find(name);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::optional<ElfImage::Symbol> ElfImage::variable(const std::string& plain_name) const {
  if (auto s = symbol(plain_name)) return s;
  for (const auto& [name, sym] : objects_) {
    const std::string d = demangle(name);
    if (d == plain_name || d == "(anonymous namespace)::" + plain_name) return sym;
  }
  return std::nullopt;
}

std::string ElfImage::function_at(uint32_t address) const {
  address &= ~1u;
  // Finds the first start above the address, so the candidate is the one before: with starts 0x100
  // and 0x140, 0x120 steps back to 0x100.
  auto it = functions_.upper_bound(address);
  if (it == functions_.begin()) return "";
  --it;
  // A symbol without a size (an assembly label) is taken to reach the next one.
  if (it->second.size != 0 && address - it->first >= it->second.size) return "";
  return demangle(it->second.name);
}

uint32_t ElfImage::function_size(uint32_t address) const {
  const auto it = functions_.find(address & ~1u);
  return it == functions_.end() ? 0 : it->second.size;
}

std::optional<uint32_t> ElfImage::function(const std::string& plain_name) const {
  for (const auto& [address, sym] : functions_) {
    const std::string d = demangle(sym.name);
    // The parenthesis keeps "run" from matching "run_until()"; the "::" form finds members of
    // namespaces and classes. The lowest matching address wins.
    if (d == plain_name || d.rfind(plain_name + "(", 0) == 0 || d.find("::" + plain_name + "(") != std::string::npos)
      return address;
  }
  return std::nullopt;
}

}  // namespace image
