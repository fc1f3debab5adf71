/*
 * Checks how a library view gets its local tracks flagged as playable, judged by whether a copy
 * named after the track id lies in the account's imports folder. The pass edits the Json view in
 * place, so each test prepares the disk first, builds a view, runs the pass and compares the
 * result. The path lookup is held to the same id rule, and a test without a fixture checks how
 * many values the pass would add to a track.
 */
#include "library/local_availability.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/account_folders.h"
#include "audio_fixture.h"
#include "core/sha256.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

// An 8-character prefix plus the 64 hex digits of a SHA-256, 72 characters in all. Hashing a word
// gives ids that have the right form and differ from each other.
const std::string kPresent = "LOCAL-W-" + sha256_hex("present");
const std::string kMissing = "LOCAL-W-" + sha256_hex("missing");
const std::string kFolderNamed = "LOCAL-W-" + sha256_hex("folder");

class LocalAvailability : public ::testing::Test, protected testing::AccountFilesFixture {
 protected:
  // The mixed case matters: the path test expects the folder name to be the hash of the email
  // exactly as spelled here.
  LocalAvailability() { session.email = "Ana@Example.com"; }

  // Dereferences the result unchecked, so a test must have a data folder before it calls this.
  fs::path imports() { return *imports_folder(app, session.email); }

  // The id is taken as Json rather than text so that a case can pass the number 42.
  static Json local_track(Json id) {
    return Json{{"id", std::move(id)}, {"source", "windows_local"}, {"title", "t"}};
  }

  static void expect_flags(const Json& track, bool value) {
    for (const char* flag :
         {"available_app", "can_play_full", "can_add_to_playlist", "local_available"}) {
      // ASSERT_TRUE leaves just this helper, not the calling test, and keeps at() below from
      // throwing on a missing flag.
      ASSERT_TRUE(track.contains(flag)) << flag << " in " << track.dump();
      EXPECT_EQ(track.at(flag), value) << flag << " in " << track.dump();
    }
  }

  SignedInSession session;
};

TEST_F(LocalAvailability, MarksEachLocalTrackByItsCopyInImportsAndPlaylists) {
  write_file(imports() / (kPresent + ".mp3"), "ID3");
  // A directory under the exact name of a copy: the pass has to look for a regular file, not
  // merely for an existing entry.
  fs::create_directories(imports() / (kFolderNamed + ".mp3"));
  // Files an id would reach if ids other than local ones became paths.
  write_file(data() / "imports" / "x.mp3", "outside");
  std::string upper = kPresent;
  // The search starts at 8, the first digit after the prefix, so the letter changed is part of the
  // hash.
  const auto letter = upper.find_first_of("abcdef", 8);
  // A hash made of decimal digits alone would have no letter to raise, and the case would then
  // test nothing.
  ASSERT_NE(letter, std::string::npos);
  upper[letter] = static_cast<char>(upper[letter] - 'a' + 'A');
  // This file really exists under the upper-case name, so the false flags expected for that id
  // must come from the id check and not from a missing file.
  write_file(imports() / (upper + ".mp3"), "ID3");

  struct Case {
    const char* name;
    Json track;
    bool available;
  };
  // The two copies start from flags that contradict the disk, one in each direction, so a pass
  // that merely filled in absent flags would fail.
  Json stale = local_track(kPresent);
  stale["local_available"] = false;
  stale["can_add_to_playlist"] = false;
  Json gone = local_track(kMissing);
  gone["available_app"] = true;
  const Case cases[] = {
      {"copy exists", local_track(kPresent), true},
      {"stale flags are rewritten", stale, true},
      {"copy missing", gone, false},
      {"name is a folder", local_track(kFolderNamed), false},
      {"id not a text", local_track(42), false},
      {"no id", Json{{"source", "windows_local"}}, false},
      {"path out of the folder", local_track("../x"), false},
      {"upper-case digit", local_track(upper), false},
  };

  Json view = {{"imported_tracks", Json::array()},
               {"playlists", Json::array({Json{{"id", "PL-1"}, {"tracks", Json::array()}}})}};
  // Each case goes into both lists at the same index, which lets one loop check the two results
  // side by side.
  for (const auto& c : cases) {
    view["imported_tracks"].push_back(c.track);
    view["playlists"][0]["tracks"].push_back(c.track);
  }
  apply_local_availability(app, session, view);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    expect_flags(view["imported_tracks"][i], cases[i].available);
    expect_flags(view["playlists"][0]["tracks"][i], cases[i].available);
    // The "no id" case has no title either: operator[] on the non-const view yields null there,
    // equal to the Json() default.
    EXPECT_EQ(view["imported_tracks"][i]["title"], cases[i].track.value("title", Json()));
  }
}

TEST_F(LocalAvailability, LeavesEverythingButLocalTracksUntouched) {
  // The copy exists, so a pass that went by the id alone would flag the tracks below and break the
  // comparison.
  write_file(imports() / (kPresent + ".mp3"), "ID3");
  const Json service_track = {
      {"id", kPresent}, {"source", "catalog"}, {"can_add_to_playlist", true}};
  const Json no_source = {{"id", kPresent}};
  const Json source_not_text = {{"id", kPresent}, {"source", 1}};
  // The library_tracks entry is a real local track with a copy, yet it must stay without flags
  // because it is in neither of the lists the pass covers. The other entries have a wrong type or
  // lack a member, and must be skipped without an exception.
  const Json original = {
      {"imported_tracks", Json::array({service_track, no_source, source_not_text, "text", 3})},
      {"library_tracks", Json::array({local_track(kPresent)})},
      {"playlists", Json::array({"not a playlist", Json{{"id", "PL-2"}},
                                 Json{{"id", "PL-3"}, {"tracks", "not a list"}},
                                 Json{{"id", "PL-4"}, {"tracks", Json::array({service_track})}}})},
  };
  Json view = original;
  apply_local_availability(app, session, view);
  EXPECT_EQ(view, original);

  Json not_lists = {{"imported_tracks", Json::object()}, {"playlists", "none"}};
  const Json before = not_lists;
  apply_local_availability(app, session, not_lists);
  EXPECT_EQ(not_lists, before);
}

TEST_F(LocalAvailability, WithoutAnImportsFolderEveryLocalTrackIsUnavailable) {
  Json view = {{"imported_tracks", Json::array({local_track(kPresent)})}};
  // With no folder the flags are still written, as false, rather than left out.
  apply_local_availability(app_without_data_folder(), session, view);
  expect_flags(view["imported_tracks"][0], false);
}

TEST_F(LocalAvailability, LocalTrackPathAcceptsOnlyLocalIds) {
  const auto path = local_track_path(app, session.email, kPresent);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, data() / "imports" / sha256_hex("Ana@Example.com") / (kPresent + ".mp3"));

  // The last id is a valid one with a digit too many, 73 characters, so a check of the prefix and
  // the first 64 digits would not be enough.
  for (const std::string& id : {std::string("../x"), std::string("x"), kPresent + "0"}) {
    EXPECT_EQ(local_track_path(app, session.email, id).error(), "Pista inválida.") << id;
  }
  // The id is refused before any folder is looked for.
  EXPECT_EQ(local_track_path(app_without_data_folder(), session.email, "../x").error(),
            "Pista inválida.");
  EXPECT_EQ(local_track_path(app_without_data_folder(), session.email, kPresent).error(),
            "Carpeta no disponible.");
}

// What the pass adds counts toward the reading limit of a fetched record: exactly the members
// it would add, on the tracks it would change.
TEST(AvailabilityValuesAdded, TwoForEachFlagAnImportedTrackLacks) {
  // Each absent flag counts as two: a track with none of the four gives 8, and one lacking just
  // local_available gives 2. A flag that is present counts as nothing whatever its type, since
  // rewriting 1 or null adds no member.
  const struct {
    const char* track;
    std::size_t added;
  } cases[] = {
      {R"({"source":"windows_local"})", 8},
      {R"({"id":"x","source":"windows_local","available_app":true,"can_play_full":true,"can_add_to_playlist":true})", 2},
      {R"({"source":"windows_local","available_app":1,"can_play_full":null,"can_add_to_playlist":true,"local_available":false})", 0},
      {R"({"source":"service"})", 0},
      {R"({"source":["windows_local"]})", 0},
      {R"({"id":"x"})", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(availability_values_added(Json::parse(c.track)), c.added) << c.track;
  }
  // Values that are not objects give 0, even when they contain the text of the local source.
  EXPECT_EQ(availability_values_added(Json::array({"windows_local"})), 0u);
  EXPECT_EQ(availability_values_added(Json("windows_local")), 0u);
}

}  // namespace
}  // namespace tambolin
