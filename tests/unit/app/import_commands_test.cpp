// The import commands as the page calls them: registered, decoded and answered.
#include <gtest/gtest.h>

#include <string>

#include "app/argument_decoding.h"
#include "app/command_bodies.h"
#include "app/command_table.h"
#include "platform/app_handle.h"

namespace tambolin {
namespace {

// Looks up, decodes and runs a command directly on this thread, without the dispatcher or a
// runtime, so the body's own answer is seen even for a command that is normally a task.
Result<Json> call(AppHandle& app, Session& session, std::string_view name, const Json& args) {
  const CommandSpec* entry = find_command_spec(name);
  const CommandBody* body = program_command_bodies().find(name);
  // This text differs from every expected answer below, so a missing registration fails the
  // comparison.
  if (entry == nullptr || body == nullptr) return fail("no such command");
  auto decoded = decode_arguments(*entry, args);
  if (!decoded) return fail(decoded.error());
  return (*body)(app, session, *decoded);
}

TEST(ImportCommands, AreOfferedAndReachTheirBodies) {
  AppHandle app;
  Session signed_out;
  // Decodes well as text, so the refusal comes from the body's own check of the id, which does not
  // accept capital letters.
  const std::string upper = "LOCAL-W-" + std::string(64, 'A');
  EXPECT_EQ(call(app, signed_out, "import_local_tracks", Json::object()).error(),
            "Inicia sesión nuevamente.");
  EXPECT_EQ(call(app, signed_out, "record_local_play", {{"itemId", upper}}).error(),
            "Pista local inválida.");
  EXPECT_EQ(call(app, signed_out, "delete_local_track", {{"itemId", upper}}).error(),
            "Pista inválida.");
  // The same id in small letters passes that check, and the call gets as far as the missing
  // session. The id is thus checked before the sign-in.
  const std::string lower = "LOCAL-W-" + std::string(64, 'a');
  EXPECT_EQ(call(app, signed_out, "record_local_play", {{"itemId", lower}}).error(),
            "Inicia sesión nuevamente.");
}

}  // namespace
}  // namespace tambolin
