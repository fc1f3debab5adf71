/*
 * Checks the import of a single MP3: the picked file is read, copied into the account's imports
 * folder under an id made from its content, and described as a Json track. Title and artist come
 * from the tag, or from the file name and a fixed text when the tag has none. Refused files must
 * leave the imports folder empty, and the picked file itself is never altered. The text helpers
 * for tags and file names are tested on their own at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "mp3_import/mp3_file_import.h"
#include "import_fixture.h"

namespace tambolin::testing {
namespace {

class ImportMp3File : public ImportFixture {};

ino_t inode_of(const std::filesystem::path& file) {
  struct stat info {};
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. If stat
  // fails, the zeroed struct gives inode 0.
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

void set_id3v2_title(const std::filesystem::path& file, const std::string& title) {
  TagLib::MPEG::File mpeg(file.c_str());
  ASSERT_TRUE(mpeg.isValid());
  // Passing true creates the tag when the file has none, as with the untagged sample. The UTF8
  // argument keeps TagLib from reading the bytes as Latin-1.
  mpeg.ID3v2Tag(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
  ASSERT_TRUE(mpeg.save(TagLib::MPEG::File::ID3v2));
}

TEST_F(ImportMp3File, TaggedFileBecomesATrackWithItsCopy) {
  const auto picked = pick("tagged.mp3", "Mi tema.mp3");
  const std::string id = local_id_of(picked);

  const auto track = import_mp3_file(app, account, picked);

  ASSERT_TRUE(track) << track.error();
  // The whole object is compared, so an additional member fails the test just as a missing one
  // does.
  const Json expected{{"id", id},
                      {"title", "Canción de prueba"},
                      {"artist", "Banda Local"},
                      {"original_filename", "Mi tema.mp3"},
                      {"duration_seconds", 1},
                      {"source", "windows_local"},
                      {"genre", ""},
                      {"cover_url", ""},
                      {"audio_url", ""},
                      {"lyrics", ""},
                      {"available_app", true},
                      {"can_play_full", true},
                      {"can_add_to_playlist", true},
                      {"access_tier", "windows_local"}};
  EXPECT_EQ(*track, expected);
  EXPECT_EQ(id.size(), 72u);
  // The exact listing also proves that no temporary file stays beside the copy.
  EXPECT_EQ(imported_files(), std::vector<std::string>{id + ".mp3"});
  EXPECT_EQ(file_bytes(imports() / (id + ".mp3")), file_bytes(picked));
  EXPECT_EQ(file_bytes(picked), file_bytes(mp3_sample("tagged.mp3")));  // only read
}

TEST_F(ImportMp3File, WithoutATagTheStemAndTheUnknownArtistStandIn) {
  // Only the last extension goes, and its letter case does not matter: "Ensayo.final.Mp3" leaves
  // "Ensayo.final".
  const auto track = import_mp3_file(app, account, pick("untagged.mp3", "Ensayo.final.Mp3"));
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ((*track)["title"], "Ensayo.final");
  EXPECT_EQ((*track)["artist"], "Artista desconocido");
  EXPECT_EQ((*track)["duration_seconds"], 2);

  const auto short_track = import_mp3_file(app, account, pick("short.mp3", "corto.mp3"));
  ASSERT_TRUE(short_track) << short_track.error();
  EXPECT_EQ((*short_track)["duration_seconds"], 0);  // 0.4 s passes with no whole second
}

TEST_F(ImportMp3File, BlankOrLongTagTitles) {
  const auto blank = pick("untagged.mp3", "Sin titulo.mp3");
  // U+3000 is the ideographic space, so trimming has to know more than ASCII blanks for this title
  // to count as empty.
  set_id3v2_title(blank, " \t\u3000 ");
  const auto blank_track = import_mp3_file(app, account, blank);
  ASSERT_TRUE(blank_track) << blank_track.error();
  EXPECT_EQ((*blank_track)["title"], "Sin titulo");

  std::string long_title;
  // 200 characters take 400 bytes in UTF-8, so a cut at 140 bytes and a cut at 140 characters give
  // different results.
  for (int i = 0; i < 200; ++i) long_title += "ñ";
  const auto long_one = pick("untagged.mp3", "largo.mp3", "x");
  set_id3v2_title(long_one, long_title);
  const auto long_track = import_mp3_file(app, account, long_one);
  ASSERT_TRUE(long_track) << long_track.error();
  EXPECT_EQ((*long_track)["title"], long_title.substr(0, 280));  // 140 two-byte characters
}

// Three silent MPEG-1 Layer III frames (320 kbit/s, 32 kHz, mono) whose first frame carries a
// Xing header that claims `frames` frames of 1152 samples: a tiny file with a long playing time.
std::string frames_claiming(std::uint32_t frames) {
  // A Layer III frame of MPEG-1 takes 144 * bit rate / sample rate bytes, here 144 * 320000 /
  // 32000 = 1440.
  constexpr std::size_t kFrameSize = 1440;
  std::string frame(kFrameSize, '\0');
  frame.replace(0, 4, "\xFF\xFB\xE8\xC0");
  std::string audio = frame + frame + frame;
  std::string xing = "Xing";
  // The length of 4 keeps the leading NUL bytes. The value 3 sets the two flags which say that a
  // frame count and a byte count follow, in that order.
  xing += std::string("\0\0\0\x03", 4);
  for (const std::uint32_t value : {frames, static_cast<std::uint32_t>(3 * kFrameSize)}) {
    // Writes the highest byte first, as the header requires: 3,000,000 becomes 00 2D C6 C0.
    for (int shift = 24; shift >= 0; shift -= 8) xing += static_cast<char>((value >> shift) & 0xFF);
  }
  // The Xing header starts after the 4-byte frame header and the 17 bytes of side information of a
  // mono frame. Replacing as many bytes as are written keeps the frame size, so the next frame
  // stays where a parser looks for it.
  audio.replace(21, xing.size(), xing);
  return audio;
}

TEST_F(ImportMp3File, PlayingTimeIsCappedAtOneDay) {
  std::filesystem::create_directories(picks());
  const auto file = picks() / "largo.mp3";
  // 3,000,000 frames of 1152 samples at 32 kHz: 30 hours.
  ASSERT_TRUE(write_private_file(file, as_bytes(frames_claiming(3'000'000)), false));
  const auto track = import_mp3_file(app, account, file);
  ASSERT_TRUE(track) << track.error();
  // 3,000,000 * 1152 / 32000 is 108,000 seconds, which the cap lowers to 86,400.
  EXPECT_EQ((*track)["duration_seconds"], 86400);
}

TEST_F(ImportMp3File, SameContentUnderAnotherNameKeepsTheFirstCopy) {
  const auto first = import_mp3_file(app, account, pick("untagged.mp3", "uno.mp3"));
  ASSERT_TRUE(first) << first.error();
  const auto copy = imports() / ((*first)["id"].get<std::string>() + ".mp3");
  // A copy replaced through a rename would have the same name and bytes but another inode, so the
  // inode tells whether the first file was kept.
  const ino_t before = inode_of(copy);

  const auto second = import_mp3_file(app, account, pick("untagged.mp3", "dos.mp3"));

  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["id"], (*first)["id"]);
  // The returned track describes the file picked this time, though id and copy are those of the
  // first import.
  EXPECT_EQ((*second)["original_filename"], "dos.mp3");
  EXPECT_EQ((*second)["title"], "dos");
  EXPECT_EQ(inode_of(copy), before);
  EXPECT_EQ(imported_files().size(), 1u);  // no `.part` file stays behind
}

TEST_F(ImportMp3File, RefusedFilesLeaveNothingBehind) {
  std::filesystem::create_directories(picks());
  const auto write = [&](const std::string& name, const std::string& content) {
    const auto file = picks() / name;
    EXPECT_TRUE(write_private_file(file, as_bytes(content), false));
    return file;
  };
  // The cases follow the path of a file through the checks: name, opening, size, audio content. In
  // std::filesystem a name that is just ".mp3" has no extension, which explains the first refusal.
  // The last file has a good name and size but holds no MPEG frame.
  const struct {
    std::filesystem::path file;
    const char* text;
  } cases[] = {
      {pick("untagged.mp3", ".mp3"), "Solo se admiten archivos MP3."},
      {pick("untagged.mp3", "tema.mp3.bak"), "Solo se admiten archivos MP3."},
      {pick("untagged.mp3", "tema.mp4"), "Solo se admiten archivos MP3."},
      {pick("untagged.mp3", "tema"), "Solo se admiten archivos MP3."},
      {picks() / "no-existe.mp3", "No pudimos abrir el MP3."},
      {write("vacio.mp3", ""), "El MP3 debe pesar entre 1 byte y 256 MB."},
      {write("texto.mp3", std::string(5000, 'a')), "El archivo no contiene audio MP3 válido."},
  };
  for (const auto& refused : cases) {
    const auto result = import_mp3_file(app, account, refused.file);
    ASSERT_FALSE(result) << refused.file;
    EXPECT_EQ(result.error(), refused.text) << refused.file;
  }
  EXPECT_TRUE(imported_files().empty());
}

TEST_F(ImportMp3File, WithoutADataFolderNothingIsRead) {
  // Replaces the folders with ones that report no data folder. The picked file is valid, so
  // nothing else can cause the refusal.
  app.folders = std::make_shared<FixedAppFolders>(std::nullopt);
  const auto result = import_mp3_file(app, account, pick("untagged.mp3", "tema.mp3"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Carpeta no disponible.");
}

TEST(TagTextOr, TrimsFallsBackAndCutsByCharacters) {
  // The fallback is returned as it stands, with its spaces; only tag text is trimmed.
  EXPECT_EQ(tag_text_or(std::nullopt, " Respaldo "), " Respaldo ");
  EXPECT_EQ(tag_text_or(std::string("\u00a0 \n"), "Respaldo"), "Respaldo");
  EXPECT_EQ(tag_text_or(std::string("  Título\u2003"), "Respaldo"), "Título");
  EXPECT_EQ(tag_text_or(std::string(150, 'a'), "x"), std::string(140, 'a'));
  std::string euros;
  for (int i = 0; i < 141; ++i) euros += "€";
  // Each euro sign takes 3 bytes, so the cut leaves 420 of 423 bytes and never splits a character.
  EXPECT_EQ(tag_text_or(euros, "x"), euros.substr(0, 140 * 3));
}

TEST(FileNameText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The literal is split after \xff because 'b' is a hex digit and would otherwise be read as part
  // of the escape. EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(file_name_text("/música/a\xff" "b.mp3"), "a\xEF\xBF\xBD" "b.mp3");
  // A path that ends in a slash has an empty file name.
  EXPECT_EQ(file_name_text("/tmp/"), "");
}

}  // namespace
}  // namespace tambolin::testing
