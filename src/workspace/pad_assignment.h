#pragma once
// Puts one pad sound into one of a playlist's six slots: one request, answered at once; the
// local view learns of it with the next home record.
#include <cstdint>
#include <string>

#include "account/session.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app_handle.h"

namespace tambolin {

inline constexpr const char* kInvalidPad = "Pad o playlist inválidos.";

Result<Json> assign_pad(const AppHandle& app, Session& session, const std::string& playlist_id,
                        std::uint8_t slot, const std::string& item_id);

}  // namespace tambolin
