/*
 * Table tests for the account functions that turn text into text or records, run entirely in
 * memory. The two reply readers yield a record only when every required member is a text that
 * occurs once at the top level. The other tests fix how a typed e-mail address is normalised and
 * how form values are encoded for a request body.
 */
#include <gtest/gtest.h>

#include <string>

#include "account/form_encoding.h"
#include "account/identity_records.h"
#include "account/normalised_email.h"

namespace tambolin {
namespace {

// One reply body, and whether a record must come out of it.
struct RecordCase {
  const char* name;
  std::string body;
  bool read;
};

TEST(IdentityRecords, RefreshReplyIsReadStrictly) {
  // Strictness applies to the members that are needed: a repeated id_token is refused, while a
  // repeated unknown member is skipped. An empty text still counts as a text, unlike null or a
  // number. White space may surround the object, but a second value or a byte-order mark may not.
  const RecordCase cases[] = {
      {"both texts", R"({"id_token":"i","refresh_token":"r"})", true},
      {"other members skipped", R"({"access_token":"a","id_token":"i","expires_in":"3600","refresh_token":"r","n":[1,{}]})", true},
      {"repeated unknown member skipped", R"({"x":1,"id_token":"i","x":2,"refresh_token":"r"})", true},
      {"trailing white space", "{\"refresh_token\":\"r\",\"id_token\":\"i\"} \t\r\n", true},
      {"leading white space", " {\"id_token\":\"i\",\"refresh_token\":\"r\"}", true},
      {"empty texts are texts", R"({"id_token":"","refresh_token":""})", true},
      {"refresh_token missing", R"({"id_token":"i"})", false},
      {"refresh_token null", R"({"id_token":"i","refresh_token":null})", false},
      {"refresh_token a number", R"({"id_token":"i","refresh_token":5})", false},
      {"id_token twice", R"({"id_token":"i","id_token":"j","refresh_token":"r"})", false},
      {"nested member does not count", R"({"id_token":"i","x":{"refresh_token":"r"}})", false},
      {"empty body", "", false},
      {"array", R"([{"id_token":"i","refresh_token":"r"}])", false},
      {"text after the object", R"({"id_token":"i","refresh_token":"r"} x)", false},
      {"two objects", R"({"id_token":"i","refresh_token":"r"}{})", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"id_token\":\"i\",\"refresh_token\":\"r\"}", false},
      {"sign-in names", R"({"idToken":"i","refreshToken":"r"})", false},
      {"invalid UTF-8 in a text", "{\"id_token\":\"\xFF\",\"refresh_token\":\"r\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = read_firebase_refresh(c.body);
    EXPECT_EQ(record.has_value(), c.read);
    // The other accepted rows check acceptance alone; the values are compared for the plainest
    // body.
    if (record && std::string(c.name) == "both texts") {
      EXPECT_EQ(record->id_token, "i");
      EXPECT_EQ(record->refresh_token, "r");
    }
  }
}

TEST(IdentityRecords, LoginReplyIsReadStrictly) {
  // Sign-in replies use camel-case names, where refresh replies use underscores, and the two are
  // not interchangeable. Here the email is required too, and giving it twice is refused even when
  // both values are equal.
  const RecordCase cases[] = {
      {"Google's reply", R"({"kind":"identitytoolkit#VerifyPasswordResponse","localId":"u","email":"Ana@X.com","displayName":"","idToken":"i","registered":true,"refreshToken":"r","expiresIn":"3600"})", true},
      {"refreshToken missing", R"({"idToken":"i","email":"a@x"})", false},
      {"email missing", R"({"idToken":"i","refreshToken":"r"})", false},
      {"email null", R"({"idToken":"i","refreshToken":"r","email":null})", false},
      {"email twice", R"({"idToken":"i","refreshToken":"r","email":"a","email":"a"})", false},
      {"idToken an object", R"({"idToken":{},"refreshToken":"r","email":"a"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_firebase_login(c.body).has_value(), c.read);
  }
  const auto login = read_firebase_login(cases[0].body);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->id_token, "i");
  EXPECT_EQ(login->refresh_token, "r");
  // The reader passes the address on with the case it came in; lowering it is the job of
  // normalise_email.
  EXPECT_EQ(login->email, "Ana@X.com");
}

TEST(NormalisedEmail, TrimsUnicodeSpaceAndLowersOnlyAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Ana.Perez@Example.COM \t", "ana.perez@example.com"},
      {"\xC2\xA0\xE3\x80\x80MUSICO@X.PE\xE2\x80\xA8", "musico@x.pe"},  // U+00A0, U+3000, U+2028
      {"ÑANDU@X.COM", "Ñandu@x.com"},  // "Ñ" keeps its case
      {"ÉLISE@X.COM", "Élise@x.com"},  // "É" too
      {"   ", ""},
      {"a b@x", "a b@x"},  // blanks inside stay
  };
  for (const auto& [typed, expected] : cases) {
    EXPECT_EQ(normalise_email(typed), expected) << typed;
  }
}

TEST(FormEncoding, EncodesValuesAsAnHtmlFormDoes) {
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  // A space becomes a plus sign, so a real plus must be escaped as %2B to stay distinct from it.
  EXPECT_EQ(form_encode("a b+c&d=e/f%"), "a+b%2Bc%26d%3De%2Ff%25");
  // Escaping works on UTF-8 bytes: "ñ" is C3 B1 and gives two escapes. The tilde is escaped as
  // well, as HTML forms do, though plain URL encoding leaves it alone.
  EXPECT_EQ(form_encode("\xC3\xB1~"), "%C3%B1%7E");
  // The = and & inside the value are escaped, otherwise "x=y&z" would be read as part of one pair
  // and the start of another.
  EXPECT_EQ(form_body({{"grant_type", "refresh_token"}, {"refresh_token", "x=y&z"}}),
            "grant_type=refresh_token&refresh_token=x%3Dy%26z");
}

}  // namespace
}  // namespace tambolin
