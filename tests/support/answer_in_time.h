#pragma once
// Runs a call that the fake service may hold up, for tests where the call must end without
// waiting for its own time limit (set far beyond the patience here). This is a guard against a
// test that would otherwise hang, not a measure of speed.
#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace tambolin::testing {

template <class Answer>
struct AnswerInTime {
  Answer answer;
  bool in_time;  // false: the call only ended once `release` had run
};

// Runs `call` on its own thread. When it has not ended after `patience`, runs `release`
// (stopping the fake service ends every exchange it holds) and still waits for the answer.
template <class Call>
auto answer_in_time(Call call, const std::function<void()>& release,
                    std::chrono::milliseconds patience = std::chrono::seconds(30))
    -> AnswerInTime<decltype(call())> {
  auto pending = std::async(std::launch::async, std::move(call));
  const bool in_time = pending.wait_for(patience) == std::future_status::ready;
  if (!in_time) release();
  return {pending.get(), in_time};
}

}  // namespace tambolin::testing
