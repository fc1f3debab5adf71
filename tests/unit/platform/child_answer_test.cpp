#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_answer.h"
#include "support/child_processes.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using testing::has_a_child_process;

// A child that answers is waited for as long as it takes, whatever the machine's load; a deadline
// matters only to a child that would never answer, which meets it at once.
constexpr auto kUnbounded = steady_clock::time_point::max();

class ChildAnswerTest : public ::testing::Test {
 protected:
  fs::path program(const std::string& script) {
    const fs::path path = temp_.path() / ("child-" + std::to_string(made_++));
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  const fs::path& folder() const { return temp_.path(); }

 private:
  testing::TempFolder temp_;
  int made_ = 0;
};

TEST_F(ChildAnswerTest, HandsOverOnlyAWholeAnswerAndLeavesNoChildBehind) {
  struct Case {
    const char* script;
    steady_clock::time_point deadline;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"echo pulse", kUnbounded, "pulse"},
      {"echo", kUnbounded, ""},
      {"printf pulse", kUnbounded, std::nullopt},  // no line end: cut short
      {"kill -SEGV $$", kUnbounded, std::nullopt},
      {"head -c 100000 /dev/zero | tr '\\0' x; echo", kUnbounded, std::nullopt},  // too long
      // A whole answer, and then no end: the child is not waited for, it is killed.
      {"echo pulse; exec >&-; exec sleep 600", kUnbounded, "pulse"},
      // No answer ever: killed at the deadline, already past here.
      {"exec sleep 600", steady_clock::now(), std::nullopt},
      {"echo pulse; exec sleep 600", steady_clock::now(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildAnswer child(program(c.script));
    EXPECT_EQ(child.take(c.deadline), c.expected);
    // Killed if need be and reaped: no child runs on, and none is left as a zombie.
    EXPECT_FALSE(has_a_child_process());
    EXPECT_EQ(child.take(kUnbounded), std::nullopt);
  }
}

// On a busy machine the caller may come for the answer only after its deadline: an answer
// already handed over is taken all the same.
TEST_F(ChildAnswerTest, AnAnswerGivenBeforeAPastDeadlineIsTaken) {
  const fs::path done = folder() / "answered";
  ChildAnswer child(program("echo pulse; exec >&-; : > '" + done.string() + "'"));
  while (!fs::exists(done)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(child.take(steady_clock::now() - std::chrono::seconds(1)), "pulse");
  EXPECT_FALSE(has_a_child_process());
}

TEST_F(ChildAnswerTest, AChildDroppedUnaskedIsKilledAndReaped) {
  { const ChildAnswer dropped(program("exec sleep 600")); }
  EXPECT_FALSE(has_a_child_process());
}

// A relative path would be looked for from the working folder, where anyone may put a program.
TEST_F(ChildAnswerTest, AProgramNamedByARelativePathIsNeverStarted) {
  const fs::path answering = program("echo pulse");
  const fs::path was = fs::current_path();
  fs::current_path(answering.parent_path());
  for (const fs::path& relative : {answering.filename(), "." / answering.filename()}) {
    SCOPED_TRACE(relative);
    ChildAnswer child(relative);
    EXPECT_EQ(child.take(kUnbounded), std::nullopt);
  }
  fs::current_path(was);
}

TEST_F(ChildAnswerTest, NothingIsStartedThatCannotBeFound) {
  ChildAnswer missing(fs::temp_directory_path() / "tambolin-no-such-program");
  EXPECT_EQ(missing.take(kUnbounded), std::nullopt);
  EXPECT_FALSE(has_a_child_process());
}

}  // namespace
}  // namespace tambolin
