/*
 * Creates a uniquely named folder on construction and deletes its whole tree on destruction.
 */
#include "support/temp_folder.h"

#include <system_error>

#include "core/uuid.h"

namespace tambolin::testing {

TempFolder::TempFolder()
    : path_(std::filesystem::temp_directory_path() / ("tambolin-test-" + new_uuid_v4())) {
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // With the error code, a failed removal is ignored instead of throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tambolin::testing
