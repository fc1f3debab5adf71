/*
 * Holds the fixed table that decides which command names the page can call and, for each, where it
 * runs and which arguments are decoded. The argument lists come first because the rows refer to
 * them by span and copy nothing. The dispatcher looks a call up here by name, decodes its
 * arguments by the row's list and then runs the body registered under the same name.
 */
#include "app/command_table.h"

#include <array>

namespace tambolin {

namespace {

using enum ArgumentKind;

// The element type is spelled out because an empty initializer gives std::array nothing to deduce
// it from.
constexpr std::array<ArgumentSpec, 0> kNone{};
constexpr std::array kEmailPassword{ArgumentSpec{"email", text}, ArgumentSpec{"password", text}};
constexpr std::array kRegistration{ArgumentSpec{"displayName", text},
                                   ArgumentSpec{"phoneNumber", text},
                                   ArgumentSpec{"acceptedTerms", flag}};
constexpr std::array kEmail{ArgumentSpec{"email", text}};
constexpr std::array kKind{ArgumentSpec{"kind", text}};
constexpr std::array kRetry{ArgumentSpec{"retry", optional_flag}};
// `itemIds` may be left out here, and the body then uses an empty list; kUpdatePlaylist requires
// it.
constexpr std::array kCreatePlaylist{ArgumentSpec{"name", text},
                                     ArgumentSpec{"itemIds", optional_text_list}};
constexpr std::array kUpdatePlaylist{ArgumentSpec{"playlistId", text}, ArgumentSpec{"action", text},
                                     ArgumentSpec{"itemIds", text_list}};
constexpr std::array kManagePlaylist{ArgumentSpec{"playlistId", text}, ArgumentSpec{"action", text},
                                     ArgumentSpec{"name", optional_text}};
// The keys must match the names the body asks for, so a renamed key has to change in both places.
constexpr std::array kAssignPad{ArgumentSpec{"playlistId", text}, ArgumentSpec{"slot", small_count},
                                ArgumentSpec{"itemId", text}};
constexpr std::array kItemId{ArgumentSpec{"itemId", text}};
constexpr std::array kStreamUrl{ArgumentSpec{"itemId", text}, ArgumentSpec{"startFraction", optional_fraction}};
constexpr std::array kPlaylistId{ArgumentSpec{"playlistId", text}};

constexpr CommandRuns kInPlace = CommandRuns::in_place;
constexpr CommandRuns kTask = CommandRuns::task;

// A row whose name has no registered body is treated like an unknown command.
constexpr std::array kCommands{
    CommandSpec{"sign_in", kTask, kEmailPassword},
    CommandSpec{"sign_up", kTask, kEmailPassword},
    CommandSpec{"complete_registration", kTask, kRegistration},
    CommandSpec{"restore_session", kTask, kNone},
    CommandSpec{"renew_session", kTask, kNone},
    CommandSpec{"sign_out", kTask, kNone},
    CommandSpec{"reset_password", kTask, kEmail},
    CommandSpec{"open_access_link", kTask, kKind},
    CommandSpec{"open_support", kInPlace, kNone},
    CommandSpec{"load_home", kTask, kNone},
    CommandSpec{"sync_workspace", kTask, kRetry},
    CommandSpec{"discard_sync_change", kInPlace, kNone},
    CommandSpec{"create_playlist", kInPlace, kCreatePlaylist},
    CommandSpec{"update_playlist", kInPlace, kUpdatePlaylist},
    CommandSpec{"manage_playlist", kInPlace, kManagePlaylist},
    CommandSpec{"assign_pad", kTask, kAssignPad},
    CommandSpec{"load_notices", kTask, kNone},
    CommandSpec{"load_balance", kTask, kNone},
    CommandSpec{"sync_local_plays", kTask, kNone},
    CommandSpec{"import_local_tracks", kTask, kNone},
    CommandSpec{"record_local_play", kInPlace, kItemId},
    CommandSpec{"delete_local_track", kInPlace, kItemId},
    CommandSpec{"audio_stream_url", kTask, kStreamUrl},
    CommandSpec{"offline_status", kTask, kPlaylistId},
    CommandSpec{"download_playlist", kTask, kPlaylistId},
    CommandSpec{"remove_offline_playlist", kTask, kPlaylistId},
};

}  // namespace

std::span<const CommandSpec> command_specs() { return kCommands; }

// Compares the rows in order, so the first of two equal names would win. The pointer refers to the
// static table and stays valid for the whole run, which a spawned task relies on when it keeps it.
const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace tambolin
