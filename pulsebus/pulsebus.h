// One-wire link layer: bus reset with presence detection, write and read
// time slots, bytes least significant bit first. The slots are timed in
// software with the pin helpers and delay_us; the layer keeps no state.
#pragma once

#include "stm32f10x.h"

// Result codes of the whole temperature subsystem.
constexpr unsigned char One_Wire_Success = 0x00;
constexpr unsigned char One_Wire_Error_No_Echo = 0x01;  // no presence pulse after the reset pulse
constexpr unsigned char One_Wire_Bus_Low_Error = 0x02;  // the released line was low before the reset
constexpr unsigned char One_Wire_Device_Busy = 0x03;    // a skip-ROM Convert T did not answer 0
constexpr unsigned char One_Wire_CRC_Error = 0x04;      // a ROM code or scratchpad failed its check

// ROM commands.
constexpr unsigned char One_Wire_Read_ROM = 0x33;
constexpr unsigned char One_Wire_Skip_ROM = 0xCC;
constexpr unsigned char One_Wire_Search_ROM = 0xF0;
constexpr unsigned char One_Wire_Match_ROM = 0x55;

// Phase lengths in nominal microseconds of delay_us.
constexpr unsigned long Time_Reset_Low = 480;
constexpr unsigned long Time_After_Reset = 350;
constexpr unsigned long Time_Hold_Down = 2;
constexpr unsigned long Time_Pulse_Delay_Low = 10;
constexpr unsigned long Time_Pulse_Delay_High = 60;

unsigned int One_Wire_Reset(GPIO_TypeDef* GPIOx, u16 PINx);
void One_Wire_Write_Bit(unsigned char Bit, GPIO_TypeDef* GPIOx, u16 PINx);
void One_Wire_Write_Byte(unsigned char Byte, GPIO_TypeDef* GPIOx, u16 PINx);
unsigned char One_Wire_Read_Bit(GPIO_TypeDef* GPIOx, u16 PINx);
unsigned char One_Wire_Read_Byte(GPIO_TypeDef* GPIOx, u16 PINx);
