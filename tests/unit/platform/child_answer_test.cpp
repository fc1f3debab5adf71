#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/child_answer.h"

namespace tambolin {
namespace {

using std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::milliseconds(300);

std::string answers() { return "pulse"; }
std::string answers_nothing() { return ""; }
std::string never_ends() {
  for (;;) ::pause();
}
std::string crashes() { std::abort(); }
std::string throws() { throw std::runtime_error("no"); }
std::string answers_too_much() { return std::string(100'000, 'x'); }

TEST(ChildAnswer, HandsOverOnlyAWholeAnswerGivenInTime) {
  const std::pair<ChildAnswer::Work, std::optional<std::string>> cases[] = {
      {answers, "pulse"},      {answers_nothing, ""},   {never_ends, std::nullopt},
      {crashes, std::nullopt}, {throws, std::nullopt}, {answers_too_much, std::nullopt},
  };
  for (const auto& [work, expected] : cases) {
    SCOPED_TRACE(expected.value_or("(none)"));
    const auto start = steady_clock::now();
    ChildAnswer child(work);
    EXPECT_EQ(child.take(start + kPatience), expected);
    // What matters is that it ends: a child that never ends is not waited for past its time.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(child.take(steady_clock::now() + kPatience), std::nullopt);
  }
}

TEST(ChildAnswer, ForksNothingWhileAnotherThreadRuns) {
  std::latch done(1);
  std::thread other([&done] { done.wait(); });
  ChildAnswer child(answers);
  const auto answer = child.take(steady_clock::now() + kPatience);
  done.count_down();
  other.join();
  EXPECT_EQ(answer, std::nullopt);

  ChildAnswer alone(answers);
  EXPECT_EQ(alone.take(steady_clock::now() + kPatience), "pulse");
}

}  // namespace
}  // namespace tambolin
