#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/alsa_reader_path.h"
#include "support/temp_folder.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

const fs::path kHelpers = "../libexec/tambolin";

TEST(AlsaReaderPath, BesideTheProgramInTheBuildElseInTheHelpersFolder) {
  const testing::TempFolder temp;
  const fs::path build = temp.path() / "build" / "src" / "app";
  fs::create_directories(build);
  std::ofstream(build / kAlsaReaderName) << "";
  EXPECT_EQ(alsa_reader_path(build / "tambolin", kHelpers), build / kAlsaReaderName);

  const fs::path installed = temp.path() / "prefix" / "bin";
  fs::create_directories(installed);
  EXPECT_EQ(alsa_reader_path(installed / "tambolin", kHelpers), installed / kHelpers / kAlsaReaderName);
}

// Without the program's own path (no /proc), nothing is looked for in the working folder, where a
// program of the reader's name may have been planted.
TEST(AlsaReaderPath, NoneWithoutTheProgramsOwnAbsolutePath) {
  const testing::TempFolder temp;
  std::ofstream(temp.path() / kAlsaReaderName) << "";
  const fs::path was = fs::current_path();
  fs::current_path(temp.path());
  for (const char* program : {"", "tambolin", "bin/tambolin"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(alsa_reader_path(program, kHelpers), std::nullopt);
  }
  fs::current_path(was);
}

}  // namespace
}  // namespace tambolin
