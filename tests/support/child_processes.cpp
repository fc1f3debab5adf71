#include "support/child_processes.h"

#include <sys/wait.h>

#include <cerrno>

namespace tambolin::testing {

bool has_a_child_process() {
  // 0 while a child runs, its id when one has ended unreaped, -1 with ECHILD when none is left.
  return !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
}

}  // namespace tambolin::testing
