#include "dataflash.h"

#include <cstdio>
#include <string>

namespace sim {

namespace {

enum Opcode : uint8_t {
  kBuf1Write = 0x84,
  kBuf2Write = 0x87,
  kBuf1Read = 0xD4,
  kBuf2Read = 0xD6,
  kBuf1ReadSlow = 0xD1,
  kBuf2ReadSlow = 0xD3,
  kBuf1ReadLegacy = 0x54,
  kBuf2ReadLegacy = 0x56,
  kPageRead = 0xD2,
  kPageReadLegacy = 0x52,
  kArrayRead = 0x0B,
  kArrayReadSlow = 0x03,
  kArrayReadLegacy = 0xE8,
  kBuf1ProgramErase = 0x83,
  kBuf2ProgramErase = 0x86,
  kBuf1Program = 0x88,
  kBuf2Program = 0x89,
  kBuf1WriteProgram = 0x82,
  kBuf2WriteProgram = 0x85,
  kErasePage = 0x81,
  kEraseBlock = 0x50,
  kPageToBuf1 = 0x53,
  kPageToBuf2 = 0x55,
  kStatus = 0xD7,
  kStatusLegacy = 0x57,
  kReadId = 0x9F,
};

// The buffer a command works on (0: none).
unsigned buffer_of(uint8_t op) {
  switch (op) {
    case kBuf1Write:
    case kBuf1Read:
    case kBuf1ReadSlow:
    case kBuf1ReadLegacy:
    case kBuf1ProgramErase:
    case kBuf1Program:
    case kBuf1WriteProgram:
    case kPageToBuf1: return 1;
    case kBuf2Write:
    case kBuf2Read:
    case kBuf2ReadSlow:
    case kBuf2ReadLegacy:
    case kBuf2ProgramErase:
    case kBuf2Program:
    case kBuf2WriteProgram:
    case kPageToBuf2: return 2;
    default: return 0;
  }
}

bool is_buffer_write(uint8_t op) {
  return op == kBuf1Write || op == kBuf2Write || op == kBuf1WriteProgram || op == kBuf2WriteProgram;
}

// Bytes before a buffer read's data: opcode, address, and the dummy byte if any.
size_t buffer_read_header(uint8_t op) { return op == kBuf1ReadSlow || op == kBuf2ReadSlow ? 4 : 5; }

bool is_buffer_read(uint8_t op) {
  return op == kBuf1Read || op == kBuf2Read || op == kBuf1ReadSlow || op == kBuf2ReadSlow || op == kBuf1ReadLegacy ||
         op == kBuf2ReadLegacy;
}

// What a busy chip still takes: the buffers alone, without the main memory.
bool is_buffer_access(uint8_t op) { return op == kBuf1Write || op == kBuf2Write || is_buffer_read(op); }

// Commands that run after the chip select rises.
bool is_operation(uint8_t op) {
  return op == kBuf1ProgramErase || op == kBuf2ProgramErase || op == kBuf1Program || op == kBuf2Program ||
         op == kBuf1WriteProgram || op == kBuf2WriteProgram || op == kErasePage || op == kEraseBlock ||
         op == kPageToBuf1 || op == kPageToBuf2;
}

bool is_memory_read(uint8_t op) {
  return op == kPageRead || op == kPageReadLegacy || op == kArrayRead || op == kArrayReadSlow || op == kArrayReadLegacy;
}

// Bytes before a main memory read's data.
size_t memory_read_header(uint8_t op) {
  switch (op) {
    case kArrayRead: return 5;
    case kArrayReadSlow: return 4;
    default: return 8;  // four dummy bytes
  }
}

bool is_status(uint8_t op) { return op == kStatus || op == kStatusLegacy; }

bool is_known(uint8_t op) {
  return is_buffer_write(op) || is_buffer_read(op) || is_operation(op) || is_memory_read(op) || is_status(op) ||
         op == kReadId;
}

std::string hex_byte(uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

}  // namespace

Dataflash::Dataflash(vmcu::Mcu& mcu, Pin chip_select)
    : SpiDevice(mcu, "dataflash", chip_select, kSpiTiming), pages_(kPages) {
  erase_all();
  for (auto& b : buffers_) b.fill(0xFF);
}

Dataflash::~Dataflash() { mcu().events().cancel(op_event_); }

void Dataflash::erase_all() {
  for (auto& p : pages_) p.fill(0xFF);
}

bool Dataflash::erased(unsigned n) const {
  for (uint8_t b : pages_.at(n))
    if (b != 0xFF) return false;
  return true;
}

uint32_t Dataflash::address() const {
  if (command_.size() < 4) return 0;
  return (uint32_t{command_[1]} << 16) | (uint32_t{command_[2]} << 8) | command_[3];
}

void Dataflash::on_select(Time) {
  command_.clear();
  in_ = 0;
  out_index_ = SIZE_MAX;
  refused_ = absent_;
}

void Dataflash::on_bit(bool mosi, Time) {
  in_ = static_cast<uint8_t>(in_ << 1 | (mosi ? 1u : 0u));
  if (rising_edges() % 8 == 7) byte_in(in_);
}

int Dataflash::out_bit(uint64_t rising, Time) {
  const size_t index = static_cast<size_t>(rising / 8);
  if (index != out_index_) {
    out_index_ = index;
    out_byte_ = byte_out(index);
  }
  if (out_byte_ < 0) return -1;
  return (out_byte_ >> (7 - rising % 8)) & 1;
}

void Dataflash::byte_in(uint8_t b) {
  if (refused_) return;
  command_.push_back(b);
  const uint8_t op = command_[0];
  if (command_.size() == 1) {
    if (!is_known(op)) {
      mcu().fault("dataflash: opcode " + hex_byte(op) + " is not modelled (ignored)");
      refused_ = true;
      return;
    }
    // While busy the chip takes only the status read and the other buffer.
    const bool allowed = is_status(op) || (is_buffer_access(op) && buffer_of(op) != op_buffer_);
    if (busy_ && !allowed) {
      mcu().fault("dataflash: command " + hex_byte(op) + " while busy (refused)");
      refused_ = true;
    }
    if (op == kArrayReadSlow) limit_sck(kLowFrequencyReadHz, "its low-frequency array read (0x03) allows");
    return;
  }
  if (is_buffer_write(op) && command_.size() > 4) {
    const size_t n = command_.size() - 5;
    buffers_[buffer_of(op) - 1][(address_byte() + n) % kPageSize] = b;
  }
}

// The byte the chip puts out as the index-th byte of the selection.
int Dataflash::byte_out(size_t index) {
  if (refused_ || command_.empty() || index < 1) return -1;
  const uint8_t op = command_[0];
  if (is_status(op)) return busy_ ? kStatusBusy : kStatusReady;
  if (op == kReadId) return index - 1 < kId.size() ? kId[index - 1] : 0x00;
  if (is_buffer_read(op)) {
    const size_t header = buffer_read_header(op);
    if (index < header || command_.size() < 4) return -1;
    return buffers_[buffer_of(op) - 1][(address_byte() + index - header) % kPageSize];
  }
  if (op == kPageRead || op == kPageReadLegacy) {
    if (index < 8 || command_.size() < 4) return -1;
    return pages_[address_page()][(address_byte() + index - 8) % kPageSize];
  }
  if (is_memory_read(op)) {  // on through the pages, round to the first
    const size_t header = memory_read_header(op);
    if (index < header || command_.size() < 4) return -1;
    const size_t at = size_t{address_page()} * kPageSize + address_byte() + (index - header);
    return pages_[(at / kPageSize) % kPages][at % kPageSize];
  }
  return -1;
}

void Dataflash::on_deselect(Time) {
  if (refused_ || command_.empty()) return;
  const uint8_t op = command_[0];
  const bool needs_address = !is_status(op) && op != kReadId;
  if (needs_address && command_.size() < 4) {
    mcu().fault("dataflash: command " + hex_byte(op) + " ended before its three address bytes");
    return;
  }
  if (!is_operation(op)) return;
  if (rising_edges() % 8 != 0) {
    mcu().fault("dataflash: command " + hex_byte(op) + " ended inside a byte (ignored)");
    return;
  }
  start_operation();
}

void Dataflash::start_operation() {
  op_ = command_[0];
  op_page_ = address_page();
  op_buffer_ = buffer_of(op_);
  busy_ = true;
  Time length = timing_.transfer;
  switch (op_) {
    case kBuf1ProgramErase:
    case kBuf2ProgramErase:
    case kBuf1WriteProgram:
    case kBuf2WriteProgram:
      length = timing_.program_with_erase;
      pages_[op_page_].fill(0xFF);  // the built-in erase comes first
      break;
    case kBuf1Program:
    case kBuf2Program: length = timing_.program; break;
    case kErasePage:
      length = timing_.page_erase;
      pages_[op_page_].fill(0xFF);
      break;
    case kEraseBlock:
      length = timing_.block_erase;
      op_page_ &= ~7u;  // the block's first page
      for (unsigned n = 0; n < 8; ++n) pages_[op_page_ + n].fill(0xFF);
      break;
    default: break;
  }
  op_event_ = mcu().schedule(mcu().now() + length, [this] {
    op_event_ = 0;
    finish_operation();
  });
}

void Dataflash::finish_operation() {
  Page& page = pages_[op_page_];
  switch (op_) {
    case kBuf1ProgramErase:
    case kBuf2ProgramErase:
    case kBuf1WriteProgram:
    case kBuf2WriteProgram: page = buffers_[op_buffer_ - 1]; break;
    case kBuf1Program:
    case kBuf2Program:
      for (unsigned i = 0; i < kPageSize; ++i) page[i] &= buffers_[op_buffer_ - 1][i];
      break;
    case kPageToBuf1:
    case kPageToBuf2: buffers_[op_buffer_ - 1] = page; break;
    default: break;
  }
  busy_ = false;
  op_buffer_ = 0;
}

void Dataflash::supply_off(Time) {
  mcu().events().cancel(op_event_);
  op_event_ = 0;
  if (busy_ && op_ != kPageToBuf1 && op_ != kPageToBuf2) {
    for (unsigned n = 0; n < (op_ == kEraseBlock ? 8u : 1u); ++n) pages_[op_page_ + n].fill(0xFF);
  }
  busy_ = false;
  op_buffer_ = 0;
  for (auto& b : buffers_) b.fill(0xFF);
  // Whatever selection was under way is lost; the next command starts with
  // a fresh fall of the chip select.
  command_.clear();
  refused_ = true;
  forget_timing();
}

}  // namespace sim
