// Doubly linked lists of task records, closed by a sentinel item. An item
// knows the list it is in, so removing it needs nothing else.
//
// A ready list is walked round-robin from its index, the item chosen last:
// the next choice is the item after it, and an item appended goes just before
// the index, so it comes last in the round. The delayed and the other lists
// never move their index from the sentinel: for them "before the index" is
// the tail.
#pragma once

#include "FreeRTOS.h"

struct List_t;

struct ListItem_t {
  TickType_t xItemValue;  // wake-up tick while in the delayed list
  ListItem_t* pxNext;
  ListItem_t* pxPrevious;
  TCB_t* pxOwner;
  List_t* pxContainer;  // nullptr while in no list
};

struct List_t {
  UBaseType_t uxNumberOfItems;
  ListItem_t* pxIndex;  // the item chosen last, or the sentinel
  ListItem_t xEnd;      // sentinel: xEnd.pxNext is the head, xEnd.pxPrevious the tail
};

inline void vListInitialise(List_t* pxList) {
  pxList->uxNumberOfItems = 0;
  pxList->pxIndex = &pxList->xEnd;
  pxList->xEnd.pxNext = &pxList->xEnd;
  pxList->xEnd.pxPrevious = &pxList->xEnd;
  pxList->xEnd.pxOwner = nullptr;
  pxList->xEnd.pxContainer = nullptr;
}

inline void vListInitialiseItem(ListItem_t* pxItem, TCB_t* pxOwner) {
  pxItem->xItemValue = 0;
  pxItem->pxNext = nullptr;
  pxItem->pxPrevious = nullptr;
  pxItem->pxOwner = pxOwner;
  pxItem->pxContainer = nullptr;
}

inline bool xListIsEmpty(const List_t* pxList) { return pxList->uxNumberOfItems == 0; }

// Owner of the head item; nullptr for an empty list.
inline TCB_t* pxListHeadOwner(const List_t* pxList) { return pxList->xEnd.pxNext->pxOwner; }

inline void vListInsertBefore(List_t* pxList, ListItem_t* pxPosition, ListItem_t* pxItem) {
  pxItem->pxNext = pxPosition;
  pxItem->pxPrevious = pxPosition->pxPrevious;
  pxPosition->pxPrevious->pxNext = pxItem;
  pxPosition->pxPrevious = pxItem;
  pxItem->pxContainer = pxList;
  ++pxList->uxNumberOfItems;
}

inline void vListInsertEnd(List_t* pxList, ListItem_t* pxItem) { vListInsertBefore(pxList, pxList->pxIndex, pxItem); }

// Advances the index round-robin, past the sentinel, and returns its owner.
inline TCB_t* pxListNextOwner(List_t* pxList) {
  pxList->pxIndex = pxList->pxIndex->pxNext;
  if (pxList->pxIndex == &pxList->xEnd) pxList->pxIndex = pxList->xEnd.pxNext;
  return pxList->pxIndex->pxOwner;
}

// Removes the item from whatever list holds it; nothing when it is in none.
inline void vListRemove(ListItem_t* pxItem) {
  List_t* const pxList = pxItem->pxContainer;
  if (pxList == nullptr) return;
  if (pxList->pxIndex == pxItem) pxList->pxIndex = pxItem->pxPrevious;  // the round goes on after it
  pxItem->pxPrevious->pxNext = pxItem->pxNext;
  pxItem->pxNext->pxPrevious = pxItem->pxPrevious;
  pxItem->pxContainer = nullptr;
  --pxList->uxNumberOfItems;
}
