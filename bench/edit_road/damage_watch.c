// Prints every change of the screen's pixels that the X server reports (the DAMAGE extension,
// on the root window, so every window's drawing counts), one line per damaged rectangle:
//
//     <time, ms> <x> <y> <width> <height>
//
// The time is this program's CLOCK_MONOTONIC when the report arrived (the server's own stamp is
// its "current time", which an idle server updates only now and then: seconds stale under
// Xvfb). The server sends a report as soon as it has drawn, so the arrival is that moment plus
// this program's wake-up. The first line is "ready <time>" once the watch is in place. Runs
// until its standard input closes. Used by the window benchmarks to time a press to the pixels
// on screen.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "damage_watch: no X display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    fprintf(stderr, "damage_watch: the X server has no DAMAGE extension\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XDamageCreate(display, root, XDamageReportRawRectangles);
  XSync(display, False);
  printf("ready %.3f\n", now_ms());
  fflush(stdout);

  struct pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const double arrived = now_ms();
      if (event.type != event_base + XDamageNotify) continue;
      const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
      printf("%.3f %d %d %d %d\n", arrived, damage->area.x, damage->area.y, damage->area.width,
             damage->area.height);
    }
    fflush(stdout);
    if (poll(watched, 2, -1) < 0) break;
    if (watched[1].revents & (POLLIN | POLLHUP)) {
      char spare[64];
      if (read(STDIN_FILENO, spare, sizeof spare) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
