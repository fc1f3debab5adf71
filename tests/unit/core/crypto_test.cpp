/*
 * Checks the hash, identifier and encryption helpers against known answers, a required format and
 * round trips. The sealing tests pair seal with open_sealed under keys filled with one repeated
 * byte, while the last test passes its own nonce to gcm_encrypt, which is what makes a fixed
 * expected output possible. Each test builds its own inputs, so order does not matter.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/aes_gcm.h"
#include "core/sha256.h"
#include "core/uuid.h"

namespace tambolin {
namespace {

Key key_of(std::uint8_t fill) {
  Key k{};
  k.fill(fill);
  return k;
}

TEST(Sha256, KnownAnswersInLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Uuid, VersionFourLowerCaseHyphenatedAndDistinct) {
  // The fixed 4 is the version digit, and [89ab] holds the variant, whose top two bits must be 10.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeated id would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(AesGcm, SealedRecordLayoutAndRoundTrip) {
  const Key key = key_of(7);
  for (const std::string& plain : {std::string(), std::string("x"), std::string(5000, 'a')}) {
    const auto sealed = seal(key, as_bytes(plain));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), plain.size() + kSealedOverhead);
    const auto opened = open_sealed(key, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(to_string(*opened), plain);
  }
}

TEST(AesGcm, FreshNonceEachTime) {
  const Key key = key_of(1);
  const auto a = seal(key, as_bytes("same"));
  const auto b = seal(key, as_bytes("same"));
  ASSERT_TRUE(a && b);
  // Reusing a nonce under one key breaks GCM, so equal inputs must still seal differently.
  EXPECT_NE(*a, *b);
}

TEST(AesGcm, RefusesWrongKeyTamperingAndShortInput) {
  const Key key = key_of(2);
  auto sealed = seal(key, as_bytes("secret"));
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(open_sealed(key_of(3), *sealed));

  for (std::size_t i : {std::size_t{0}, std::size_t{12}, sealed->size() - 1}) {
    // A new copy each round keeps exactly one flipped bit in the record.
    Bytes tampered = *sealed;
    tampered[i] ^= 0x01;
    EXPECT_FALSE(open_sealed(key, tampered)) << "byte " << i;
  }
  // An empty text seals to exactly kSealedOverhead bytes, so one byte less cannot be a whole
  // record.
  const Bytes too_short(kSealedOverhead - 1, 0);
  EXPECT_FALSE(open_sealed(key, too_short));
}

TEST(AesGcm, KnownAnswerWithExplicitNonce) {
  // NIST GCM test case 13: zero key, zero nonce, empty plaintext.
  const Key key{};
  const Nonce nonce{};
  const auto out = gcm_encrypt(key, nonce, {});
  ASSERT_TRUE(out);
  const Bytes expected_tag = {0x53, 0x0f, 0x8a, 0xfb, 0xc7, 0x45, 0x36, 0xb9,
                              0xa9, 0x63, 0xb4, 0xf1, 0xc4, 0xcb, 0x73, 0x8b};
  EXPECT_EQ(*out, expected_tag);
  const auto back = gcm_decrypt(key, nonce, *out);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

}  // namespace
}  // namespace tambolin
