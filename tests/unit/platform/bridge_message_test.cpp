#include <gtest/gtest.h>

#include <string>

#include "platform/bridge_message.h"

namespace tambolin {
namespace {

// The bridge script writes args with JSON.stringify, which escapes a lone UTF-16 surrogate
// as \udXXX: text that no JSON reader accepts. The command's name must survive it.
TEST(BridgeMessage, UnreadableArgumentsKeepTheCommandName) {
  const char* unreadable[] = {
      R"({"secret":"s","command":"sign_in","args":"{\"email\":\"\\ud800\",\"password\":\"x\"}"})",
      R"({"secret":"s","command":"sign_in","args":"{\"email\":\"\\udc00x\"}"})",
      R"({"secret":"s","command":"sign_in","args":"{\"email\":"})",
      R"({"secret":"s","command":"sign_in","args":{"email":"a"}})",  // not the script's form
  };
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    const auto message = read_bridge_message(text);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "sign_in");
    EXPECT_EQ(message->secret, "s");
    EXPECT_FALSE(message->args);
  }
}

TEST(BridgeMessage, ReadsTheArgumentsObject) {
  const std::pair<const char*, Json> cases[] = {
      {R"({"secret":"s","command":"sign_in","args":"{\"email\":\"\\ud83c\\udfb5 a\"}"})",
       Json{{"email", "\xF0\x9F\x8E\xB5 a"}}},  // a surrogate pair is one character
      {R"({"secret":"s","command":"load_home","args":"{}"})", Json::object()},
      {R"({"secret":"s","command":"load_home","args":"null"})", Json::object()},
      {R"({"secret":"s","command":"load_home","args":null})", Json::object()},
      {R"({"secret":"s","command":"load_home"})", Json::object()},
      {R"({"secret":"s","command":"x","args":"[1]"})", Json::array({1})},  // the kinds decide
  };
  for (const auto& [text, args] : cases) {
    SCOPED_TRACE(text);
    const auto message = read_bridge_message(text);
    ASSERT_TRUE(message);
    ASSERT_TRUE(message->args);
    EXPECT_EQ(*message->args, args);
  }
}

// The page's name tells the shell which document holds which library view; a message without
// one (or with one of another kind) comes from a page that holds none.
TEST(BridgeMessage, ReadsThePageName) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"secret":"s","page":"9f3a","command":"load_home","args":"{}"})", "9f3a"},
      {R"({"secret":"s","command":"load_home","args":"{}"})", ""},
      {R"({"secret":"s","page":7,"command":"load_home","args":"{}"})", ""},
  };
  for (const auto& [text, page] : cases) {
    const auto message = read_bridge_message(text);
    ASSERT_TRUE(message) << text;
    EXPECT_EQ(message->page, page) << text;
    EXPECT_EQ(message->command, "load_home") << text;
  }
}

TEST(BridgeMessage, EnvelopeWithoutSecretOrNameIsNoMessage) {
  const char* refused[] = {
      "", "[]", "\"sign_in\"", R"({"command":"sign_in","args":"{}"})",
      R"({"secret":"s","args":"{}"})", R"({"secret":1,"command":"sign_in"})",
      R"({"secret":"s","command":null})", R"({"secret":"s","command":"\ud800"})",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(read_bridge_message(text)) << text;
  }
}

}  // namespace
}  // namespace tambolin
