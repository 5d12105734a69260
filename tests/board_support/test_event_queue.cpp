// The event queue: events run by time, those of one time in the order they
// were scheduled; a cancelled event never runs and leaves at once; the queue
// holds a fixed number of events and says so when a board asks for more.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "board.h"
#include "event_queue.h"

namespace {

using vmcu::EventQueue;
using vmcu::Time;

std::vector<int> g_ran;

// Runs every event in turn, noting what each was.
std::vector<int> drain(EventQueue& q) {
  g_ran.clear();
  while (!q.empty()) q.pop()();
  return g_ran;
}

EventQueue::Action note(int what) {
  return [what] { g_ran.push_back(what); };
}

TEST(EventQueue, EventsRunByTimeThenInTheOrderTheyWereAskedFor) {
  auto q = std::make_unique<EventQueue>();
  q->schedule(20, note(1));
  const uint64_t reserved = q->reserve_order();  // asked for now, scheduled below
  q->schedule(10, note(2));
  q->schedule(20, note(3));
  q->schedule(5, note(4));
  q->schedule_in_order(20, reserved, note(5));
  EXPECT_EQ(q->next_time(), 5u);
  EXPECT_EQ(drain(*q), (std::vector<int>{4, 2, 1, 5, 3}));
  EXPECT_EQ(q->next_time(), UINT64_MAX);
}

// Against a plain model (a map by time and order) over many random
// schedules, cancels (of waiting events and of ids long run) and pops: the
// same events run in the same order, and the next time is always the model's.
TEST(EventQueue, CancelsAndPopsAgreeWithAPlainModel) {
  auto q = std::make_unique<EventQueue>();
  std::map<std::pair<Time, uint64_t>, int> model;  // (time, id) -> what
  std::vector<uint64_t> ids;
  std::mt19937 random(7);
  int made = 0;
  for (int step = 0; step < 200'000; ++step) {
    const unsigned pick = random() % 10;
    if (pick < 5 && q->size() < EventQueue::kCapacity) {
      const Time at = random() % 1000;  // many events of one time
      const uint64_t id = q->schedule(at, note(made));
      model[{at, id}] = made++;
      ids.push_back(id);
    } else if (pick < 8 && !ids.empty()) {
      const uint64_t id = ids[random() % ids.size()];  // waiting, or run long ago
      q->cancel(id);
      std::erase_if(model, [&](const auto& e) { return e.first.second == id; });
    } else if (!model.empty()) {
      g_ran.clear();
      q->pop()();
      ASSERT_EQ(g_ran, std::vector<int>{model.begin()->second}) << "step " << step;
      model.erase(model.begin());
    }
    ASSERT_EQ(q->size(), model.size()) << "step " << step;
    ASSERT_EQ(q->next_time(), model.empty() ? UINT64_MAX : model.begin()->first.first) << "step " << step;
  }
}

TEST(EventQueueDeathTest, MoreEventsThanItHoldsStopTheRunWithAMessage) {
  auto q = std::make_unique<EventQueue>();
  for (size_t i = 0; i < EventQueue::kCapacity; ++i) q->schedule(i, [] {});
  EXPECT_DEATH(q->schedule(0, [] {}), "more than 256 events waiting at once \\(the event queue's capacity\\)");
}

// A script of many more stylus events than the queue holds is applied whole,
// each event at its time.
TEST(EventQueue, ALongStylusScriptIsAppliedWhole) {
  sim::Board board;
  std::vector<sim::StylusEvent> script;
  constexpr int kTaps = 3 * static_cast<int>(EventQueue::kCapacity);
  for (int i = 0; i < kTaps; ++i) {
    const Time at = (10 + 2 * static_cast<Time>(i)) * vmcu::kMs;
    script.push_back({at, sim::StylusEvent::Kind::Press, i % 320, i % 240});
    script.push_back({at + 1 * vmcu::kMs, sim::StylusEvent::Kind::Release});
  }
  board.schedule_stylus(script);
  int presses = 0;
  for (int i = 0; i < kTaps; ++i) {
    board.run_until((10 + 2 * static_cast<Time>(i)) * vmcu::kMs);
    ASSERT_TRUE(board.touch_panel().pressed()) << "tap " << i;
    EXPECT_EQ(board.touch_panel().x(), i % 320);
    board.run_for(1 * vmcu::kMs);
    ASSERT_FALSE(board.touch_panel().pressed()) << "tap " << i;
    ++presses;
  }
  EXPECT_EQ(presses, kTaps);
}

}  // namespace
