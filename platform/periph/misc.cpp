#include "misc.h"

namespace {
constexpr unsigned kPriorityBits = 4;  // implemented bits, the upper ones of each priority byte
}  // namespace

void NVIC_Init(const NVIC_InitTypeDef* NVIC_InitStruct) {
  const uint8_t channel = NVIC_InitStruct->NVIC_IRQChannel;
  if (NVIC_InitStruct->NVIC_IRQChannelCmd == DISABLE) {
    NVIC->ICER[channel >> 5] = 1u << (channel & 31u);
    return;
  }
  // PRIGROUP p puts the group (pre-emption) field in bits 7..p+1 of the byte.
  const unsigned prigroup = (SCB->AIRCR >> 8) & 7u;
  const unsigned group_bits = 7u - prigroup < kPriorityBits ? 7u - prigroup : kPriorityBits;
  const unsigned sub_bits = kPriorityBits - group_bits;
  const uint32_t pre = NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority & ((1u << group_bits) - 1u);
  const uint32_t sub = NVIC_InitStruct->NVIC_IRQChannelSubPriority & ((1u << sub_bits) - 1u);
  const uint32_t priority = ((pre << sub_bits) | sub) << (8u - kPriorityBits);

  // Four priority bytes share a word.
  const unsigned shift = (channel & 3u) * 8u;
  IoReg& ipr = NVIC->IPR[channel >> 2];
  ipr = (ipr & ~(0xFFu << shift)) | (priority << shift);
  NVIC->ISER[channel >> 5] = 1u << (channel & 31u);
}
