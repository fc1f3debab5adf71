/*
 * Tests how the JSON arguments of a command become typed values. A table of cases runs
 * decode_argument for the argument kinds, with accepted, refused, null and absent members; further
 * tests fix the error texts and make sure they don't repeat what was sent. The last tests go
 * through decode_arguments with real command entries, where keys are decoded in declared order and
 * the result is then read by key and kind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/argument_decoding.h"

namespace tambolin {
namespace {

using Texts = std::vector<std::string>;

// One row of the table. It keeps two kinds of nothing apart: an absent key is a null `value`,
// whereas JSON null is the text "null"; likewise an empty `decoded` means refused, while a
// successful decoding to no value is kNo.
struct KindCase {
  ArgumentKind kind;
  const char* value;                     // JSON text of the member; nullptr = key absent
  std::optional<ArgumentValue> decoded;  // nullopt = refused
};

// GoogleTest finds this overload by its name and uses it to show the parameter in test output;
// without it the struct would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << "kind " << static_cast<int>(c.kind) << " value " << (c.value ? c.value : "(absent)");
}

Json arguments_with(const char* value) {
  Json args = Json::object();
  // Present in every case, so each one also shows that a key nobody asked for does no harm.
  args["other"] = "ignored";
  // Leaves the key out altogether for a null pointer, while the text "null" stores a JSON null
  // under it.
  if (value != nullptr) args["arg"] = Json::parse(value);
  return args;
}

class EveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, AcceptsOnlyItsOwnJson) {
  const auto& c = GetParam();
  auto result = decode_argument(arguments_with(c.value), "cmd", ArgumentSpec{"arg", c.kind});
  if (c.decoded) {
    ASSERT_TRUE(result) << result.error();
    // Compares the whole variant, so the right value held as the wrong type fails as well.
    EXPECT_EQ(*result, *c.decoded);
  } else {
    ASSERT_FALSE(result);
    // Only the common start is checked here; the reasons that follow it are pinned by the
    // ArgumentErrors tests.
    EXPECT_TRUE(result.error().starts_with("invalid args `arg` for command `cmd`: "))
        << result.error();
  }
}

using enum ArgumentKind;
// The value an optional kind gives for both an absent key and JSON null.
const ArgumentValue kNo{NoValue{}};

// Text is kept as sent, with its blanks, and may be empty. Numbers and flags are not converted to
// text, and only the optional kind takes null or an absent key.
INSTANTIATE_TEST_SUITE_P(
    Text, EveryKind,
    ::testing::Values(KindCase{text, R"("a b ")", ArgumentValue{std::string("a b ")}},
                      KindCase{text, R"("")", ArgumentValue{std::string()}},
                      KindCase{text, nullptr, std::nullopt}, KindCase{text, "null", std::nullopt},
                      KindCase{text, "1", std::nullopt}, KindCase{text, "true", std::nullopt},
                      KindCase{text, R"(["a"])", std::nullopt},
                      KindCase{text, R"({"a":1})", std::nullopt},
                      KindCase{optional_text, R"("x")", ArgumentValue{std::string("x")}},
                      KindCase{optional_text, nullptr, kNo}, KindCase{optional_text, "null", kNo},
                      KindCase{optional_text, "0", std::nullopt},
                      KindCase{optional_text, "false", std::nullopt}));

// One element that is not a string refuses the whole list, and a lone string or an object with the
// key "0" is not taken for a list. An empty list is a value of its own, different from no value.
INSTANTIATE_TEST_SUITE_P(
    Lists, EveryKind,
    ::testing::Values(KindCase{text_list, R"(["a","b"])", ArgumentValue{Texts{"a", "b"}}},
                      KindCase{text_list, "[]", ArgumentValue{Texts{}}},
                      KindCase{text_list, nullptr, std::nullopt},
                      KindCase{text_list, "null", std::nullopt},
                      KindCase{text_list, R"(["a",1])", std::nullopt},
                      KindCase{text_list, R"(["a",null])", std::nullopt},
                      KindCase{text_list, R"("a")", std::nullopt},
                      KindCase{text_list, R"({"0":"a"})", std::nullopt},
                      KindCase{optional_text_list, R"(["x"])", ArgumentValue{Texts{"x"}}},
                      KindCase{optional_text_list, nullptr, kNo},
                      KindCase{optional_text_list, "null", kNo},
                      KindCase{optional_text_list, R"([["x"]])", std::nullopt},
                      KindCase{optional_text_list, "true", std::nullopt}));

// Only the JSON literals true and false count; 1, 0 and "true" are refused instead of being read
// as flags.
INSTANTIATE_TEST_SUITE_P(
    Flags, EveryKind,
    ::testing::Values(KindCase{flag, "true", ArgumentValue{true}},
                      KindCase{flag, "false", ArgumentValue{false}},
                      KindCase{flag, nullptr, std::nullopt}, KindCase{flag, "null", std::nullopt},
                      KindCase{flag, R"("true")", std::nullopt}, KindCase{flag, "1", std::nullopt},
                      KindCase{flag, "0", std::nullopt},
                      KindCase{optional_flag, "true", ArgumentValue{true}},
                      KindCase{optional_flag, nullptr, kNo}, KindCase{optional_flag, "null", kNo},
                      KindCase{optional_flag, R"("yes")", std::nullopt},
                      KindCase{optional_flag, "1", std::nullopt}));

// The range is checked before narrowing to eight bits. Otherwise 256 would turn into 0, -1 into
// 255, and 18446744073709551615, the largest 64-bit unsigned number, also into 255. Numbers
// written as 2.0 or 2e0 are refused although their value is whole, because JSON parsing makes them
// floating point.
INSTANTIATE_TEST_SUITE_P(
    SmallCount, EveryKind,
    ::testing::Values(KindCase{small_count, "0", ArgumentValue{std::uint8_t{0}}},
                      KindCase{small_count, "7", ArgumentValue{std::uint8_t{7}}},
                      KindCase{small_count, "255", ArgumentValue{std::uint8_t{255}}},
                      KindCase{small_count, "256", std::nullopt},
                      KindCase{small_count, "-1", std::nullopt},
                      KindCase{small_count, "1.5", std::nullopt},
                      KindCase{small_count, "2.0", std::nullopt},
                      KindCase{small_count, "2e0", std::nullopt},
                      KindCase{small_count, "18446744073709551615", std::nullopt},
                      KindCase{small_count, "-9223372036854775808", std::nullopt},
                      KindCase{small_count, R"("3")", std::nullopt},
                      KindCase{small_count, "true", std::nullopt},
                      KindCase{small_count, nullptr, std::nullopt},
                      KindCase{small_count, "null", std::nullopt}));

// The range includes 0 and excludes 1, so 0.9999999 passes while 1 and 1.0 do not. Here the
// notation is free: the integer 0 decodes to 0.0, and 2.5e-1 equals 0.25.
INSTANTIATE_TEST_SUITE_P(
    Fraction, EveryKind,
    ::testing::Values(KindCase{optional_fraction, "0", ArgumentValue{0.0}},
                      KindCase{optional_fraction, "0.25", ArgumentValue{0.25}},
                      KindCase{optional_fraction, "2.5e-1", ArgumentValue{0.25}},
                      KindCase{optional_fraction, "0.9999999", ArgumentValue{0.9999999}},
                      KindCase{optional_fraction, nullptr, kNo}, KindCase{optional_fraction, "null", kNo},
                      KindCase{optional_fraction, "1", std::nullopt},
                      KindCase{optional_fraction, "1.0", std::nullopt},
                      KindCase{optional_fraction, "-0.1", std::nullopt},
                      KindCase{optional_fraction, "1e300", std::nullopt},
                      KindCase{optional_fraction, R"("0.5")", std::nullopt},
                      KindCase{optional_fraction, "false", std::nullopt}));

TEST(ArgumentErrors, NameTheArgumentAndCommandAndSayWhatWasWrong) {
  auto missing =
      decode_argument(Json::object(), "sign_in", ArgumentSpec{"email", ArgumentKind::text});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `email` for command `sign_in`: missing required key email");

  // 300 is a proper integer but too large for the kind; cut to a byte it would silently become
  // slot 44.
  auto too_big = decode_argument(Json{{"slot", 300}}, "assign_pad",
                                 ArgumentSpec{"slot", ArgumentKind::small_count});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(),
            "invalid args `slot` for command `assign_pad`: expected an integer from 0 to 255");

  // A key that is present with null gets the text about the expected type, not the one about a
  // missing key.
  auto null_list = decode_argument(Json{{"itemIds", nullptr}}, "update_playlist",
                                   ArgumentSpec{"itemIds", ArgumentKind::text_list});
  ASSERT_FALSE(null_list);
  EXPECT_EQ(null_list.error(),
            "invalid args `itemIds` for command `update_playlist`: expected a list of strings");
}

TEST(ArgumentErrors, NeverRepeatTheValueSent) {
  const std::string secret = "hunter2-secret-password";
  // The text kinds are left out because this string would be valid for them and give no error to
  // look at.
  for (auto kind : {ArgumentKind::flag, ArgumentKind::small_count, ArgumentKind::text_list}) {
    auto result = decode_argument(Json{{"password", secret}}, "sign_in", ArgumentSpec{"password", kind});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().find(secret), std::string::npos) << result.error();
  }
  // The wrong element is an object inside the list, so the value must stay out of the error at
  // that depth too.
  auto nested = decode_argument(Json{{"itemIds", Json::array({"ok", Json{{"x", secret}}})}},
                                "update_playlist", ArgumentSpec{"itemIds", ArgumentKind::text_list});
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().find(secret), std::string::npos);
}

TEST(ArgumentErrors, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  // An array holding "email" and the bare text "email" contain the word but have no such key. A
  // required argument is therefore missing, and an optional one simply has no value.
  for (const Json& args : {Json(nullptr), Json::array({"email"}), Json("email")}) {
    auto required = decode_argument(args, "reset_password", ArgumentSpec{"email", ArgumentKind::text});
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error(),
              "invalid args `email` for command `reset_password`: missing required key email");
    auto optional = decode_argument(args, "sync_workspace",
                                    ArgumentSpec{"retry", ArgumentKind::optional_flag});
    ASSERT_TRUE(optional);
    EXPECT_EQ(*optional, ArgumentValue{NoValue{}});
  }
}

TEST(DecodeArguments, ReadsEveryKeyInOrderAndTheFirstFailureWins) {
  const CommandSpec* update = find_command_spec("update_playlist");
  ASSERT_NE(update, nullptr);
  // Both action and itemIds are wrong: the error names action, decoded first.
  auto both_wrong = decode_arguments(*update, Json{{"playlistId", "PL-1"}, {"action", 5}});
  ASSERT_FALSE(both_wrong);
  EXPECT_EQ(both_wrong.error(), "invalid args `action` for command `update_playlist`: expected a string");

  // The keys are given in another order than the entry declares and with an extra `x`; neither
  // affects the result.
  auto decoded = decode_arguments(
      *update, Json{{"itemIds", {"a", "b"}}, {"action", "add"}, {"playlistId", " PL-1 "}, {"x", 1}});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->text("playlistId"), " PL-1 ");  // nothing trimmed
  EXPECT_EQ(decoded->text("action"), "add");
  EXPECT_EQ(decoded->text_list("itemIds"), (Texts{"a", "b"}));
}

// Asking for a key or kind the command does not declare is a mistake in the program and not in the
// input, so it throws instead of returning an error.
TEST(DecodedArgs, ReadingAnUndeclaredKeyOrAnotherKindIsAProgrammingError) {
  const CommandSpec* create = find_command_spec("create_playlist");
  ASSERT_NE(create, nullptr);
  auto decoded = decode_arguments(*create, Json{{"name", "Show"}});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->text("name"), "Show");
  // The absent key was decoded to no value, which this reader hands out as nullopt.
  EXPECT_EQ(decoded->optional_text_list("itemIds"), std::nullopt);
  // `itemIds` is declared, but as an optional list, so reading it as text throws; `name` read as a
  // flag fails the same way.
  EXPECT_THROW((void)decoded->text("itemIds"), std::logic_error);
  EXPECT_THROW((void)decoded->flag("name"), std::logic_error);
  // Here the key itself is unknown to create_playlist, although update_playlist has it.
  EXPECT_THROW((void)decoded->text("playlistId"), std::logic_error);
}

}  // namespace
}  // namespace tambolin
