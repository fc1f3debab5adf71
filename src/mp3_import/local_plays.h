#pragma once
// The command `record_local_play`: one counted start of an imported track, kept in the store
// as a play event until the library side uploads it.
#include <chrono>
#include <cstdint>
#include <string>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

// Whole milliseconds since 1970-01-01 UTC, rounded down; 0 for a clock before 1970.
std::uint64_t unix_milliseconds(std::chrono::system_clock::time_point now);

// Stores the play event of a live imported track and answers null.
Result<Json> record_local_play(AppHandle& app, Session& session, const std::string& item_id,
                               std::chrono::system_clock::time_point now =
                                   std::chrono::system_clock::now());

}  // namespace tambolin
