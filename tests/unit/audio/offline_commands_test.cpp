// The offline commands as the page calls them: JSON arguments in, JSON answers out.
#include <gtest/gtest.h>

#include "app/argument_decoding.h"
#include "app/command_bodies.h"
#include "app/command_table.h"
#include "offline_fixture.h"

namespace tambolin {
namespace {

// The item size is fixed before any test runs, so a download works on a known track. `state`
// starts with nobody signed in; the fixture's `session` counts only once `sign_in` has copied it
// there.
class OfflineCommands : public ::testing::Test, protected testing::OfflineFixture {
 protected:
  OfflineCommands() {
    session.home = testing::home_with({testing::playlist("PL-A", {"TR-1"}, {"PAD-1"})}, {"PAD-1"});
    media.set_item_size("TR-1", 1234);
  }

  void sign_in() {
    auto lock = state.lock();
    ASSERT_TRUE(lock);
    lock->signed_in() = session;
  }

  // Finds the name in both the spec table and the body table, decodes the arguments against the
  // spec, then runs the body on `state`. An unknown name or a failed decoding comes back as an
  // ordinary error.
  Result<Json> call(std::string_view name, const Json& args) {
    const CommandSpec* entry = find_command_spec(name);
    const CommandBody* body = program_command_bodies().find(name);
    if (entry == nullptr || body == nullptr) return fail("no such command");
    auto decoded = decode_arguments(*entry, args);
    if (!decoded) return fail(decoded.error());
    return (*body)(app, state, *decoded);
  }

  Session state;
};

TEST_F(OfflineCommands, DownloadStatusAndRemovalThroughTheCommands) {
  const Json pl_a{{"playlistId", "PL-A"}};
  // The id is valid, so only the absent sign-in can cause the error, and all three commands give
  // the same text.
  for (const char* name : {"offline_status", "download_playlist", "remove_offline_playlist"}) {
    EXPECT_EQ(call(name, pl_a).error(), "Inicia sesión nuevamente.") << name;
  }
  sign_in();
  EXPECT_EQ(call("offline_status", pl_a), Result<Json>(Json(false)));
  const auto downloaded = call("download_playlist", pl_a);
  ASSERT_TRUE(downloaded) << downloaded.error();
  // Two items: the track TR-1 and the pad PAD-1, which the catalog lists.
  EXPECT_EQ(to_json_text(*downloaded), R"({"ok":true,"count":2})");
  EXPECT_EQ(call("offline_status", pl_a), Result<Json>(Json(true)));
  EXPECT_EQ(open_item("TR-1"), media.bytes_of("TR-1"));

  EXPECT_EQ(call("remove_offline_playlist", pl_a), Result<Json>(Json(nullptr)));
  EXPECT_EQ(call("offline_status", pl_a), Result<Json>(Json(false)));
  // The removal takes the item's files out of use, not just the playlist's entry.
  EXPECT_FALSE(is_item_downloaded(folder(), "TR-1", session.key));
  EXPECT_EQ(call("remove_offline_playlist", Json{{"playlistId", "x"}}).error(), "Playlist inválida.");
}

}  // namespace
}  // namespace tambolin
