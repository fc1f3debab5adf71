/*
 * Drives dispatch_command through both of its routes, in place on the calling thread and as a task
 * on the runtime, and checks that a handled call is answered once and an unhandled one not at all.
 * Most tests register small bodies in the fixture and collect what comes back in an Answers
 * object; a few use the overload without bodies, which runs the program's own. Task results are
 * read only after the runtime has ended or the first answer has been waited for, since before that
 * they may still be on their way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/command_dispatch.h"
#include "app/dispatcher.h"

namespace tambolin {
namespace {

// Every answer a call received, with the thread that gave it.
struct Answers {
  // Guards the fields below, because a task answers from another thread while the test may be
  // counting. It also makes the struct impossible to move or copy, which the answer function
  // relies on.
  std::mutex mutex;
  std::vector<Result<Json>> results;
  std::vector<std::thread::id> threads;
  // Lets a test wait for an answer while keeping the runtime alive for further calls.
  std::promise<void> first;
  // A promise throws when it is set twice. With this flag a wrong second answer is recorded and
  // shows up in the count instead.
  bool first_set = false;

  // The returned function keeps a pointer to this object, so the object must stay at its address
  // until the last task that could answer has ended.
  CommandAnswer answer() {
    return [this](Result<Json> result) {
      std::lock_guard lock(mutex);
      results.push_back(std::move(result));
      threads.push_back(std::this_thread::get_id());
      if (!first_set) {
        first_set = true;
        first.set_value();
      }
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

class Dispatch : public ::testing::Test {
 protected:
  // Uses the fixture's own bodies, so a test sees only those it registered itself. The result
  // tells whether the call was handled, not whether the command succeeded.
  bool dispatch(const std::string& name, Json args, Answers& answers) {
    return dispatch_command(bodies, app, session, *runtime,
                            CommandCall{name, std::move(args), answers.answer()});
  }
  // Ends the runtime, which runs every queued task first, so that counts are final.
  void finish_tasks() { runtime.reset(); }

  CommandBodies bodies;
  AppHandle app;
  Session session;
  // Declared last so that it is destroyed first, while the bodies, app and session still exist for
  // tasks that are still queued. After finish_tasks the pointer is null, and dispatch must not be
  // called again in that test.
  std::unique_ptr<TaskRuntime> runtime = std::make_unique<TaskRuntime>();
};

TEST_F(Dispatch, UnknownNamesAndNamesWithoutABodyAreNotHandled) {
  bodies.set("sign_in", [](AppHandle&, Session&, const DecodedArgs&) -> Result<Json> { return Json(1); });
  Answers answers;
  // The first four names are not in the table. The last one is, but has no body here, and both
  // cases must give the same result.
  for (const char* name : {"Sign_in", "sign_in ", "signin", "no_such_command", "sign_up"}) {
    EXPECT_FALSE(dispatch(name, Json::object(), answers)) << name;
  }
  // Ending the runtime first means that a task queued by mistake would have answered by the time
  // of the count.
  finish_tasks();
  EXPECT_EQ(answers.count(), 0u);
}

// A name of the table without a body would be answered "Command <name> not found" by the
// shell, so a body that was never registered must fail here rather than go unseen.
TEST_F(Dispatch, EveryCommandOfTheTableHasABodyInTheProgram) {
  for (const auto& entry : command_specs()) {
    EXPECT_NE(program_command_bodies().find(entry.name), nullptr) << entry.name;
  }
}

TEST_F(Dispatch, TheProgramRunsRenewSessionAsATask) {
  Answers answers;
  // This overload takes no bodies, so it shows that the program's registration and the task route
  // work together.
  ASSERT_TRUE(dispatch_command(app, session, *runtime,
                               CommandCall{"renew_session", Json::object(), answers.answer()}));
  finish_tasks();
  ASSERT_EQ(answers.count(), 1u);
  ASSERT_FALSE(answers.results[0].has_value());
  // Without an application data folder the saved session cannot be looked for.
  EXPECT_EQ(answers.results[0].error(), "No pudimos abrir la carpeta de la app.");
}

TEST_F(Dispatch, TheProgramRunsLoadHomeAsATask) {
  Answers answers;
  ASSERT_TRUE(dispatch_command(app, session, *runtime,
                               CommandCall{"load_home", Json::object(), answers.answer()}));
  finish_tasks();
  ASSERT_EQ(answers.count(), 1u);
  ASSERT_FALSE(answers.results[0].has_value());
  EXPECT_EQ(answers.results[0].error(), kSignInAgain);
}

TEST_F(Dispatch, TheProgramDecodesTheLibraryCommands) {
  // Signed out, each body answers its first check, which shows the arguments were read.
  const std::string sign_in_again = kSignInAgain;
  const std::string connect = kConnectAndSignInAgain;
  // Some refusals depend on the value sent, which proves that it arrived: the one-letter name "L"
  // is refused for its length, and slot 0 is refused while slot 6 gets as far as the sign-in
  // check.
  const std::vector<std::pair<CommandCall, std::string>> calls = {
      {{"sync_workspace", Json::object(), {}}, sign_in_again},
      {{"sync_workspace", Json{{"retry", true}}, {}}, sign_in_again},
      {{"discard_sync_change", Json::object(), {}}, sign_in_again},
      {{"create_playlist", Json{{"name", "Lista"}}, {}}, sign_in_again},
      {{"create_playlist", Json{{"name", "L"}, {"itemIds", nullptr}}, {}}, "Ingresa un nombre de 2 a 100 caracteres."},
      {{"update_playlist", Json{{"playlistId", "PL-1"}, {"action", "Add"}, {"itemIds", Json::array()}}, {}},
       "Selección inválida."},
      {{"manage_playlist", Json{{"playlistId", "PL-1"}, {"action", "delete"}}, {}}, sign_in_again},
      {{"assign_pad", Json{{"playlistId", "PL-1"}, {"slot", 0}, {"itemId", "P1"}}, {}}, "Pad o playlist inválidos."},
      {{"assign_pad", Json{{"playlistId", "PL-1"}, {"slot", 6}, {"itemId", "P1"}}, {}}, connect},
      {{"load_notices", Json::object(), {}}, connect},
      {{"load_balance", Json::object(), {}}, connect},
      {{"sync_local_plays", Json::object(), {}}, sign_in_again},
  };
  for (const auto& [call, expected] : calls) {
    Answers answers;
    // The table row is const and its answer function is empty, so each call is sent as a copy that
    // gets its own answer function.
    CommandCall sent = call;
    sent.answer = answers.answer();
    ASSERT_TRUE(dispatch_command(app, session, *runtime, std::move(sent))) << call.name;
    // Waits for this one answer instead of ending the runtime, which the remaining calls still
    // need. For a command run in place the promise is already set and the wait returns at once.
    answers.first.get_future().wait();
    // The promise is set while the answer function still holds the mutex, so count can return only
    // after that function has let go of it.
    ASSERT_EQ(answers.count(), 1u) << call.name;
    ASSERT_FALSE(answers.results[0].has_value()) << call.name;
    EXPECT_EQ(answers.results[0].error(), expected) << call.name << " " << call.args.value_or(Json()).dump();
  }
}

TEST_F(Dispatch, RegisteringAnUnknownNameAnEmptyOrASecondBodyFails) {
  auto body = [](AppHandle&, Session&, const DecodedArgs&) -> Result<Json> { return Json(); };
  EXPECT_THROW(bodies.set("Sign_in", body), std::logic_error);
  EXPECT_THROW(bodies.set("sign_in", CommandBody{}), std::logic_error);
  // Must succeed after the two refused attempts, which shows that refusing an empty body does not
  // leave the name taken.
  bodies.set("sign_in", body);
  EXPECT_THROW(bodies.set("sign_in", body), std::logic_error);
}

TEST_F(Dispatch, InPlaceCommandsAnswerOnTheCallingThreadBeforeReturning) {
  // A plain variable is enough here because the body runs on this same thread. If the command
  // became a task, this would be a data race.
  std::thread::id body_thread;
  bodies.set("create_playlist",
             [&](AppHandle& a, Session& s, const DecodedArgs& args) -> Result<Json> {
               EXPECT_EQ(&a, &app);
               EXPECT_EQ(&s, &session);
               body_thread = std::this_thread::get_id();
               Json result = {{"name", args.text("name")}};
               // An explicit null counts as an absent list, so the fallback "none" is used. The
               // unknown key "extra" sent below is ignored and does not refuse the call.
               result["items"] = args.optional_text_list("itemIds").value_or(std::vector<std::string>{"none"});
               return result;
             });
  Answers answers;
  ASSERT_TRUE(dispatch("create_playlist", Json{{"name", "Show"}, {"itemIds", nullptr}, {"extra", 1}},
                       answers));
  ASSERT_EQ(answers.count(), 1u);  // answered before dispatch returned
  EXPECT_EQ(body_thread, std::this_thread::get_id());
  EXPECT_EQ(answers.threads[0], std::this_thread::get_id());
  ASSERT_TRUE(answers.results[0]);
  EXPECT_EQ(*answers.results[0], (Json{{"name", "Show"}, {"items", {"none"}}}));
}

TEST_F(Dispatch, TaskCommandsAnswerFromAnotherThread) {
  std::promise<void> release;
  // A shared future can be copied along with the lambda that captures it, which a plain future
  // cannot.
  auto released = release.get_future().share();
  bodies.set("assign_pad", [released](AppHandle&, Session&, const DecodedArgs& args) -> Result<Json> {
    released.wait();  // the body cannot end before dispatch has returned
    return Json{{"slot", args.small_count("slot")}, {"item", args.text("itemId")}};
  });
  Answers answers;
  ASSERT_TRUE(dispatch("assign_pad", Json{{"playlistId", "PL"}, {"slot", 7}, {"itemId", "P-1"}}, answers));
  // Zero is certain and not a matter of timing, since the body is still blocked. Were the command
  // run in place, dispatch would never return and the test would hang.
  EXPECT_EQ(answers.count(), 0u);
  // Has to come before finish_tasks, which waits for the queued body and would otherwise block
  // forever.
  release.set_value();
  answers.first.get_future().wait();
  finish_tasks();
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_NE(answers.threads[0], std::this_thread::get_id());
  ASSERT_TRUE(answers.results[0]);
  EXPECT_EQ(*answers.results[0], (Json{{"slot", 7}, {"item", "P-1"}}));
}

TEST_F(Dispatch, DecodingErrorsAnswerWithoutRunningTheBody) {
  // Atomic because one of the two commands would run its body on a runtime thread.
  std::atomic<int> runs = 0;
  auto body = [&](AppHandle&, Session&, const DecodedArgs&) -> Result<Json> {
    ++runs;
    return Json();
  };
  bodies.set("update_playlist", body);  // in place
  bodies.set("assign_pad", body);       // task
  Answers in_place, task;
  // Each call has one fault, a missing itemIds here and a fractional slot below. Dispatch still
  // returns true, because a decoding error is an answer and not an unhandled name.
  ASSERT_TRUE(dispatch("update_playlist", Json{{"playlistId", "PL"}, {"action", "add"}}, in_place));
  ASSERT_TRUE(dispatch("assign_pad", Json{{"playlistId", "PL"}, {"slot", 1.5}, {"itemId", "x"}}, task));
  finish_tasks();
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(in_place.count(), 1u);
  EXPECT_EQ(in_place.results[0].error(),
            "invalid args `itemIds` for command `update_playlist`: missing required key itemIds");
  ASSERT_EQ(task.count(), 1u);
  EXPECT_EQ(task.results[0].error(),
            "invalid args `slot` for command `assign_pad`: expected an integer from 0 to 255");
}

// Arguments the shell could not read refuse the call with a text that names the command,
// whether or not the command takes JSON arguments; an unknown name is still not found.
TEST_F(Dispatch, UnreadableArgumentsAnswerTheDecodingTextNamingTheCommand) {
  std::atomic<int> runs = 0;
  auto body = [&](AppHandle&, Session&, const DecodedArgs&) -> Result<Json> {
    ++runs;
    return Json();
  };
  const char* names[] = {"update_playlist", "sign_in", "load_home"};  // in place, tasks
  for (const char* name : names) bodies.set(name, body);
  // Held by pointer because the vector grows while tasks may already be answering, and the answer
  // functions point at these objects.
  std::vector<std::unique_ptr<Answers>> answers;
  for (const char* name : names) {
    answers.push_back(std::make_unique<Answers>());
    ASSERT_TRUE(dispatch_command(bodies, app, session, *runtime,
                                 CommandCall{name, std::nullopt, answers.back()->answer()}));
  }
  Answers unknown;
  EXPECT_FALSE(dispatch_command(bodies, app, session, *runtime,
                                CommandCall{"no_such_command", std::nullopt, unknown.answer()}));
  finish_tasks();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(unknown.count(), 0u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i]->count(), 1u) << names[i];
    EXPECT_EQ(answers[i]->results[0].error(),
              std::string("invalid args for command `") + names[i] + "`: the arguments are not valid JSON");
  }
}

TEST_F(Dispatch, BodyFailuresArePassedOnUnchanged) {
  auto body = [](AppHandle&, Session&, const DecodedArgs&) -> Result<Json> {
    return fail("La sesión cambió.");
  };
  bodies.set("discard_sync_change", body);
  bodies.set("load_home", body);
  Answers in_place, task;
  ASSERT_TRUE(dispatch("discard_sync_change", Json::object(), in_place));
  // load_home takes no arguments, yet the extra key must not stop the call from reaching the body.
  ASSERT_TRUE(dispatch("load_home", Json{{"unexpected", true}}, task));
  finish_tasks();
  ASSERT_EQ(in_place.count(), 1u);
  EXPECT_EQ(in_place.results[0].error(), "La sesión cambió.");
  ASSERT_EQ(task.count(), 1u);
  EXPECT_EQ(task.results[0].error(), "La sesión cambió.");
}

TEST_F(Dispatch, ABodyThatThrowsIsAnsweredOnceWithTheFallbackText) {
  auto body = [](AppHandle&, Session&, const DecodedArgs&) -> Result<Json> {
    // The exception's text must not reach the page, so both routes are compared with the fixed
    // kCommandFailed. The exception must not leave dispatch either, or the call in place would end
    // the test.
    throw std::runtime_error("token=abc");
  };
  bodies.set("open_support", body);
  bodies.set("sign_out", body);
  Answers in_place, task;
  ASSERT_TRUE(dispatch("open_support", Json::object(), in_place));
  ASSERT_TRUE(dispatch("sign_out", Json::object(), task));
  finish_tasks();
  ASSERT_EQ(in_place.count(), 1u);
  EXPECT_EQ(in_place.results[0].error(), kCommandFailed);
  ASSERT_EQ(task.count(), 1u);
  EXPECT_EQ(task.results[0].error(), kCommandFailed);
}

TEST_F(Dispatch, ManyConcurrentCallsAreEachAnsweredExactlyOnce) {
  // The argument picks one of three endings: absent throws, true fails with "no", false succeeds.
  // Failing and succeeding tasks are thus mixed in the same runtime.
  bodies.set("sync_workspace", [](AppHandle&, Session&, const DecodedArgs& args) -> Result<Json> {
    auto retry = args.optional_flag("retry");
    if (!retry) throw std::runtime_error("boom");
    if (*retry) return fail("no");
    return Json(true);
  });
  constexpr int kCalls = 200;
  std::vector<std::unique_ptr<Answers>> answers;
  for (int i = 0; i < kCalls; ++i) {
    answers.push_back(std::make_unique<Answers>());
    Json args = Json::object();
    // With 200 calls this gives 67 without the argument, 67 with true and 66 with false. The
    // checks below use the same remainders, so an answer delivered to the wrong call is noticed.
    if (i % 3 == 1) args["retry"] = true;
    if (i % 3 == 2) args["retry"] = false;
    ASSERT_TRUE(dispatch("sync_workspace", args, *answers.back()));
  }
  finish_tasks();
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(answers[static_cast<std::size_t>(i)]->count(), 1u) << i;
    const auto& result = answers[static_cast<std::size_t>(i)]->results[0];
    if (i % 3 == 0) {
      EXPECT_EQ(result.error(), kCommandFailed);
    } else if (i % 3 == 1) {
      EXPECT_EQ(result.error(), "no");
    } else {
      EXPECT_EQ(*result, Json(true));
    }
  }
}

TEST_F(Dispatch, AnAnswerFunctionThatThrowsIsNotCalledASecondTime) {
  bodies.set("open_support", [](AppHandle&, Session&, const DecodedArgs&) -> Result<Json> {
    return Json();
  });
  // A plain int is enough, since open_support runs in place.
  int calls = 0;
  CommandAnswer answer = [&](Result<Json>) {
    ++calls;
    // A handler that caught this together with the body's exceptions would answer again with the
    // fallback text, and the count would be 2. Dispatch must also return true, so the exception
    // may not escape from it.
    throw std::runtime_error("page gone");
  };
  EXPECT_TRUE(dispatch_command(bodies, app, session, *runtime,
                               CommandCall{"open_support", Json::object(), answer}));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tambolin
