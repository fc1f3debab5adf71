/*
 * Checks the command table from three sides: which commands exist and where each runs, how
 * strictly a name is matched, and which arguments each command takes in which order. The expected
 * values are written out here by hand, so a change to the table has to be repeated in this test.
 * Lookups go through find_command_spec and full passes through command_specs, and the first test
 * ties the two together.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/command_table.h"

namespace tambolin {
namespace {

const std::set<std::string> kInPlace = {"open_support",    "discard_sync_change",
                                        "create_playlist", "update_playlist",
                                        "manage_playlist", "record_local_play",
                                        "delete_local_track"};

const std::set<std::string> kTasks = {
    "sign_in",          "sign_up",          "complete_registration", "restore_session",
    "renew_session",    "sign_out",         "reset_password",        "open_access_link",
    "load_home",        "sync_workspace",   "assign_pad",            "load_notices",
    "load_balance",     "sync_local_plays", "import_local_tracks",   "audio_stream_url",
    "offline_status",   "download_playlist", "remove_offline_playlist"};

TEST(CommandTable, HoldsTheTwentySixCommandsWithWhereEachRuns) {
  ASSERT_EQ(command_specs().size(), 26u);
  // Sets drop duplicates, so the size check above is needed as well: 7 names in place and 19 tasks
  // make 26 only if no name occurs twice.
  std::set<std::string> in_place, tasks;
  for (const auto& entry : command_specs()) {
    (entry.runs == CommandRuns::in_place ? in_place : tasks).insert(std::string(entry.name));
    // Compares addresses, so the lookup must return the table's own entry and not an equal copy.
    // The loop variable has to stay a reference for this to hold.
    EXPECT_EQ(find_command_spec(entry.name), &entry);
  }
  EXPECT_EQ(in_place, kInPlace);
  EXPECT_EQ(tasks, kTasks);
}

TEST(CommandTable, NamesMatchByteForByteOnly) {
  for (const char* near_miss : {"Sign_in", "sign_in ", " sign_in", "signin", "SIGN_IN", "sign-in",
                                "sign_in\n", "", "sign_i"}) {
    EXPECT_EQ(find_command_spec(near_miss), nullptr) << '"' << near_miss << '"';
  }
  // The explicit length 8 keeps the zero byte after the seven letters. Without it the view would
  // end at the zero and match the real name.
  EXPECT_EQ(find_command_spec(std::string_view("sign_in\0", 8)), nullptr);
  ASSERT_NE(find_command_spec("sign_in"), nullptr);
}

// Writes an entry's arguments as one line in table order, with a question mark for optional kinds,
// so that assign_pad gives "playlistId text, slot count, itemId text". Swapped arguments therefore
// fail the comparison too.
std::string describe(const CommandSpec& entry) {
  std::string text;
  for (const auto& argument : entry.arguments) {
    if (!text.empty()) text += ", ";
    text += argument.key;
    switch (argument.kind) {
      case ArgumentKind::text: text += " text"; break;
      case ArgumentKind::optional_text: text += " text?"; break;
      case ArgumentKind::text_list: text += " texts"; break;
      case ArgumentKind::optional_text_list: text += " texts?"; break;
      case ArgumentKind::flag: text += " flag"; break;
      case ArgumentKind::optional_flag: text += " flag?"; break;
      case ArgumentKind::small_count: text += " count"; break;
      case ArgumentKind::optional_fraction: text += " fraction?"; break;
    }
  }
  return text;
}

TEST(CommandTable, ArgumentsInDecodingOrder) {
  const std::pair<const char*, const char*> expected[] = {
      {"sign_in", "email text, password text"},
      {"sign_up", "email text, password text"},
      {"complete_registration", "displayName text, phoneNumber text, acceptedTerms flag"},
      {"reset_password", "email text"},
      {"open_access_link", "kind text"},
      {"sync_workspace", "retry flag?"},
      {"create_playlist", "name text, itemIds texts?"},
      {"update_playlist", "playlistId text, action text, itemIds texts"},
      {"manage_playlist", "playlistId text, action text, name text?"},
      {"assign_pad", "playlistId text, slot count, itemId text"},
      {"record_local_play", "itemId text"},
      {"delete_local_track", "itemId text"},
      {"audio_stream_url", "itemId text, startFraction fraction?"},
      {"offline_status", "playlistId text"},
      {"download_playlist", "playlistId text"},
      {"remove_offline_playlist", "playlistId text"},
  };
  std::set<std::string> with_arguments;
  for (const auto& [name, arguments] : expected) {
    const CommandSpec* entry = find_command_spec(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(describe(*entry), arguments) << name;
    with_arguments.insert(name);
  }
  // The reverse check: the 10 commands not listed above must take no arguments, so an argument
  // added to one of them is noticed.
  for (const auto& entry : command_specs()) {
    if (!with_arguments.contains(std::string(entry.name))) {
      EXPECT_TRUE(entry.arguments.empty()) << entry.name;
    }
  }
}

}  // namespace
}  // namespace tambolin
