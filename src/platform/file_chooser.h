#pragma once
// The system's open-file dialog, as a service of the platform. The desktop shell shows it on
// the window's thread; tests replace it with a double that answers chosen paths.
#include <filesystem>
#include <string>
#include <vector>

namespace tambolin {

struct OpenFilesRequest {
  std::string title;
  std::string filter_name;            // the name the dialog shows for the one filter
  std::vector<std::string> extensions;  // without the dot; matched in any letter case
  bool several = false;               // whether more than one file may be chosen
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Blocks until the dialog closes; the chosen paths in the dialog's order, empty when none.
  // Must not be called on the window's own thread.
  virtual std::vector<std::filesystem::path> choose_files(const OpenFilesRequest& request) = 0;
};

}  // namespace tambolin
