/*
 * Checks the files a downloaded item consists of, the index of downloaded playlists, and the
 * choice of items a playlist needs. An item counts as downloaded only when its manifest parses,
 * fits the size of the sealed audio and opens it with the key, so the tests damage one of these at
 * a time. Manifest and index are replaced through temporary part files, and the tests make sure
 * none stays behind. The item set is worked out from the home view's JSON alone, without touching
 * the disk.
 */
#include "offline_library/offline_library_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "offline_library/offline_item_set.h"
#include "audio_fixture.h"
#include "core/aes_gcm.h"
#include "core/sha256.h"
#include "platform/private_files.h"

namespace tambolin {
namespace {

namespace fs = std::filesystem;

class OfflineLibraryFiles : public ::testing::Test, protected testing::AccountFilesFixture {
 protected:
  // These functions take the folder as an argument, so the bare temporary folder will do and no
  // account is needed.
  fs::path folder() const { return temp.path(); }
};

TEST_F(OfflineLibraryFiles, ItemFilesAreNamedByTheCaseSensitiveHashOfTheId) {
  EXPECT_EQ(offline_item_name("TR-1"), sha256_hex("TR-1"));
  EXPECT_NE(offline_item_name("tr-1"), offline_item_name("TR-1"));
  EXPECT_EQ(offline_audio_path(folder(), "TR-1"), folder() / (sha256_hex("TR-1") + ".enc"));
  EXPECT_EQ(offline_manifest_path(folder(), "TR-1"), folder() / (sha256_hex("TR-1") + ".json"));
  EXPECT_EQ(offline_part_path(folder(), "TR-1"), folder() / (sha256_hex("TR-1") + ".part"));
  // The count rounds up: exactly 1,048,576 bytes still fit one chunk, and one byte more starts a
  // second.
  EXPECT_EQ(audio_chunk_count(1), 1u);
  EXPECT_EQ(audio_chunk_count(1'048'576), 1u);
  EXPECT_EQ(audio_chunk_count(1'048'577), 2u);
}

TEST_F(OfflineLibraryFiles, DownloadedMeansAWholeManifestThatOpensItsSealedFile) {
  // An item of two chunks: 1,048,577 plaintext bytes in a 1,048,609-byte sealed file.
  const Key key = key_of(3);
  const Manifest manifest{1'048'577, "audio/mpeg", {Nonce{1}, Nonce{2}}};
  // The nonces always come from `manifest`, so the key is all that differs between two results.
  const auto seal_with = [&](const Key& with) {
    const std::string plain(1'048'577, 'a');
    std::string sealed;
    for (std::size_t i = 0; i < 2; ++i) {
      const auto chunk = std::string_view(plain).substr(i * kAudioChunkSize, kAudioChunkSize);
      sealed += to_string(*gcm_encrypt(with, manifest.nonces[i], as_bytes(chunk)));
    }
    return sealed;
  };
  const std::string audio = seal_with(key);
  // Each of the two chunks grows by 16 bytes when sealed: 1,048,577 + 32 = 1,048,609.
  ASSERT_EQ(audio.size(), 1'048'609u);
  const std::string whole = manifest_text(manifest);
  const auto place = [&](const std::string& manifest_bytes, const std::string& audio_bytes) {
    // Both paths are emptied first, so no case rests on what the one before left there.
    fs::remove_all(offline_manifest_path(folder(), "TR-1"));
    fs::remove_all(offline_audio_path(folder(), "TR-1"));
    write_file(offline_manifest_path(folder(), "TR-1"), manifest_bytes);
    write_file(offline_audio_path(folder(), "TR-1"), audio_bytes);
  };
  EXPECT_FALSE(is_item_downloaded(folder(), "TR-1", key)) << "no files";
  place(whole, audio);
  EXPECT_TRUE(is_item_downloaded(folder(), "TR-1", key));

  struct Case {
    std::string manifest;
    std::string audio;
    const char* why;
  };
  Manifest one_nonce = manifest;
  one_nonce.nonces.pop_back();
  Manifest other_copy = manifest;  // the manifest of an earlier download of the same size
  // Only the last nonce differs. Length, type, nonce count and file size all still fit, so the
  // mismatch shows only when the last chunk is actually opened.
  other_copy.nonces.back()[11] = 9;
  // Every case spoils the good pair in one respect. The sizes one byte off show that the sealed
  // length must match exactly, not merely be large enough.
  const std::vector<Case> cases{
      {whole.substr(0, 46), audio, "a manifest cut short by a crash"},
      {"", audio, "an empty manifest"},
      {whole, audio.substr(0, audio.size() - 1), "a sealed file one byte short"},
      {whole, audio + "x", "a sealed file one byte long"},
      {manifest_text(one_nonce), audio, "fewer nonces than chunks"},
      {manifest_text(Manifest{0, "audio/mpeg", {}}), "", "an empty item"},
      {manifest_text(other_copy), audio, "a manifest written for other audio"},
      {whole, seal_with(key_of(4)), "audio sealed under another key"},
  };
  for (const auto& c : cases) {
    place(c.manifest, c.audio);
    EXPECT_FALSE(is_item_downloaded(folder(), "TR-1", key)) << c.why;
  }

  place(whole, audio);
  fs::remove(offline_audio_path(folder(), "TR-1"));
  // The path exists but is no regular file, so a check for mere existence would be fooled.
  fs::create_directory(offline_audio_path(folder(), "TR-1"));
  EXPECT_FALSE(is_item_downloaded(folder(), "TR-1", key)) << "a folder in place of the audio";
}

TEST_F(OfflineLibraryFiles, AManifestIsWrittenWholeThroughATemporaryFile) {
  const Manifest manifest{3, "audio/mpeg", {Nonce{7}}};
  write_file(offline_manifest_path(folder(), "TR-1"), "{\"length\":9");  // torn by an earlier crash
  ASSERT_TRUE(write_item_manifest(folder(), "TR-1", manifest));
  EXPECT_EQ(read_file(offline_manifest_path(folder(), "TR-1")), manifest_text(manifest));
  // The rename used up the temporary file; one still here would mean the manifest was copied or
  // left half done.
  EXPECT_FALSE(fs::exists(offline_manifest_part_path(folder(), "TR-1")));
  EXPECT_TRUE(is_private_to_user(offline_manifest_path(folder(), "TR-1")));

  // A folder in the way of the rename: the manifest stays as it was and nothing is left over.
  fs::remove(offline_manifest_path(folder(), "TR-2"));
  fs::create_directories(offline_manifest_path(folder(), "TR-2") / "x");
  EXPECT_FALSE(write_item_manifest(folder(), "TR-2", manifest));
  EXPECT_FALSE(fs::exists(offline_manifest_part_path(folder(), "TR-2")));
}

TEST_F(OfflineLibraryFiles, LeftoversOfAStoppedDownloadAreRemovedAndNothingElse) {
  // Both kinds of temporary file a download can leave: the audio's and the manifest's.
  const std::vector<std::string> leftovers{offline_item_name("TR-1") + ".part",
                                           offline_item_name("TR-2") + ".json.part"};
  // Near misses that must stay: a finished item, the temporary files of the home copy and of the
  // index, the salt, and names that only resemble an item's. The 64 capital letters show that the
  // hash must be in lower case.
  const std::vector<std::string> kept{offline_item_name("TR-3") + ".enc", offline_item_name("TR-3") + ".json",
                                      "home.part", "index.part", "salt", "notes.part",
                                      std::string(64, 'A') + ".part"};
  for (const auto& name : leftovers) write_file(folder() / name, "x");
  for (const auto& name : kept) write_file(folder() / name, "x");
  remove_leftover_download_parts(folder());
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder() / name)) << name;
}

TEST_F(OfflineLibraryFiles, IndexReadingAndWriting) {
  // A missing index is an empty library, not an error.
  const auto empty = read_offline_index(folder());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->playlists.empty());
  EXPECT_FALSE(fs::exists(folder() / "index.json")) << "reading creates nothing";

  ASSERT_TRUE(write_offline_index(folder(), OfflineIndex{}));
  EXPECT_EQ(read_file(folder() / "index.json"), R"({"playlists":{}})");
  // A playlist without items keeps its entry, so it still counts as downloaded.
  const OfflineIndex two{{{"PL-1", {"A", "B"}}, {"PL-2", {}}}};
  ASSERT_TRUE(write_offline_index(folder(), two));
  EXPECT_EQ(read_file(folder() / "index.json"), R"({"playlists":{"PL-1":["A","B"],"PL-2":[]}})");
  EXPECT_FALSE(fs::exists(folder() / "index.part"));
  EXPECT_EQ(read_offline_index(folder()), Result<OfflineIndex>(two));

  // Spacing and unknown members are accepted.
  write_file(folder() / "index.json", " {\"other\": 1, \"playlists\" : {\"P\": [\"x\"]}} \n");
  EXPECT_EQ(read_offline_index(folder())->playlists, (std::map<std::string, std::vector<std::string>>{{"P", {"x"}}}));

  // Everything else is refused whole rather than read in part: a wrong type, no `playlists`, JSON
  // cut short, an id that is a number, a member given twice, text after the end.
  for (const std::string damaged : {R"({"playlists":[]})", "{}", R"({"playlists":{"P":["x"]})",
                                    R"({"playlists":{"P":[1]}})", R"({"playlists":{},"playlists":{}})",
                                    R"({"playlists":{}} x)", "[]"}) {
    write_file(folder() / "index.json", damaged);
    EXPECT_EQ(read_offline_index(folder()).error(), "El índice offline está dañado.") << damaged;
  }
  // A folder in its place is a failure to open, with a text apart from the one for damage, and it
  // stops the write too.
  fs::remove(folder() / "index.json");
  fs::create_directory(folder() / "index.json");
  EXPECT_EQ(read_offline_index(folder()).error(), "No pudimos abrir el índice offline.");
  EXPECT_EQ(write_offline_index(folder(), two).error(), "No pudimos guardar el índice offline.");
}

TEST_F(OfflineLibraryFiles, ManifestTextAndParsing) {
  // 2,500,000 bytes need three chunks, hence three nonces. The middle one is filled with 255, the
  // highest value a byte can take.
  Manifest manifest{2'500'000, "audio/mpeg", {Nonce{}, Nonce{}, Nonce{}}};
  manifest.nonces[1].fill(255);
  const std::string zeros = "[0,0,0,0,0,0,0,0,0,0,0,0]";
  const std::string full = "[255,255,255,255,255,255,255,255,255,255,255,255]";
  EXPECT_EQ(manifest_text(manifest),
            R"({"length":2500000,"mime":"audio/mpeg","nonces":[)" + zeros + "," + full + "," + zeros + "]}");
  EXPECT_EQ(parse_manifest(manifest_text(manifest)), manifest);
  // Members may come in any order with others among them. Parsing does not compare the nonce count
  // with the length: one byte without nonces passes here, and it is `is_item_downloaded` that
  // turns such an item down.
  EXPECT_TRUE(parse_manifest(R"({"extra":true,"nonces":[],"mime":"a","length":1})"));

  // Refused are a missing member, a negative or fractional length, a type that is no text, a nonce
  // of three bytes, a byte value of 256, a repeated member and cut JSON.
  for (const std::string invalid :
       {R"({"length":1,"mime":"a"})", R"({"length":-1,"mime":"a","nonces":[]})",
        R"({"length":1.5,"mime":"a","nonces":[]})", R"({"length":1,"mime":1,"nonces":[]})",
        R"({"length":1,"mime":"a","nonces":[[1,2,3]]})", R"({"length":1,"mime":"a","nonces":[[0,0,0,0,0,0,0,0,0,0,0,256]]})",
        R"({"length":1,"length":2,"mime":"a","nonces":[]})", "{"}) {
    EXPECT_FALSE(parse_manifest(invalid)) << invalid;
  }
}

TEST_F(OfflineLibraryFiles, OfflineItemSetOfAPlaylist) {
  const std::string local = "LOCAL-W-" + std::string(64, 'c');
  // Of the tracks, TR-1 and TR-2 remain: the local file, the number, the id with a space, the
  // repeat and the entry without an id drop out. Of the pads, PAD-2 and PAD-1 follow: the empty
  // slot, PAD-9 (not in the catalog), TR-1 (already taken) and the second PAD-2 are skipped. The
  // later playlist with the same id is ignored, so OTHER never appears.
  const Json home{
      {"pad_catalog", Json::array({Json{{"id", "PAD-1"}}, Json{{"id", "TR-1"}}, Json{{"id", "PAD-2"}}})},
      {"playlists",
       Json::array({Json{{"id", "PL-1"},
                         {"tracks", Json::array({Json{{"id", "TR-1"}}, Json{{"id", local}}, Json{{"id", 5}},
                                                 Json{{"id", "bad id"}}, Json{{"id", "TR-2"}}, Json{{"id", "TR-1"}},
                                                 Json{{"title", "no id"}}})},
                         {"pads", Json::array({"PAD-2", "", "PAD-9", "TR-1", "PAD-1", "PAD-2"})}},
                    Json{{"id", "PL-1"}, {"tracks", Json::array({Json{{"id", "OTHER"}}})}}})}};
  EXPECT_EQ(collect_offline_items(home, "PL-1"),
            (Result<std::vector<std::string>>(std::vector<std::string>{"TR-1", "TR-2", "PAD-2", "PAD-1"})));
  // Playlist ids are compared by exact letter case.
  EXPECT_EQ(collect_offline_items(home, "pl-1").error(), "La playlist no está disponible.");
  EXPECT_EQ(collect_offline_items(Json{{"playlists", "x"}}, "PL-1").error(), "No encontramos tus playlists.");
  // A playlist with neither tracks nor pads gives an empty set, not an error.
  EXPECT_EQ(collect_offline_items(Json{{"playlists", Json::array({Json{{"id", "PL-1"}}})}}, "PL-1"),
            (Result<std::vector<std::string>>(std::vector<std::string>{})));

  // The quick yes-or-no agrees with the set for every kind of id, in a playlist and out of it.
  for (const std::string playlist : {"PL-1", "pl-1"}) {
    // For the unknown "pl-1" the error becomes an empty set, so the quick answer must be no for
    // every id.
    const auto set = collect_offline_items(home, playlist).value_or(std::vector<std::string>{});
    const std::vector<std::string> ids{"TR-1", "TR-2", "PAD-1", "PAD-2", "PAD-9", local, "bad id", "OTHER", ""};
    for (const auto& id : ids) {
      EXPECT_EQ(offline_item_set_holds(home, playlist, id), std::ranges::find(set, id) != set.end())
          << playlist << " " << id;
    }
  }
  // Where the set reports an error for a malformed home view, the quick answer is a plain no.
  EXPECT_FALSE(offline_item_set_holds(Json{{"playlists", "x"}}, "PL-1", "TR-1"));
}

}  // namespace
}  // namespace tambolin
