// The bridge script as the page runs it, in WebKitGTK's own JavaScript engine, against the
// replies the shell writes: the page gets whole views, built again from their changes, with the
// parts that did not change handed over as the same objects.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "app/page_views.h"
#include "shell/bridge_script.h"

namespace tambolin::gtk {
namespace {

constexpr const char* kLost = "No pudimos completar la solicitud.";

// A page with the bridge script and a stand-in for WebKit's message channel: each message is
// kept in `sent`, and its reply waits until the test gives it.
class BridgePage {
 public:
  BridgePage() : context_(jsc_context_new()) {
    run(R"JS(
      var window = globalThis;
      var console = { error() {} };
      var crypto = { getRandomValues(words) {
        for (let i = 0; i < words.length; i += 1) words[i] = Math.floor(Math.random() * 4294967296);
        return words;
      } };
      var sent = [];
      var replies = [];
      var settled = [];
      globalThis.webkit = { messageHandlers: { tambolin: { postMessage(message) {
        sent.push(JSON.parse(message));
        return new Promise((resolve) => replies.push(resolve));
      } } } };
      var call = (command) => window.__TAMBOLIN__.invoke(command, {}).then(
        (value) => settled.push({ ok: true, value }), (error) => settled.push({ ok: false, error }));
    )JS");
    run(bridge_script("secret", kLost));
  }
  ~BridgePage() { g_object_unref(context_); }
  BridgePage(const BridgePage&) = delete;
  BridgePage& operator=(const BridgePage&) = delete;

  // Runs the code; its value as JSON text ("" for undefined).
  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code;
      jsc_context_clear_exception(context_);
    }
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    std::string result = text == nullptr ? "" : text;
    g_free(text);
    g_object_unref(value);
    return result;
  }

  // Invokes a command; the name of the page it was sent from.
  std::string call(const std::string& command) {
    run("call(" + to_json_text(Json(command)) + ");");
    return Json::parse(run("sent[sent.length - 1]"))["page"].get<std::string>();
  }

  // Gives the oldest waiting call its reply.
  void reply(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    jsc_context_set_value(context_, "replyText", value);
    g_object_unref(value);
    run("replies.shift()(replyText);");
  }

  // What the last settled call resolved with or was rejected with.
  Json last_settled() { return Json::parse(run("settled[settled.length - 1]")); }

 private:
  JSCContext* context_;
};

Json library() {
  Json view = Json::object();
  view["playlists"] = Json::array();
  for (int i = 0; i < 3; ++i) {
    view["playlists"].push_back(Json{{"id", "PL-" + std::to_string(i)}, {"name", "Lista"}, {"tracks", Json::array()}});
  }
  view["library_tracks"] = Json::array({Json{{"id", "T1"}}});
  view["pad_catalog"] = Json::array();
  view["__proto__"] = Json{{"isAdmin", true}};
  view["sync"] = Json{{"pending", 0}};
  return view;
}

StampedView stamped(const Json& view, const StampedView* earlier) {
  auto stamp = std::make_shared<const ViewStamp>(earlier ? stamp_against(view, *earlier->view, *earlier->stamp)
                                                         : fresh_stamp(view));
  return StampedView{std::make_shared<const Json>(view), std::move(stamp)};
}

TEST(BridgeScript, BuildsEachViewFromItsChangesReusingTheUnchangedParts) {
  BridgePage page;
  PageViews views;
  Json view = library();
  const StampedView first = stamped(view, nullptr);
  std::string name = page.call("load_home");
  views.page_seen(name);
  page.reply(views.reply_text(name, CommandValue::view(first)));
  ASSERT_EQ(page.last_settled(), Json({{"ok", true}, {"value", view}}));
  page.run("var first = settled[0].value;");

  // An edit of one playlist, answered inside the edit's own answer.
  view["playlists"][1]["name"] = "Cambiada";
  view["sync"]["pending"] = 1;
  const StampedView second = stamped(view, &first);
  name = page.call("manage_playlist");
  views.page_seen(name);
  const std::string text =
      views.reply_text(name, CommandValue::with_view(Json{{"ok", true}, {"home", nullptr}}, "home", second));
  EXPECT_NE(text.find("\"base\""), std::string::npos) << text;
  page.reply(text);
  ASSERT_EQ(page.last_settled(), Json({{"ok", true}, {"value", {{"ok", true}, {"home", view}}}}));
  EXPECT_EQ(page.run(
                "const home = settled[1].value.home;"
                "[home.library_tracks === first.library_tracks, home.pad_catalog === first.pad_catalog,"
                " home.playlists[0] === first.playlists[0], home.playlists[2] === first.playlists[2],"
                " home.playlists[1] === first.playlists[1], home.playlists === first.playlists,"
                " Object.getPrototypeOf(home) === Object.prototype, home.isAdmin === undefined,"
                " Object.keys(home).join()]"),
            R"([true,true,true,true,false,false,true,true,"playlists,library_tracks,pad_catalog,__proto__,sync"])");

  // Nothing but the sync state changed: the playlists are the same list.
  view["sync"]["pending"] = 0;
  const StampedView third = stamped(view, &second);
  name = page.call("sync_workspace");
  views.page_seen(name);
  page.reply(views.reply_text(name, CommandValue::view(third)));
  ASSERT_EQ(page.last_settled(), Json({{"ok", true}, {"value", view}}));
  EXPECT_EQ(page.run("settled[2].value.playlists === settled[1].value.home.playlists"), "true");
}

TEST(BridgeScript, ChangesAgainstAViewThePageDoesNotHoldRejectAndThePageStartsAfresh) {
  BridgePage page;
  PageViews views;
  PageViews astray;  // believes the page holds a view it never received
  const Json view = library();
  const StampedView first = stamped(view, nullptr);
  const std::string name = page.call("load_home");
  astray.page_seen(name);
  (void)astray.reply_text(name, CommandValue::view(first));
  page.reply(astray.reply_text(name, CommandValue::view(stamped(view, &first))));
  EXPECT_EQ(page.last_settled(), Json({{"ok", false}, {"error", kLost}}));

  // Under its new name the page is sent the whole view, and takes it.
  const std::string renamed = page.call("load_home");
  EXPECT_NE(renamed, name);
  views.page_seen(renamed);
  page.reply(views.reply_text(renamed, CommandValue::view(first)));
  EXPECT_EQ(page.last_settled(), Json({{"ok", true}, {"value", view}}));
}

TEST(BridgeScript, FailuresAndPlainAnswersReachThePageAsBefore) {
  BridgePage page;
  PageViews views;
  std::string name = page.call("sign_in");
  page.reply(views.reply_text(name, fail("Correo o contraseña incorrectos.")));
  EXPECT_EQ(page.last_settled(), Json({{"ok", false}, {"error", "Correo o contraseña incorrectos."}}));
  name = page.call("load_balance");
  page.reply(views.reply_text(name, CommandValue(Json{{"balance_cents", 500}})));
  EXPECT_EQ(page.last_settled(), Json({{"ok", true}, {"value", {{"balance_cents", 500}}}}));
}

}  // namespace
}  // namespace tambolin::gtk
