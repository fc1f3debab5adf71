#pragma once
#include <string>

namespace tambolin {

// The plugin type of ALSA's default playback device ("pulse", "pipewire", "hw", ...), as the
// ALSA configuration of this process resolves it (its hooks included: the pulse plugin's own
// hook makes it the default only while a PulseAudio server answers). Empty when the
// configuration cannot be read or names no type. Opens no device and prints nothing; it
// sets ALSA's process-wide error printer meanwhile, so call it before other threads start.
std::string alsa_default_pcm_type();

}  // namespace tambolin
