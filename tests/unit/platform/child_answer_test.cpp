#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "platform/child_answer.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::milliseconds(300);

TEST(ChildAnswer, HandsOverOnlyAWholeAnswerGivenInTime) {
  const testing::TempFolder temp;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"echo pulse", "pulse"},
      {"echo", ""},
      {"printf pulse", std::nullopt},  // no line end: cut short
      {"exec sleep 600", std::nullopt},
      {"echo pulse; exec sleep 600", std::nullopt},
      // A whole answer, and then no end: the child is not waited for past its time either.
      {"echo pulse; exec >&-; exec sleep 600", "pulse"},
      {"kill -SEGV $$", std::nullopt},
      {"head -c 100000 /dev/zero | tr '\\0' x; echo", std::nullopt},
  };
  int made = 0;
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    const fs::path program = temp.path() / ("child-" + std::to_string(made++));
    std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(program, fs::perms::owner_all);
    const auto start = steady_clock::now();
    ChildAnswer child(program);
    EXPECT_EQ(child.take(start + kPatience), expected);
    // What matters is that it ends: a child that never ends is not waited for past its time.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(child.take(steady_clock::now() + kPatience), std::nullopt);
  }
  ChildAnswer missing(temp.path() / "missing");
  EXPECT_EQ(missing.take(steady_clock::now() + kPatience), std::nullopt);
}

}  // namespace
}  // namespace tambolin
