#pragma once
#include "platform/file_chooser.h"

namespace tambolin::gtk {

// The desktop's own open-file dialog (GtkFileChooserNative, through the portal when there is
// one), shown on the window's thread while the calling worker thread waits for its answer.
class NativeFileChooser final : public FileChooser {
 public:
  std::vector<std::filesystem::path> choose_files(const OpenFilesRequest& request) override;
};

}  // namespace tambolin::gtk
