#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tambolin {

// What the user reads when the application data folder cannot be resolved or opened.
inline constexpr const char* kAppFolderUnavailable = "No pudimos abrir la carpeta de la app.";

// Where the program keeps its files.
class AppFolders {
 public:
  virtual ~AppFolders() = default;
  // The application data folder, resolved but not created; nullopt when it cannot be resolved.
  virtual std::optional<std::filesystem::path> data_folder() const = 0;
};

// $XDG_DATA_HOME (default ~/.local/share) followed by the application identifier.
class XdgAppFolders final : public AppFolders {
 public:
  explicit XdgAppFolders(std::string app_identifier) : app_identifier_(std::move(app_identifier)) {}
  std::optional<std::filesystem::path> data_folder() const override;

 private:
  std::string app_identifier_;
};

// A fixed folder, or none at all: for tests.
class FixedAppFolders final : public AppFolders {
 public:
  explicit FixedAppFolders(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
  std::optional<std::filesystem::path> data_folder() const override { return folder_; }

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace tambolin
