/*
 * Applies queued changes to a home record and compares the outcome, then runs two list filters by
 * themselves. In the table test, records, payloads and expectations are JSON text: applied()
 * parses a record and runs its steps over it in order, and json_equal sets the result against the
 * parsed expectation. A second test crosses odd records with odd payloads and asks only for no
 * exception and a repeatable result. Each case parses its own record, so no state passes between
 * cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/apply_operation.h"
#include "workspace/json_equality.h"

namespace tambolin {
namespace {

// One queued change without its id, which applied() makes up. The payload goes straight to
// Json::parse, so it must be valid JSON text.
struct Step {
  const char* kind;
  const char* playlist_id;
  const char* payload;
};


// Changes one record in place, so a later step sees what an earlier one left: after a create of N
// with null tracks, the add to N finds no list to extend.
Json applied(const char* record, const std::vector<Step>& steps) {
  Json home = Json::parse(record);
  int n = 0;
  for (const Step& s : steps) {
    apply_operation(home, Operation{"op-" + std::to_string(n++), s.kind, s.playlist_id,
                                    Json::parse(s.payload)});
  }
  return home;
}

// The create payloads in the table name no pads, so these six in a result show that create fills
// them in itself.
constexpr const char* kPads = R"(["","","","","",""])";

// The id is pasted in as JSON text: written with its own quotes it becomes a text id, while a bare
// 5 becomes the number 5.
std::string playlist(const char* id, const char* tracks) {
  return std::string(R"({"id":)") + id + R"(,"name":"N","type":"custom","tracks":)" + tracks +
         R"(,"pads":)" + kPads + "}";
}

// Takes zero or more playlists already joined by commas. The members pad_catalog and extra are in
// every record built here, so each comparison also shows that a change leaves them alone.
std::string home_with(const std::string& playlists, const char* imported = "[]") {
  return R"({"playlists":[)" + playlists + R"(],"imported_tracks":)" + imported +
         R"(,"pad_catalog":[],"extra":{"kept":1}})";
}

TEST(ApplyOperation, QueuesTable) {
  const std::string abc = playlist(R"("P")", R"([{"id":"A"},{"id":"B"},{"id":"C"}])");
  const std::string ab = playlist(R"("P")", R"([{"id":"A"},{"id":"B"}])");
  struct OwnedCase {
    std::string name, record;
    std::vector<Step> steps;
    std::string expected;
  };
  // Ids match by type as well as value: adding 1, "1" and 1.0 adds three tracks. A missing id
  // counts as null, so tracks without one equal each other. Reorder puts the listed ids first and
  // the other tracks after them in their old order: C over A,B,C gives C,A,B. Only the first track
  // of a listed id is used, so a second A disappears, yet A,Z,A over A,B gives A,A,B, with the
  // unknown Z skipped.
  const std::vector<OwnedCase> cases = {
      {"create puts the new playlist first", home_with(ab),
       {{"create", "NEW", R"({"name":"Gira","tracks":[{"id":"T9"}],"item_ids":["T9"]})"}},
       home_with(R"({"id":"NEW","name":"Gira","type":"custom","tracks":[{"id":"T9"}],"pads":)" +
                 std::string(kPads) + "}," + ab)},
      {"create of an existing text id changes nothing, also for a non-custom playlist",
       home_with(R"({"id":"P","type":"service","tracks":[]})"),
       {{"create", "P", R"({"name":"X","tracks":[]})"}},
       home_with(R"({"id":"P","type":"service","tracks":[]})")},
      {"create without tracks gives null tracks and a later add does nothing", home_with(""),
       {{"create", "N", R"({})"}, {"add", "N", R"({"tracks":[{"id":"A"}]})"}},
       R"({"playlists":[{"id":"N","name":null,"type":"custom","tracks":null,"pads":["","","","","",""]}],"imported_tracks":[],"pad_catalog":[],"extra":{"kept":1}})"},
      {"a playlist with the number id 5 does not stop a create of the text 5",
       home_with(playlist("5", "[]")), {{"create", "5", R"({"name":"C","tracks":[]})"}},
       home_with(R"({"id":"5","name":"C","type":"custom","tracks":[],"pads":)" +
                 std::string(kPads) + "}," + playlist("5", "[]"))},
      {"add of a held id and of two equal ids adds one", home_with(ab),
       {{"add", "P", R"({"tracks":[{"id":"A","v":2},{"id":"C"},{"id":"C","v":2}],"item_ids":["A","C"]})"}},
       home_with(playlist(R"("P")", R"([{"id":"A"},{"id":"B"},{"id":"C"}])"))},
      {"add_local follows the add rule; a number id is not its text", home_with(ab),
       {{"add_local", "P", R"({"tracks":[{"id":1},{"id":"1"},{"id":1.0}]})"}},
       home_with(playlist(R"("P")", R"([{"id":"A"},{"id":"B"},{"id":1},{"id":"1"},{"id":1.0}])"))},
      {"tracks without id match each other", home_with(playlist(R"("P")", R"([{"t":1}])")),
       {{"add", "P", R"({"tracks":[{"t":2},"odd"]})"}},
       home_with(playlist(R"("P")", R"([{"t":1}])"))},
      {"remove of absent ids and with null item_ids changes nothing", home_with(abc),
       {{"remove", "P", R"({"tracks":[],"item_ids":["Z"]})"}, {"remove", "P", R"({"tracks":[]})"}},
       home_with(abc)},
      {"remove drops every listed track, null removes id-less tracks",
       home_with(playlist(R"("P")", R"([{"id":"A"},{"x":1},{"id":"B"},{"id":"A"}])")),
       {{"remove", "P", R"({"item_ids":["A",null]})"}},
       home_with(playlist(R"("P")", R"([{"id":"B"}])"))},
      {"reorder B,A", home_with(abc), {{"reorder", "P", R"({"item_ids":["B","A"]})"}},
       home_with(playlist(R"("P")", R"([{"id":"B"},{"id":"A"},{"id":"C"}])"))},
      {"reorder C", home_with(abc), {{"reorder", "P", R"({"item_ids":["C"]})"}},
       home_with(playlist(R"("P")", R"([{"id":"C"},{"id":"A"},{"id":"B"}])"))},
      {"reorder with an empty list", home_with(abc), {{"reorder", "P", R"({"item_ids":[]})"}},
       home_with(abc)},
      {"reorder keeps only the first of equal ids",
       home_with(playlist(R"("P")", R"([{"id":"A","n":1},{"id":"A","n":2},{"id":"B"}])")),
       {{"reorder", "P", R"({"item_ids":["B","A"]})"}},
       home_with(playlist(R"("P")", R"([{"id":"B"},{"id":"A","n":1}])"))},
      {"reorder naming an id twice brings its track twice", home_with(ab),
       {{"reorder", "P", R"({"item_ids":["A","Z","A"]})"}},
       home_with(playlist(R"("P")", R"([{"id":"A"},{"id":"A"},{"id":"B"}])"))},
      {"rename of a playlist whose tracks is null",
       home_with(R"({"id":"P","name":"Old","tracks":null})"),
       {{"rename", "P", R"({"name":"New"})"}},
       home_with(R"({"id":"P","name":"New","tracks":null})")},
      {"rename adds the name; a payload without one gives null", home_with(R"({"id":"P"})"),
       {{"rename", "P", R"({})"}}, home_with(R"({"id":"P","name":null})")},
      {"delete removes every matching playlist",
       home_with(ab + "," + playlist(R"("Q")", "[]") + "," + ab),
       {{"delete", "P", R"({"name":""})"}}, home_with(playlist(R"("Q")", "[]"))},
      {"delete_import removes the track everywhere",
       home_with(ab + "," + playlist(R"("Q")", R"([{"id":"C"}])"), R"([{"id":"A"},{"id":"L"}])"),
       {{"delete_import", "", R"({"item_id":"A"})"}},
       home_with(playlist(R"("P")", R"([{"id":"B"}])") + "," + playlist(R"("Q")", R"([{"id":"C"}])"),
                 R"([{"id":"L"}])")},
      {"import creates the list even from a payload without tracks", R"({"playlists":[]})",
       {{"import", "", R"({"tracks":"none"})"}}, R"({"playlists":[],"imported_tracks":[]})"},
      {"import appends new tracks once", home_with("", R"([{"id":"L1"}])"),
       {{"import", "", R"({"tracks":[{"id":"L1","n":2},{"id":"L2"}]})"},
        {"import", "", R"({"tracks":[{"id":"L2"}]})"}},
       home_with("", R"([{"id":"L1"},{"id":"L2"}])")},
      {"an unknown or capitalised kind and an unmatched playlist change nothing", home_with(abc),
       {{"Add", "P", R"({"tracks":[{"id":"Z"}]})"},
        {"shuffle", "P", R"({})"},
        {"add", "NOPE", R"({"tracks":[{"id":"Z"}]})"},
        {"rename", "5", R"({"name":"x"})"}},
       home_with(abc)},
      {"a record that is not an object is left alone", R"([1,2])",
       {{"import", "", R"({"tracks":[{"id":"L"}]})"}, {"create", "P", "{}"}}, R"([1,2])"},
  };
  for (const auto& c : cases) {
    const Json got = applied(c.record.c_str(), c.steps);
    const Json want = Json::parse(c.expected);
    // The whole table is one test, so the message carries the case's name; a failed case does not
    // stop the ones after it.
    EXPECT_TRUE(json_equal(got, want)) << c.name << "\n got:  " << got.dump() << "\n want: " << want.dump();
  }
}

// Runs 9 records with 6 payloads and 11 kinds, 594 combinations, each on two copies. A record is
// not reset between kinds, so the order of the kinds decides what the later ones meet.
TEST(ApplyOperation, NeverThrowsOnOddShapesAndIsDeterministic) {
  const char* records[] = {
      "null", "7", R"("text")", "[]", "{}", R"({"playlists":null})", R"({"playlists":{}})",
      R"({"playlists":[1,null,"P",[],{"id":"P"}],"imported_tracks":{}})",
      R"({"playlists":[{"id":"P","tracks":{"id":"A"}},{"id":"P","tracks":[1,"A",null,{"id":[1]}]}],"imported_tracks":[3,{"id":{}}]})",
  };
  const char* payloads[] = {
      "null", "[]", "5", R"({"tracks":{},"item_ids":"A","name":[1],"item_id":{}})",
      R"({"tracks":[null,1,"A",{"id":null},{"id":"A"}],"item_ids":[null,{"id":"A"},"A",1]})",
      R"({"item_id":null,"item_ids":[]})",
  };
  // The last two name no known change: kinds are matched with their case, as the table's Add
  // shows.
  const char* kinds[] = {"create", "rename", "delete", "add", "add_local", "remove",
                         "reorder", "import", "delete_import", "", "CREATE"};
  for (const char* record : records) {
    for (const char* payload : payloads) {
      // Two separate parses share nothing, so a difference at the end can come only from applying
      // the changes.
      Json first = Json::parse(record);
      Json second = Json::parse(record);
      for (const char* kind : kinds) {
        const Operation o{"id", kind, "P", Json::parse(payload)};
        EXPECT_NO_THROW(apply_operation(first, o)) << record << " " << kind << " " << payload;
        EXPECT_NO_THROW(apply_operation(second, o));
      }
      // Compared as text, where 1 and 1.0 also differ.
      EXPECT_EQ(first.dump(), second.dump()) << record << " " << payload;
    }
  }
}

TEST(ListFilters, RemoveListedIdsAndTracks) {
  Json values = Json::parse(R"(["A",1,1.0,null,{"x":1},"A"])");
  // Both A entries go, and the object goes because whole values are compared. The 1.0 takes only
  // the 1.0 with it, so 1 and null are left of six entries.
  remove_listed_ids(values, Json::parse(R"(["A",1.0,{"x":1}])"));
  EXPECT_EQ(values, Json::parse(R"([1,null])"));
  remove_listed_ids(values, Json::array());
  EXPECT_EQ(values, Json::parse(R"([1,null])"));

  Json tracks = Json::parse(R"([{"id":"A"},{"id":"B"},{"t":1},{"id":"C"}])");
  // Here the list is matched against each track's id, and null stands for a track without one: C
  // goes by its id, the track holding only t by the null.
  remove_listed_tracks(tracks, Json::parse(R"(["C",null])"));
  EXPECT_EQ(tracks, Json::parse(R"([{"id":"A"},{"id":"B"}])"));
}

}  // namespace
}  // namespace tambolin
