/*
 * Checks the lock around the in-memory session and the guards that read through it. lock_session
 * gives access to the live state, current_session answers a copy of it and require_id_token the
 * token; each answers a text when it cannot. An exception that escapes while the lock is held
 * poisons the session for good, but one handled inside does not.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "account/session.h"

namespace tambolin {
namespace {

// The token decides the kind of session: with one it is online, without one offline.
SignedInSession signed_in(std::optional<std::string> token, std::optional<Json> home = {}) {
  SignedInSession s;
  s.email = "ana@example.com";
  s.id_token = std::move(token);
  s.home = std::move(home);
  s.key.fill(9);
  return s;
}

// The lock is released on return, so the guards called next can take it.
void sign_in(Session& session, SignedInSession s) {
  auto held = lock_session(session);
  ASSERT_TRUE(held);
  held->signed_in() = std::move(s);
}

// The exception leaves the block while held is alive, so unwinding destroys the holder and that
// marks the session. The catch must stay outside the holder's scope; inside it, the release would
// be a normal one.
void poison(Session& session) {
  try {
    auto held = lock_session(session);
    ASSERT_TRUE(held);
    throw std::runtime_error("holder failed halfway");
  } catch (const std::runtime_error&) {
  }
}

TEST(SessionGuards, StatesTable) {
  struct Case {
    const char* name;
    std::optional<SignedInSession> state;
    bool current_ok;
    std::string current_text;
    bool token_ok;
    std::string token_text;
  };
  // An offline session passes current_session but has no token to give. token_text holds the token
  // when token_ok is true, and the error otherwise.
  const Case cases[] = {
      {"signed out", std::nullopt, false, kSignInAgain, false, kConnectAndSignInAgain},
      {"offline", signed_in(std::nullopt), true, "", false, kConnectAndSignInAgain},
      {"online", signed_in("tok"), true, "", true, "tok"},
  };
  for (const auto& c : cases) {
    Session session;
    // A new Session is signed out, so the first row sets nothing.
    if (c.state) sign_in(session, *c.state);
    const auto current = current_session(session);
    EXPECT_EQ(current.has_value(), c.current_ok) << c.name;
    if (!c.current_ok) {
      EXPECT_EQ(current.error(), c.current_text) << c.name;
    }
    const auto token = require_id_token(session);
    EXPECT_EQ(token.has_value(), c.token_ok) << c.name;
    EXPECT_EQ(token ? *token : token.error(), c.token_text) << c.name;
  }
}

TEST(SessionGuards, CopyIsDeepAndKeepsAnyHomeValue) {
  // One value of each JSON kind. The last matters most: a home holding JSON null is still a home,
  // unlike one that was never set.
  for (const Json& home : {Json::object({{"a", 1}}), Json::array({1, "x"}), Json("t"), Json(2.5),
                           Json(false), Json(nullptr)}) {
    Session session;
    sign_in(session, signed_in("tok", home));
    const auto copy = current_session(session);
    ASSERT_TRUE(copy && copy->home);
    EXPECT_EQ(*copy->home, home);
    {
      auto held = lock_session(session);
      // Changes the live session after the copy was made; a copy that shared its home would change
      // too.
      held->signed_in()->home = Json("replaced");
    }
    EXPECT_EQ(*copy->home, home);
  }
}

TEST(SessionGuards, PoisonIsFinalForEveryGuard) {
  Session session;
  sign_in(session, signed_in("tok"));
  poison(session);
  EXPECT_EQ(current_session(session).error(), kSessionUnavailable);
  EXPECT_EQ(require_id_token(session).error(), kSessionUnavailable);
  EXPECT_EQ(lock_session(session).error(), kSessionUnavailable);
  // Still poisoned afterwards: the lock was released each time, and nothing clears the flag.
  EXPECT_EQ(lock_session(session).error(), kSessionUnavailable);
}

TEST(SessionGuards, NormalReleaseDoesNotPoison) {
  Session session;
  { auto held = lock_session(session); }
  try {
    // An exception raised and handled while the lock is held does not escape the holder.
    auto held = lock_session(session);
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  } catch (...) {
  }
  EXPECT_TRUE(lock_session(session));
}

TEST(SessionSummary, CompactJsonWithEmailFirst) {
  EXPECT_EQ(to_json_text(SessionSummary{"ana@example.com", false}.to_json()),
            R"({"email":"ana@example.com","offline":false})");
  EXPECT_EQ(to_json_text(SessionSummary{"b@c.d", true}.to_json()), R"({"email":"b@c.d","offline":true})");
}

}  // namespace
}  // namespace tambolin
