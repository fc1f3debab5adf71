#pragma once
#include <string>

namespace tambolin {

// The plugin type of ALSA's default playback device ("pulse", "pipewire", "hw", ...), as the
// ALSA configuration of this process resolves it (its hooks included: the pulse plugin's own
// hook makes it the default only while a PulseAudio server answers). Empty when the
// configuration cannot be read or names no type. Opens no device and prints nothing; it
// sets ALSA's process-wide error printer meanwhile, so call it only where no other thread runs.
// The program calls it in a child process of its own (WebAudioOutputChoice): the configuration
// may hold a file that never ends or crash ALSA's parser.
std::string alsa_default_pcm_type();

}  // namespace tambolin
