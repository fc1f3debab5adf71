#include "platform/alsa_reader/alsa_default_pcm.h"

#include <alsa/asoundlib.h>

#include <memory>

namespace tambolin {
namespace {

struct ConfigDeleter {
  void operator()(snd_config_t* config) const { snd_config_delete(config); }
};
struct UpdateDeleter {
  void operator()(snd_config_update_t* update) const { snd_config_update_free(update); }
};
using ConfigTree = std::unique_ptr<snd_config_t, ConfigDeleter>;

// A default that cannot be resolved (no sound card, say) is an answer here, not a fault to
// print: ALSA's messages are silenced for the look-up and its own printer is put back after.
void print_nothing(const char*, int, const char*, int, const char*, ...) {}

class QuietAlsa {
 public:
  QuietAlsa() { snd_lib_error_set_handler(print_nothing); }
  ~QuietAlsa() { snd_lib_error_set_handler(nullptr); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;
};

}  // namespace

std::string alsa_default_pcm_type() {
  const QuietAlsa quiet;
  // A private copy of the configuration rather than ALSA's global one, so nothing stays loaded
  // in this process afterwards.
  snd_config_t* loaded = nullptr;
  snd_config_update_t* update_state = nullptr;
  const int read = snd_config_update_r(&loaded, &update_state, nullptr);
  ConfigTree top(loaded);
  const std::unique_ptr<snd_config_update_t, UpdateDeleter> update(update_state);
  if (read < 0 || !top) return {};

  snd_config_t* found = nullptr;
  if (snd_config_search_definition(top.get(), "pcm", "default", &found) < 0) return {};
  const ConfigTree definition(found);
  snd_config_t* type_node = nullptr;
  const char* type = nullptr;
  if (snd_config_search(definition.get(), "type", &type_node) < 0 ||
      snd_config_get_string(type_node, &type) < 0 || type == nullptr) {
    return {};
  }
  return type;
}

}  // namespace tambolin
