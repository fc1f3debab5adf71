#pragma once
// What the tests of the account's local files share: an application handle over a fresh data
// folder, and a protector double whose blobs only it can open.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "platform/app_folders.h"
#include "platform/app_handle.h"
#include "platform/private_files.h"
#include "platform/protector.h"
#include "support/temp_folder.h"

namespace tambolin::testing {

// Blobs are the plain bytes behind a marker byte; a blob without the marker stands for one
// protected by another user. Protection can be made to fail.
class ProtectorDouble final : public Protector {
 public:
  static constexpr std::uint8_t kMarker = 0xB7;

  std::optional<Bytes> protect(ByteView plain) override {
    protect_calls.fetch_add(1);
    if (refuse_protect.load()) return std::nullopt;
    Bytes blob{kMarker};
    blob.insert(blob.end(), plain.begin(), plain.end());
    return blob;
  }
  std::optional<Bytes> unprotect(ByteView blob) override {
    if (blob.empty() || blob[0] != kMarker) return std::nullopt;
    return Bytes(blob.begin() + 1, blob.end());
  }

  std::atomic<bool> refuse_protect{false};
  std::atomic<int> protect_calls{0};
};

class AccountFilesFixture {
 protected:
  AccountFilesFixture() {
    app.folders = std::make_shared<FixedAppFolders>(data());
    app.protector = protector;
  }

  std::filesystem::path data() const { return temp.path() / "data"; }

  static AppHandle app_without_data_folder() {
    AppHandle none;
    none.folders = std::make_shared<FixedAppFolders>(std::nullopt);
    none.protector = std::make_shared<ProtectorDouble>();
    return none;
  }

  static Key key_of(std::uint8_t fill) {
    Key key{};
    key.fill(fill);
    return key;
  }

  static void write_file(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(write_private_file(file, as_bytes(content), false)) << file;
  }

  static std::string read_file(const std::filesystem::path& file) {
    const auto bytes = read_whole_file(file);
    return bytes ? to_string(*bytes) : std::string("<unreadable>");
  }

  TempFolder temp;
  std::shared_ptr<ProtectorDouble> protector = std::make_shared<ProtectorDouble>();
  AppHandle app;
};

}  // namespace tambolin::testing
