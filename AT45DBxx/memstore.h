// The AT45DB dataflash (264-byte pages, two page buffers) on SPI1 with its
// chip select on PB6, and the touch calibration record kept in its pages 0..6.
#pragma once

#include <cstdint>

#include "stm32f10x.h"

// ---- command opcodes ----
constexpr u8 BUF1_WRITE = 0x84;
constexpr u8 BUF2_WRITE = 0x87;
constexpr u8 BUF1_READ = 0xD4;
constexpr u8 BUF2_READ = 0xD6;
constexpr u8 BBUF1_TO_MM_PAGE_PROG_WITH_ERASE = 0x83;
constexpr u8 BBUF2_TO_MM_PAGE_PROG_WITH_ERASE = 0x86;
constexpr u8 MM_PAGE_TO_B1_XFER = 0x53;
constexpr u8 MM_PAGE_TO_B2_XFER = 0x55;
constexpr u8 PAGE_ERASE = 0x81;
constexpr u8 SECTOR_ERASE = 0x7C;
constexpr u8 READ_STATE_REGISTER = 0xD7;
constexpr u8 Read_ID = 0x9F;

constexpr u8 AT45_STATUS_READY = 0x80;
// The ready poll gives up after this many slices of about 2 ms (1 ms of
// status reads, 1 ms of waiting), some 0.4 s: many times the longest busy
// time of the device, a page erase and program of a few tens of
// milliseconds, so only a silent device runs into it.
constexpr uint16_t AT45_READY_POLLS = 200;
// The wait after a page program or a page transfer, with the bus free.
constexpr uint16_t AT45_PROGRAM_WAIT_MS = 40;

// ---- the driver ----
// Each operation first waits until the device is ready. They return 1 when
// the operation was sent, 0 when the device never reported ready (nothing
// is sent then) or the buffer number is not 1 or 2.
void AT45DBXX_Enable();
void AT45DBXX_Disable();
// Despite its name: 1 when the device reports ready (it waits for that, up
// to AT45_READY_POLLS status reads), 0 when it never did.
u8 AT45DBXX_BUSY();
u8 AT45DBXX_Read_ID(u8* IData);
u8 write_buffer(u8 BufferNom, u16 Addr, u16 count, const u8* BufferPtr);
u8 writeBufferToFlash(u8 BufferNom, u16 PageAddr);
u8 ReadFlashToBuffer(u8 BufferNom, u16 PageAdr);
u8 read_buffer(u8 BufferNom, u16 BufferOffset, u16 count, u8* BufferPtr);

// ---- the calibration record ----
// Page 0: the marker; pages 1..6: X, Y, xfac, yfac, xoff, yoff as decimal text.
constexpr char AT45_MARKER[] = "Calibr=OK";
constexpr u16 AT45_MARKER_LEN = 9;
constexpr u16 AT45_INT_FIELD = 4;     // "%d"
constexpr u16 AT45_FLOAT_FIELD = 13;  // "%1.10f"
static_assert(sizeof(AT45_MARKER) == AT45_MARKER_LEN + 1);

// 1 while the dataflash answers; 0 once a ready poll has run out, after which
// the calibration lives in RAM only.
extern u8 at45Present;

// 1 when page 0 (read through buffer 1) begins with the nine marker bytes.
u8 AT45_Marker_Found();
// Start-up: load the calibration, or calibrate and store it.
void at45FlashWork();
// rw = 1 writes the record from Pen_Point, anything else reads it into
// Pen_Point. Returns 1 when the record was written, or read and usable
// (both factors finite and not 0, and no raw value converting past what an
// unsigned integer holds); 0 otherwise (Pen_Point is then left as it was
// when reading).
u8 read_writeAT45xx(uint8_t rw);
// 1 when these factors and offsets, written into their fields, read back as
// the same numbers; a calibration that gives others is not kept.
u8 AT45_Record_Holds(float xfac, float yfac, int16_t xoff, int16_t yoff);
