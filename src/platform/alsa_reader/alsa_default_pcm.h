#pragma once
#include <string>

namespace tambolin {

// The plugin type of ALSA's default playback device ("pulse", "pipewire", "hw", ...), as the
// ALSA configuration of this process resolves it (its hooks included: the pulse plugin's own
// hook makes it the default only while a PulseAudio server answers). Empty when the
// configuration cannot be read or names no type. Opens no device and prints nothing; it
// sets ALSA's process-wide error printer meanwhile, so call it only where no other thread runs:
// only the small program tambolin-alsa-default-pcm calls it (main.cpp beside this file), which
// the program starts and kills when it takes too long (platform/web_audio_output.h), as the
// configuration may hold a file that never ends or crash ALSA's parser.
std::string alsa_default_pcm_type();

}  // namespace tambolin
