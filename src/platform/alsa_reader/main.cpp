// A small program of its own, `tambolin-alsa-default-pcm`: writes the plugin type of ALSA's
// default playback device (alsa_default_pcm.h) and a line end to its standard output.
// The program runs it at start-up rather than read ALSA's configuration itself: that is the
// user's, and may hold a file that never ends or crash ALSA's parser; this one is killed then.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/alsa_reader/alsa_default_pcm.h"

int main() {
  // Gone with the program that started it, whatever holds it up; and a crash leaves no core
  // dump and no crash report behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 1;
  ::prctl(PR_SET_DUMPABLE, 0);
  const std::string type = tambolin::alsa_default_pcm_type();
  return std::printf("%s\n", type.c_str()) < 0 ? 1 : 0;
}
