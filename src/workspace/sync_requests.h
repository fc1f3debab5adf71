#pragma once
// What the sync engine sends for each kind of queued change, and how it reads the reply.
#include <optional>
#include <string>

#include "account/http_client.h"
#include "core/json.h"
#include "workspace/operation.h"

namespace tambolin {

inline constexpr const char* kSyncOffline = "Sin conexión. Tus cambios están guardados en esta PC.";
inline constexpr const char* kSyncReplyInvalid = "Respuesta de sincronización inválida.";
inline constexpr const char* kSyncRefused = "No pudimos sincronizar.";
inline constexpr const char* kUnknownLocalChange = "Cambio local desconocido.";

// The endpoint (a name under the API base) and the body of one operation, without `id_token`,
// which the engine adds last. Payload members the operation lacks are sent as null.
struct SyncRequest {
  std::string endpoint;
  Json body;
};

// nullopt for a kind that has no request.
std::optional<SyncRequest> sync_request_for(const Operation& operation);

// The outcome of one sync request, read from how far the reply got, its status and its body.
struct SyncOutcome {
  bool accepted = false;
  std::string text;      // why it failed
  bool blocks = false;   // a final refusal: sending it again cannot succeed
  Json reply;            // the parsed reply of an accepted request
};

SyncOutcome classify_sync_reply(const HttpReply& reply);

// Statuses that refuse an operation for good: 400, 403, 404, 409 and 422.
bool is_final_refusal(long status);

}  // namespace tambolin
