// Runs a fuzz target over saved inputs without libFuzzer, so any compiler builds it and the
// tests replay the committed corpus (and the big inputs made here) on every run:
//   replay_<target> [--generated] <file or folder>...
// A folder's files are replayed in name order. A broken property aborts, as under libFuzzer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/private_files.h"
#include "support/big_json.h"

namespace {

namespace fs = std::filesystem;
using namespace tambolin::testing;

void replay(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Far deeper and wider than any record: too big to keep as files, quick to make.
std::vector<std::string> generated_inputs() {
  const std::string deep_arrays = nested_arrays(100'000);
  const std::string deep_objects = nested_objects(100'000);
  const std::string wide = wide_object(100'000);
  std::vector<std::string> inputs = {
      deep_arrays,
      deep_objects,
      std::string(100'000, '['),
      "{\"a\":" + deep_arrays + ",\"b\":1}",
      "{\"a\":" + deep_objects + ",\"b\":1}",
      wide,
      "{\"x\":" + wide + ",\"playlists\":{},\"email\":\"a\"}",
      "{" + numbered_members(30'000) + ",\"m1\":2}",
      "[" + std::string(200'000, '1') + "]",
      "GET /" + std::string(100'000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "bytes=" + std::string(100'000, '9') + "-",
  };
  // The same after an operation record, for targets that read a record on the first line.
  const std::string operation = R"({"id":"o","kind":"add","playlist_id":"p","payload":{"item_ids":["a"]}})";
  const std::size_t plain = inputs.size();
  for (std::size_t i = 0; i < plain; ++i) inputs.push_back(operation + "\n" + inputs[i]);
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--generated") {
      for (const auto& input : generated_inputs()) replay(input), ++replayed;
      continue;
    }
    std::vector<fs::path> files;
    if (fs::is_directory(argument)) {
      for (const auto& entry : fs::directory_iterator(argument)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(argument);
    }
    for (const auto& file : files) {
      const auto input = tambolin::read_whole_file(file);
      if (!input) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 2;
      }
      replay(tambolin::to_string(*input));
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return replayed == 0 ? 2 : 0;
}
