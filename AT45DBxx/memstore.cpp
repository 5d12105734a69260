// The dataflash driver and the calibration record.

#include "memstore.h"

#include <cmath>
#include <cstring>

#include "Touch.h"
#include "delays.h"
#include "record_text.h"
#include "serlink.h"
#include "stm32_GPIO.h"
#include "tftpanel.h"

u8 at45Present = 1;

// ---------------- the driver ----------------

void AT45DBXX_Enable() { GPIO_ResetBits(GPIO_CS_PORT, GPIO_PIN_CS); }
void AT45DBXX_Disable() { GPIO_SetBits(GPIO_CS_PORT, GPIO_PIN_CS); }

namespace {

// Status bytes read in one transaction of the ready poll, about 1 ms of bus
// time: the device repeats its status while selected. Between slices the bus
// is free and the task waits a millisecond.
constexpr uint8_t kStatusReadsPerSlice = 32;

// The opcode of buffer 1 or 2, or 0 for another number.
u8 opcode(u8 BufferNom, u8 first, u8 second) { return BufferNom == 1 ? first : BufferNom == 2 ? second : 0; }

// A page number sits at bit 9 of the address (nine byte-address bits for a
// 264-byte page); only its low 8 bits are sent.
void send_page_address(u16 page) {
  SPI_Send_byte(static_cast<u8>(page >> 7) & 0x01);
  SPI_Send_byte(static_cast<u8>(page << 1));
  SPI_Send_byte(0x00);
}

u8 page_command(u8 op, u16 page) {
  if (op == 0 || !AT45DBXX_BUSY()) return 0;
  {
    SPI_Transaction bus;
    AT45DBXX_Enable();
    SPI_Send_byte(op);
    send_page_address(page);
    AT45DBXX_Disable();  // the device starts the operation now
  }
  wait_ms(AT45_PROGRAM_WAIT_MS);
  return 1;
}

}  // namespace

// Once the limit has run out the device counts as absent: later operations
// then give up at once instead of waiting out the limit each time.
u8 AT45DBXX_BUSY() {
  if (!at45Present) return 0;
  for (uint16_t waited = 0;; ++waited) {
    {
      SPI_Transaction bus;
      AT45DBXX_Enable();
      SPI_Send_byte(READ_STATE_REGISTER);
      for (uint8_t i = 0; i < kStatusReadsPerSlice; ++i) {
        if (SPI_Receive_byte() & AT45_STATUS_READY) {
          AT45DBXX_Disable();
          return 1;
        }
      }
      AT45DBXX_Disable();
    }
    if (waited >= AT45_READY_POLLS) break;
    wait_ms(1);
  }
  at45Present = 0;
  return 0;
}

u8 AT45DBXX_Read_ID(u8* IData) {
  if (!AT45DBXX_BUSY()) return 0;
  SPI_Transaction bus;
  AT45DBXX_Enable();
  SPI_Send_byte(Read_ID);
  for (int i = 0; i < 4; ++i) IData[i] = static_cast<u8>(SPI_Receive_byte());
  AT45DBXX_Disable();
  return 1;
}

u8 write_buffer(u8 BufferNom, u16 Addr, u16 count, const u8* BufferPtr) {
  const u8 op = opcode(BufferNom, BUF1_WRITE, BUF2_WRITE);
  if (op == 0 || !AT45DBXX_BUSY()) return 0;
  SPI_Transaction bus;
  AT45DBXX_Enable();
  SPI_Send_byte(op);
  SPI_Send_byte(0x00);
  SPI_Send_byte(0x00);
  SPI_Send_byte(static_cast<u8>(Addr));
  for (u16 i = 0; i < count; ++i) SPI_Send_byte(BufferPtr[i]);
  AT45DBXX_Disable();
  return 1;
}

u8 writeBufferToFlash(u8 BufferNom, u16 PageAddr) {
  return page_command(opcode(BufferNom, BBUF1_TO_MM_PAGE_PROG_WITH_ERASE, BBUF2_TO_MM_PAGE_PROG_WITH_ERASE), PageAddr);
}

u8 ReadFlashToBuffer(u8 BufferNom, u16 PageAdr) {
  return page_command(opcode(BufferNom, MM_PAGE_TO_B1_XFER, MM_PAGE_TO_B2_XFER), PageAdr);
}

u8 read_buffer(u8 BufferNom, u16 BufferOffset, u16 count, u8* BufferPtr) {
  const u8 op = opcode(BufferNom, BUF1_READ, BUF2_READ);
  if (op == 0 || !AT45DBXX_BUSY()) return 0;
  SPI_Transaction bus;
  AT45DBXX_Enable();
  SPI_Send_byte(op);
  SPI_Send_byte(0xFF);
  SPI_Send_byte(0x00);
  SPI_Send_byte(static_cast<u8>(BufferOffset));
  SPI_Send_byte(0xFF);  // dummy byte
  for (u16 i = 0; i < count; ++i) BufferPtr[i] = static_cast<u8>(SPI_Receive_byte());
  AT45DBXX_Disable();
  return 1;
}

// ---------------- the calibration record ----------------

namespace {

// One field written through buffer 1: the first n bytes of the text with its
// terminator (a shorter text ends with its zero byte, a longer one is cut).
u8 write_field(u16 page, const char* text, u16 n) {
  return write_buffer(1, 0, n, reinterpret_cast<const u8*>(text)) && writeBufferToFlash(1, page);
}

u8 write_int_field(u16 page, int32_t value) {
  char text[12];
  Rec_IntToText(text, value);
  return write_field(page, text, AT45_INT_FIELD);
}

u8 write_float_field(u16 page, float value) {
  char text[REC_FLOAT_TEXT_MAX];
  Rec_FloatToText(text, value);
  return write_field(page, text, AT45_FLOAT_FIELD);
}

// One field read through buffer 2.
u8 read_field(u16 page, char* text, u16 n) {
  return ReadFlashToBuffer(2, page) && read_buffer(2, 0, n, reinterpret_cast<u8*>(text));
}

bool usable_factor(float f) { return std::isfinite(f) && f != 0.0f; }

// What the next start reads back from a field: the text cut to the field's
// bytes, parsed.
bool int_field_holds(int16_t value) {
  char text[12];
  Rec_IntToText(text, value);
  return Rec_TextToInt(text, AT45_INT_FIELD) == value;
}

bool float_field_holds(float value) {
  char text[REC_FLOAT_TEXT_MAX];
  Rec_FloatToText(text, value);
  return Rec_TextToFloat(text, AT45_FLOAT_FIELD) == value;
}

// What a silent dataflash means for the user, shown before the calibration.
void show_no_dataflash() {
  LCD_Clear(BLACK);
  Putstring_Shadow(88, 92, "Память не отвечает", WHITE, BLACK, 1, 2);
  Putstring_Shadow(64, 122, "Калибровка не сохранится", WHITE, BLACK, 1, 2);
  delay_ms(3000);  // long enough to be read before the calibration screen replaces it
}

}  // namespace

// The marker is cleared first and written last: a power cut at any step
// leaves the whole old record, the whole new one, or no marker (the next
// start then calibrates), never a mix of old and new fields.
u8 read_writeAT45xx(uint8_t rw) {
  if (rw == 1) {
    static const char kNoMarker[AT45_MARKER_LEN] = {};
    return write_field(0, kNoMarker, AT45_MARKER_LEN) && write_int_field(1, Pen_Point.X) &&
           write_int_field(2, Pen_Point.Y) && write_float_field(3, Pen_Point.xfac) &&
           write_float_field(4, Pen_Point.yfac) && write_int_field(5, Pen_Point.xoff) &&
           write_int_field(6, Pen_Point.yoff) && write_field(0, AT45_MARKER, AT45_MARKER_LEN);
  }
  char ix[AT45_INT_FIELD], iy[AT45_INT_FIELD], fx[AT45_FLOAT_FIELD], fy[AT45_FLOAT_FIELD];
  char ox[AT45_INT_FIELD], oy[AT45_INT_FIELD];
  if (!(read_field(1, ix, AT45_INT_FIELD) && read_field(2, iy, AT45_INT_FIELD) && read_field(3, fx, AT45_FLOAT_FIELD) &&
        read_field(4, fy, AT45_FLOAT_FIELD) && read_field(5, ox, AT45_INT_FIELD) && read_field(6, oy, AT45_INT_FIELD)))
    return 0;
  const float xfac = Rec_TextToFloat(fx, AT45_FLOAT_FIELD);
  const float yfac = Rec_TextToFloat(fy, AT45_FLOAT_FIELD);
  const auto xoff = static_cast<int16_t>(Rec_TextToInt(ox, AT45_INT_FIELD));
  const auto yoff = static_cast<int16_t>(Rec_TextToInt(oy, AT45_INT_FIELD));
  // A factor of 0 would map every touch to the offset alone; one so large
  // that a touch converts past what an unsigned integer holds maps touches
  // nowhere.
  if (!usable_factor(xfac) || !usable_factor(yfac)) return 0;
  if (!Touch_Conversion_Fits(xfac, xoff) || !Touch_Conversion_Fits(yfac, yoff)) return 0;
  Pen_Point.X = static_cast<uint16_t>(Rec_TextToInt(ix, AT45_INT_FIELD));
  Pen_Point.Y = static_cast<uint16_t>(Rec_TextToInt(iy, AT45_INT_FIELD));
  Pen_Point.xfac = xfac;
  Pen_Point.yfac = yfac;
  Pen_Point.xoff = xoff;
  Pen_Point.yoff = yoff;
  return 1;
}

// An offset takes four characters (-999..9999); a factor's ten decimals
// give back the same float for every factor a calibration can make, but a
// factor too large or too small for its thirteen characters would not.
u8 AT45_Record_Holds(float xfac, float yfac, int16_t xoff, int16_t yoff) {
  return float_field_holds(xfac) && float_field_holds(yfac) && int_field_holds(xoff) && int_field_holds(yoff) ? 1 : 0;
}

u8 AT45_Marker_Found() {
  u8 marker[AT45_MARKER_LEN] = {};
  return ReadFlashToBuffer(1, 0) && read_buffer(1, 0, AT45_MARKER_LEN, marker) &&
         std::memcmp(marker, AT45_MARKER, AT45_MARKER_LEN) == 0;
}

// A dataflash that never reports ready does not stop the start: the user is
// told, calibrates, and the result is kept in RAM until the next start.
void at45FlashWork() {
  u8 id[4];
  AT45DBXX_Read_ID(id);  // the identification is not evaluated
  if (AT45_Marker_Found() && read_writeAT45xx(0)) return;
  if (!at45Present) show_no_dataflash();
  Touch_Init();
  if (at45Present) read_writeAT45xx(1);
}
