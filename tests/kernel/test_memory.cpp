// Task memory and the kernel heap: deletion frees through the idle task,
// repeated creation does not leak or fragment, exhaustion fails cleanly.
#include <gtest/gtest.h>

#include "kernel_fixture.h"

namespace {

using vmcu::kMs;

constexpr size_t kHeader = 8;  // every heap block starts with an 8-byte header

TEST(KernelHeap, BestFitPicksTheSmallestHoleAndFreedNeighboursMerge) {
  KernelBoard k([] {
    // Holes of 256 and 128 bytes, kept apart by allocated blocks.
    void* a = pvPortMalloc(256);
    void* sep1 = pvPortMalloc(16);
    void* b = pvPortMalloc(128);
    void* sep2 = pvPortMalloc(16);
    const size_t before_holes = xPortGetFreeHeapSize();
    vPortFree(a);
    vPortFree(b);
    EXPECT_EQ(xPortGetFreeHeapSize(), before_holes + 256 + kHeader + 128 + kHeader);

    void* fit = pvPortMalloc(120);
    EXPECT_EQ(fit, b) << "the 128-byte hole fits best";
    void* next = pvPortMalloc(200);
    EXPECT_EQ(next, a);

    for (void* p : {fit, next, sep1, sep2}) vPortFree(p);
    EXPECT_EQ(xPortGetFreeHeapSize(), size_t{configTOTAL_HEAP_SIZE});
    // Only a heap whose freed blocks merged back into one holds this.
    void* all = pvPortMalloc(configTOTAL_HEAP_SIZE - kHeader);
    EXPECT_NE(all, nullptr);
    vPortFree(all);
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), 0u);
  });
  k.run_for(1 * kMs);
}

TEST(KernelTaskMemory, DeletingAnotherTaskAndThenItselfGivesBackEveryByteOnceIdleRan) {
  struct Shared {
    size_t task_bytes = 0;  // what the Deleter itself takes
    size_t with_deleter = 0;
    size_t after_creating = 0, after_deleting = 0;
    eTaskState victim_state = eRunning;
  };
  static Shared s;
  static TaskHandle_t victim;
  KernelBoard k([] {
    const size_t before = xPortGetFreeHeapSize();
    xTaskCreate(
        +[](void*) {
          s.with_deleter = xPortGetFreeHeapSize();
          xTaskCreate(
              +[](void*) {
                for (;;) vTaskDelay(1);
              },
              "Victim", 256, nullptr, 1, &victim);
          s.after_creating = xPortGetFreeHeapSize();
          vTaskDelay(5);
          vTaskDelete(victim);
          s.victim_state = eTaskGetState(victim);
          s.after_deleting = xPortGetFreeHeapSize();
          vTaskDelete(nullptr);
        },
        "Deleter", 192, nullptr, 2, nullptr);
    s.task_bytes = before - xPortGetFreeHeapSize();
    vTaskStartScheduler();
  });
  k.run_for(20 * kMs);

  EXPECT_GT(s.with_deleter - s.after_creating, 256u * sizeof(StackType_t));
  EXPECT_EQ(s.victim_state, eDeleted);
  EXPECT_EQ(s.after_deleting, s.after_creating) << "freed later, by the idle task";
  EXPECT_EQ(xPortGetFreeHeapSize(), s.with_deleter + s.task_bytes);
  EXPECT_EQ(uxTaskGetNumberOfTasks(), 2u) << "idle and timer service remain";
}

TEST(KernelTaskMemory, TenThousandCreateDeleteCyclesLeaveTheHeapAsItWas) {
  constexpr int kCycles = 10000;
  struct Shared {
    size_t initial = 0;
    int cycles = 0, changed = 0, ran = 0;
    void* large = nullptr;
  };
  static Shared s;
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) {
          s.initial = xPortGetFreeHeapSize();
          // The largest block the heap can give now, less a margin for its
          // header: it must still fit after the cycles.
          const size_t large = s.initial - 64;
          void* probe = pvPortMalloc(large);
          vPortFree(probe);
          for (int i = 0; i < kCycles; ++i) {
            TaskHandle_t worker = nullptr;
            // Odd cycles: the worker outranks its creator and deletes itself;
            // even ones: it never runs and its creator deletes it.
            const UBaseType_t priority = (i % 2) ? 3 : 1;
            if (xTaskCreate(
                    +[](void*) {
                      ++s.ran;
                      vTaskDelete(nullptr);
                    },
                    "Worker", 256, nullptr, priority, &worker) != pdPASS) {
              break;
            }
            if (priority < 2) vTaskDelete(worker);
            vTaskDelay(1);  // the idle task frees it
            if (xPortGetFreeHeapSize() != s.initial) ++s.changed;
            ++s.cycles;
          }
          s.large = probe != nullptr ? pvPortMalloc(large) : nullptr;
          vTaskSuspend(nullptr);
        },
        "Creator", 192, nullptr, 2, nullptr);
    vTaskStartScheduler();
  });
  k.run_for((kCycles + 100) * kMs);

  EXPECT_EQ(s.cycles, kCycles);
  EXPECT_EQ(s.ran, kCycles / 2);
  EXPECT_EQ(s.changed, 0);
  EXPECT_NE(s.large, nullptr) << "no fragmentation";
  EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
}

// The heap is filled so that `left` bytes stay free, then a task is created.
struct ExhaustionCase {
  const char* name;
  size_t (*left)(size_t stack_block);
};

void PrintTo(const ExhaustionCase& c, std::ostream* os) { *os << c.name; }

class KernelHeapExhausted : public ::testing::TestWithParam<ExhaustionCase> {};

TEST_P(KernelHeapExhausted, CreationFailsAndLeaksNothing) {
  constexpr uint16_t kDepth = 256;
  constexpr size_t kStackBlock = kHeader + kDepth * sizeof(StackType_t);
  static const ExhaustionCase* c;
  c = &GetParam();
  struct Result {
    BaseType_t created = pdPASS;
    size_t free_before = 0, free_after = 0;
    UBaseType_t tasks_before = 0, tasks_after = 0;
    TaskHandle_t handle = nullptr;
    BaseType_t created_once_freed = pdFAIL;
  };
  static Result r;
  KernelBoard k([] {
    const size_t left = c->left(kStackBlock);
    void* filler = pvPortMalloc(xPortGetFreeHeapSize() - left - kHeader);
    ASSERT_NE(filler, nullptr);
    ASSERT_EQ(xPortGetFreeHeapSize(), left);
    r.free_before = xPortGetFreeHeapSize();
    r.tasks_before = uxTaskGetNumberOfTasks();
    r.handle = reinterpret_cast<TaskHandle_t>(&r);  // must stay untouched
    r.created = xTaskCreate(
        +[](void*) {}, "Big", kDepth, nullptr, 1, &r.handle);
    r.free_after = xPortGetFreeHeapSize();
    r.tasks_after = uxTaskGetNumberOfTasks();
    vPortFree(filler);
    TaskHandle_t later;
    r.created_once_freed = xTaskCreate(
        +[](void*) {}, "Big", kDepth, nullptr, 1, &later);
  });
  k.run_for(1 * kMs);

  EXPECT_EQ(r.created, errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY);
  EXPECT_EQ(r.free_after, r.free_before) << "nothing kept";
  EXPECT_EQ(r.tasks_after, r.tasks_before);
  EXPECT_EQ(r.handle, reinterpret_cast<TaskHandle_t>(&r));
  EXPECT_EQ(r.created_once_freed, pdPASS);
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelHeapExhausted,
                         ::testing::Values(ExhaustionCase{"StackDoesNotFit", [](size_t stack) { return stack - 8; }},
                                           // The stack is taken, the control block then fails.
                                           ExhaustionCase{"ControlBlockDoesNotFit",
                                                          [](size_t stack) { return stack; }}),
                         [](const ::testing::TestParamInfo<ExhaustionCase>& i) { return std::string(i.param.name); });

}  // namespace
