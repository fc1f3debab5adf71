/*
 * Checks how a request for part of an imported MP3 becomes an HTTP answer. The first tests hand
 * header text to the normaliser, which touches no files and gives back a bounded window or
 * nothing. The others serve copies from a temporary data folder: the store's row decides whether
 * the track exists, the normalised window is cut to the file's size, and the bytes go out with
 * status 206. Failures end in a bare error status, except that a start past the end also names the
 * size.
 */
#include "audio_serving/imported_audio_responder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imported_track_fixture.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;
using testing::ImportedTrackFixture;
using testing::local_id_of;
using testing::patterned_bytes;

// A bare std::nullopt would not do in a braced list such as the one ShortFileIsSentWhole loops
// over, because its elements must share one type.
std::optional<std::string> none() { return std::nullopt; }

TEST(NormalizeRangeHeader, BoundsEveryWindowItServes) {
  // Without a header, or from byte 0, a window holds at most 131072 bytes; from a later start, or
  // as a suffix, at most 1048576. So "bytes=1000-" ends at 1000 + 1048576 - 1 = 1049575. Plus
  // signs and leading zeros are accepted and dropped from the result.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {none(), "bytes=0-131071"},
      {"bytes=0-99", "bytes=0-99"},
      {"bytes=0-0", "bytes=0-0"},
      {"bytes=0-999999", "bytes=0-131071"},
      {"bytes=1000-", "bytes=1000-1049575"},
      {"bytes=1000-2000", "bytes=1000-2000"},
      {"bytes=+5-", "bytes=5-1048580"},
      {"bytes=007-+9", "bytes=7-9"},
      {"bytes=-500", "bytes=-500"},
      {"bytes=-5000000", "bytes=-1048576"},
      // The largest start whose window still fits in 64 bits.
      {"bytes=18446744073708503040-", "bytes=18446744073708503040-18446744073709551615"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(normalize_range_header(value), expected) << value.value_or("<none>");
  }
}

TEST(NormalizeRangeHeader, RefusesWhatItCannotServe) {
  // The unit must be exactly "bytes", with no spaces and a single range. The long numbers sit at
  // the 64-bit limit: 18446744073708503041 + 1048575 is 2^64, one more than fits, and the other
  // two are 2^64 themselves.
  for (const char* value :
       {"bytes=2000-1000", "bytes=-0", "bytes=-", "Bytes=0-", "bytes= 0-", "bytes =0-", "bytes=0-1,5-9",
        "bytes=5", "bytes=+-5", "bytes=++5-", "bytes=5--", "bytes=-+", "bytes=0x10-", "items=0-", "",
        "bytes=18446744073708503041-", "bytes=18446744073709551616-", "bytes=-18446744073709551616"}) {
    EXPECT_EQ(normalize_range_header(std::string(value)), std::nullopt) << value;
  }
}

class ServeLocalTrack : public ::testing::Test, protected ImportedTrackFixture {
 protected:
  AudioResponse serve(const std::string& id, std::optional<std::string> range) {
    return serve_local_track(app, account, id, range);
  }
};

// One header by name; "<absent>" when it is not there.
std::string header(const AudioResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST_F(ServeLocalTrack, AnswersTheNormalisedWindowWithItsHeaders) {
  // Larger than the 1048576-byte cap, so both limits show: "bytes=-5000000" asks for the whole
  // file but starts at 5000000 - 1048576 = 3951424, while "bytes=4999000-9999999" is cut at the
  // last byte, 4999999.
  constexpr std::uint64_t kSize = 5000000;
  const std::string id = local_id_of("largo");
  const std::string content = patterned_bytes(kSize);
  import(id, content);

  struct Case {
    std::optional<std::string> range;
    std::uint64_t start;
    std::uint64_t end;
  };
  const std::vector<Case> cases = {
      {none(), 0, 131071},
      {"bytes=0-3", 0, 3},
      {"bytes=1000-", 1000, 1049575},
      {"bytes=4999000-9999999", 4999000, 4999999},
      {"bytes=4999999-", 4999999, 4999999},
      {"bytes=-500", 4999500, 4999999},
      {"bytes=-5000000", 3951424, 4999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("<none>"));
    const auto response = serve(id, c.range);
    ASSERT_EQ(response.status, 206);
    const std::uint64_t length = c.end - c.start + 1;
    const HeaderList expected = {
        {"Content-Type", "audio/mpeg"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range",
         "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/" + std::to_string(kSize)},
        {"Content-Length", std::to_string(length)},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
    };
    // The whole list is compared, so an extra header fails the test as a missing one does.
    EXPECT_EQ(response.headers, expected);
    // EXPECT_EQ would print both bodies on a mismatch, up to a megabyte of binary each.
    EXPECT_TRUE(response.body == content.substr(c.start, length)) << "body differs";
  }
}

TEST_F(ServeLocalTrack, ShortFileIsSentWhole) {
  const std::string id = local_id_of("corto");
  const std::string content = patterned_bytes(300);
  import(id, content);
  // Both windows reach beyond the 300 bytes: the default one is cut at byte 299, and the suffix of
  // 500 starts at 0 instead of going below it.
  for (const auto& range : {none(), std::optional<std::string>("bytes=-500")}) {
    const auto response = serve(id, range);
    ASSERT_EQ(response.status, 206);
    EXPECT_EQ(header(response, "Content-Range"), "bytes 0-299/300");
    EXPECT_EQ(header(response, "Content-Length"), "300");
    EXPECT_EQ(response.body, content);
  }
}

TEST_F(ServeLocalTrack, UnsatisfiableRanges) {
  const std::string id = local_id_of("tema");
  import(id, patterned_bytes(5000));

  // A window that starts at or after the end names the size.
  for (const char* range : {"bytes=5000-", "bytes=9000-9999"}) {
    const auto past_end = serve(id, std::string(range));
    EXPECT_EQ(past_end.status, 416) << range;
    EXPECT_EQ(past_end.headers, (HeaderList{{"Content-Range", "bytes */5000"}})) << range;
    EXPECT_TRUE(past_end.body.empty());
  }
  // A value the normaliser refuses gets no header at all.
  for (const char* range : {"bytes=100-50", "bytes=-0", "Bytes=0-", "bytes=0-1,5-9"}) {
    const auto refused = serve(id, std::string(range));
    EXPECT_EQ(refused.status, 416) << range;
    EXPECT_TRUE(refused.headers.empty()) << range;
    EXPECT_TRUE(refused.body.empty()) << range;
  }
}

TEST_F(ServeLocalTrack, OnlyTracksTheStoreListsAreServed) {
  // A copy on disk without a row is not served.
  const std::string stray = local_id_of("suelto");
  write_copy(stray, "ID3-suelto");
  EXPECT_EQ(serve(stray, none()).status, 404);

  // Removed from the library but not purged yet: still served.
  const std::string removed = local_id_of("quitado");
  import(removed, "ID3-quitado", true);
  // A row marked as deleted still counts as listed, so a track goes on playing until its row and
  // copy are really gone.
  const auto still = serve(removed, none());
  EXPECT_EQ(still.status, 206);
  EXPECT_EQ(still.body, "ID3-quitado");

  // Listed, but the copy is gone, or something other than a file has its name.
  const std::string gone = local_id_of("perdido");
  register_row(gone);
  const auto missing = serve(gone, none());
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.headers.empty());
  const std::string folder = local_id_of("carpeta");
  import(folder, "x");
  const auto copy = local_track_path(app, account.email, folder);
  ASSERT_TRUE(copy);
  // The row stays while a folder takes the name of the copy, so the 404 comes from the check of
  // the file and not from the lookup in the store.
  fs::remove(*copy);
  fs::create_directories(*copy);
  EXPECT_EQ(serve(folder, none()).status, 404);
}

TEST_F(ServeLocalTrack, StoreAndFolderFailuresAreBareStatuses) {
  const std::string id = local_id_of("tema");
  import(id, "ID3");

  // Another key cannot open the rows.
  SignedInSession other_key = account;
  // Differs from the fixture's key, which is filled with 5; the e-mail, and so the account's place
  // on disk, stays the same.
  other_key.key.fill(9);
  const auto unreadable = serve_local_track(app, other_key, id, none());
  EXPECT_EQ(unreadable.status, 404);
  EXPECT_TRUE(unreadable.headers.empty());

  // The imports folder cannot be made: a file stands where it would be.
  fs::remove_all(data() / "imports");
  // The row can still be read here, so the 400 comes from the folder alone.
  ASSERT_TRUE(write_private_file(data() / "imports", as_bytes("no"), false));
  const auto no_folder = serve(id, none());
  EXPECT_EQ(no_folder.status, 400);
  EXPECT_TRUE(no_folder.headers.empty());

  // The store cannot be opened: a file stands where its folder would be.
  fs::remove_all(data() / "workspace");
  ASSERT_TRUE(write_private_file(data() / "workspace", as_bytes("no"), false));
  // The imports folder is still blocked from the step before, yet the answer is 503 and not 400: a
  // store that fails to open decides first.
  const auto no_store = serve(id, none());
  EXPECT_EQ(no_store.status, 503);
  EXPECT_TRUE(no_store.headers.empty());
}

}  // namespace
}  // namespace tambolin
