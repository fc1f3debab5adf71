// The replies the shell sends the page: a view the page holds is sent again as its changes, and
// a page that builds the view from them, as the bridge script does, ends with the whole view.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/page_views.h"

namespace tambolin {
namespace {

Json playlist(const std::string& id, const std::string& name, std::vector<std::string> tracks) {
  Json list = Json::array();
  for (const std::string& track : tracks) list.push_back(Json{{"id", track}, {"title", "Pista " + track}});
  return Json{{"id", id}, {"name", name}, {"type", "custom"}, {"tracks", std::move(list)}};
}

Json library() {
  Json view = Json::object();
  view["display_name"] = "Ana";
  view["playlists"] = Json::array({playlist("PL-1", "Uno", {"T1", "T2"}), playlist("PL-2", "Dos", {"T2"}),
                                   playlist("PL-3", "Tres", {})});
  view["library_tracks"] = Json::array({Json{{"id", "T1"}}, Json{{"id", "T2"}}});
  view["pad_catalog"] = Json::array({Json{{"id", "P1"}, {"type", "fx"}}});
  view["sync"] = Json{{"pending", 0}, {"blocked", false}, {"message", nullptr}};
  view["offline_mode"] = false;
  return view;
}

// What the bridge script does with a reply, in C++: the page's side of the road.
class Page {
 public:
  // The value the page's promise resolves with; the error text when it is rejected.
  Result<Json> take(const std::string& text) {
    Json reply = Json::parse(text);
    if (!reply["ok"].get<bool>()) return fail(reply["error"].get<std::string>());
    if (!reply.contains("view")) return reply["value"];
    const Json& carried = reply["view"];
    Json value = reply["value"];
    Json& slot = carried["at"].is_null() ? value : value[carried["at"].get<std::string>()];
    if (carried.contains("base")) {
      if (!held_ || held_->first != carried["base"]) return fail("lost");
      slot = rebuild(held_->second, slot);
    }
    held_ = {carried["rev"], slot};
    return value;
  }

  // How many parts of the last reply were taken from the held view.
  int kept = 0;

 private:
  Json rebuild(const Json& base, const Json& changes) {
    Json view = Json::object();
    kept = 0;
    for (const Json& entry : changes) {
      const std::string name = entry[0].get<std::string>();
      if (entry.size() == 1) {
        view[name] = base[name];
        ++kept;
      } else if (entry.size() == 2) {
        view[name] = entry[1];
      } else {
        Json list = Json::array();
        for (const Json& element : entry[2]) {
          if (element.is_number()) {
            list.push_back(base[name][element.get<std::size_t>()]);
            ++kept;
          } else {
            list.push_back(element[0]);
          }
        }
        view[name] = std::move(list);
      }
    }
    return view;
  }

  std::optional<std::pair<Json, Json>> held_;
};

class PageViewsTest : public ::testing::Test {
 protected:
  // The view stamped against the one stamped before, as the cache stamps a rebuilt view.
  StampedView stamp(Json view) {
    auto stamp = std::make_shared<const ViewStamp>(last_ ? stamp_against(view, *last_->view, *last_->stamp)
                                                         : fresh_stamp(view));
    last_ = StampedView{std::make_shared<const Json>(std::move(view)), std::move(stamp)};
    return *last_;
  }

  // The reply to `page` for an edit's answer holding the view; what the page makes of it.
  Result<Json> send_edit(Page& page, const std::string& name, const StampedView& view, std::string* text = nullptr) {
    const std::string reply =
        views.reply_text(name, CommandValue::with_view(Json{{"ok", true}, {"home", nullptr}, {"playlist_id", "PL-9"}},
                                                       "home", view));
    if (text != nullptr) *text = reply;
    return page.take(reply);
  }

  PageViews views;
  std::optional<StampedView> last_;
};

TEST_F(PageViewsTest, APageGetsTheWholeViewFirstAndThenOnlyWhatChanged) {
  Page page;
  views.page_seen("a");
  Json view = library();
  const StampedView first = stamp(view);
  auto taken = send_edit(page, "a", first);
  ASSERT_TRUE(taken);
  EXPECT_EQ(to_json_text(*taken), to_json_text(Json{{"ok", true}, {"home", view}, {"playlist_id", "PL-9"}}));

  // Each change of the views the cache publishes, and how many parts the page keeps from the
  // view it holds (of 6 members and the playlists).
  struct Step {
    const char* label;
    std::function<void(Json&)> change;
    int kept;
  };
  const std::vector<Step> steps = {
      {"rename", [](Json& v) { v["playlists"][1]["name"] = "Dos nuevo"; }, 5 + 2},
      {"new playlist in front", [](Json& v) { v["playlists"].insert(v["playlists"].begin(), playlist("PL-W-1", "N", {})); }, 5 + 3},
      {"reorder of playlists", [](Json& v) { std::swap(v["playlists"][0], v["playlists"][3]); }, 5 + 4},
      {"a playlist removed", [](Json& v) { v["playlists"].erase(v["playlists"].begin() + 2); }, 5 + 3},
      {"sync only", [](Json& v) { v["sync"]["pending"] = 3; }, 5},
      {"a new library", [](Json& v) { v["library_tracks"].push_back(Json{{"id", "T3"}}); }, 5},
      {"a member added before the last", [](Json& v) {
         Json next = Json::object();
         for (auto& [name, value] : v.items()) {
           if (name == "offline_mode") next["imported_tracks"] = Json::array();
           next[name] = value;
         }
         v = std::move(next);
       }, 6},
      {"nothing", [](Json&) {}, 7},
  };
  for (const Step& step : steps) {
    step.change(view);
    std::string text;
    auto got = send_edit(page, "a", stamp(view), &text);
    ASSERT_TRUE(got) << step.label << ": " << got.error();
    EXPECT_EQ(to_json_text((*got)["home"]), to_json_text(view)) << step.label;
    EXPECT_EQ(to_json_text((*got)["playlist_id"]), "\"PL-9\"") << step.label;
    EXPECT_EQ(page.kept, step.kept) << step.label;
    EXPECT_LT(text.size(), to_json_text(view).size()) << step.label;
  }
}

TEST_F(PageViewsTest, AnotherPageOrALateReplyOfAnOldPageGetsWholeViews) {
  Page old_page;
  Page new_page;
  views.page_seen("old");
  Json view = library();
  ASSERT_TRUE(send_edit(old_page, "old", stamp(view)));

  // A new page's first message: it holds nothing yet, whatever the old one held.
  views.page_seen("new");
  view["playlists"][0]["name"] = "Cambiada";
  const StampedView changed = stamp(view);
  std::string text;
  auto got = send_edit(new_page, "new", changed, &text);
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json_text((*got)["home"]), to_json_text(view));
  EXPECT_EQ(text.find("\"base\""), std::string::npos);

  // The old page's reply still in flight is whole, and leaves what the new page holds.
  ASSERT_TRUE(send_edit(old_page, "old", changed, &text));
  EXPECT_EQ(text.find("\"base\""), std::string::npos);
  view["pad_catalog"] = Json::array();
  got = send_edit(new_page, "new", stamp(view), &text);
  ASSERT_TRUE(got) << got.error();
  EXPECT_NE(text.find("\"base\""), std::string::npos);
  EXPECT_EQ(to_json_text((*got)["home"]), to_json_text(view));
}

TEST_F(PageViewsTest, PlainAnswersAndFailuresAreWrittenAsTheyAre) {
  views.page_seen("a");
  EXPECT_EQ(views.reply_text("a", fail("Sesión no disponible.")), R"({"ok":false,"error":"Sesión no disponible."})");
  EXPECT_EQ(views.reply_text("a", CommandValue(Json{{"ok", true}, {"count", 2}})),
            R"({"ok":true,"value":{"ok":true,"count":2}})");
  EXPECT_EQ(views.reply_text("a", CommandValue(Json())), R"({"ok":true,"value":null})");
  // Invalid UTF-8 in a text is replaced, as in every answer.
  EXPECT_EQ(views.reply_text("a", CommandValue(Json("a\xff"))), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");

  // A value written part by part reads exactly as its whole text, at every level.
  Json deep = Json::parse(R"({"n\u00e9":[1,-2,3.5,-0.0,1e300,{"x":[[],{}],"y":null}],"e":{},"a":[],)"
                          R"("t":"\"\\\n\u0001","d":{"b":[true,false,{"c":[1,[2,[3]]]}]}})");
  deep["bad \xfe name"] = Json::array({Json{{"k\xff", "v\xff"}}});
  deep["u"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(views.reply_text("a", CommandValue(deep)), "{\"ok\":true,\"value\":" + to_json_text(deep) + "}");
}

TEST_F(PageViewsTest, AViewAsTheWholeValueAndMembersOfAnyName) {
  Page page;
  views.page_seen("a");
  Json view = library();
  view["__proto__"] = Json{{"polluted", true}};
  view["a \"quoted\" name"] = 1;
  ASSERT_TRUE(page.take(views.reply_text("a", CommandValue::view(stamp(view)))));
  view["a \"quoted\" name"] = 2;
  auto got = page.take(views.reply_text("a", CommandValue::view(stamp(view))));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(to_json_text(*got), to_json_text(view));
  EXPECT_EQ(page.kept, 7);
}

TEST_F(PageViewsTest, AViewOfManyMembersInAnotherOrderSendsOnlyTheChangedOne) {
  Page page;
  views.page_seen("a");
  Json view = Json::object();
  for (int i = 0; i < 2000; ++i) view["m" + std::to_string(i)] = Json{{"n", i}};
  ASSERT_TRUE(page.take(views.reply_text("a", CommandValue::view(stamp(view)))));

  Json reversed = Json::object();
  for (int i = 1999; i >= 0; --i) reversed["m" + std::to_string(i)] = Json{{"n", i}};
  reversed["m42"] = "changed";
  const std::string text = views.reply_text("a", CommandValue::view(stamp(reversed)));
  auto got = page.take(text);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(to_json_text(*got), to_json_text(reversed));
  EXPECT_EQ(page.kept, 1999);
  EXPECT_EQ(text.find(R"({"n":)"), std::string::npos);
}

}  // namespace
}  // namespace tambolin
