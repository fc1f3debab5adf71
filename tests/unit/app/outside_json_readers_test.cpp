// Every reader of JSON that comes from outside the program, fed nesting far deeper, objects
// far wider and more values than any real record. A deep text is refused with the reader's own
// text for unreadable data (before the limit, deep values crashed the program when copied,
// written or compared), and so is one of too many values (they took gigabytes); a wide one is
// read whole, also when its names were chosen to share one hash, unless it is a reply that would
// take more memory than its size allows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "account/identity_records.h"
#include "account/identity_request.h"
#include "account/saved_session.h"
#include "account/service_request.h"
#include "offline_library/offline_library_files.h"
#include "core/json.h"
#include "platform/app_folders.h"
#include "platform/private_files.h"
#include "platform/user_key_protector.h"
#include "support/big_json.h"
#include "support/colliding_names.h"
#include "support/fake_service.h"
#include "support/temp_folder.h"
#include "workspace/operation.h"
#include "workspace/sealed_record.h"
#include "workspace/store_texts.h"
#include "workspace/sync_requests.h"

namespace tambolin {
namespace {

using namespace std::chrono_literals;
using testing::list_filled_to;
using testing::nested_arrays;
using testing::nested_objects;
using testing::numbered_members;
using testing::wide_object;

constexpr const char* kRead = "read";
constexpr const char* kRefused = "refused";  // readers that answer nullopt

// A reader: builds a record of its own kind around extra members (placed first, so the
// reader's own members follow them) and reads it, answering kRead or its failure text.
struct Reader {
  const char* name;
  std::function<std::string(const std::string& extra_members)> read;
  std::string refusal;
  // A reply from the network, read within the memory its size allows.
  bool reply = false;
};

std::string outcome(bool read) { return read ? kRead : kRefused; }

class OutsideJsonReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.start());
    app_.settings.api_base = service_.base_url() + "/api";
    app_.settings.api_timeout = 30s;
    app_.folders = std::make_shared<FixedAppFolders>(temp_.path() / "app");
    app_.protector = std::make_shared<UserKeyProtector>(app_.folders);
  }

  std::string service_reply(const std::string& text) {
    service_.route("POST", "/api/app-home.php", [text](const testing::HttpRequest&) {
      return testing::ScriptedReply::text(200, "application/json", text);
    });
    const auto reply = post_api_json(app_.settings, app_.settings.api_base + "/app-home.php", Json::object());
    return reply ? kRead : reply.error();
  }

  std::string saved_session(const std::string& text) {
    const auto blob = app_.protector->protect(as_bytes(text));
    const auto file = session_file_path(app_);
    if (!blob || !file || !write_private_file(*file, *blob, false)) return "not stored";
    const auto loaded = load_saved_session(app_);
    return loaded ? kRead : loaded.error();
  }

  std::vector<Reader> readers() {
    std::string session_key = "[0";
    for (int i = 1; i < 32; ++i) session_key += "," + std::to_string(i);
    session_key += "]";
    const std::string deep_failure = store_failure_text("JSON nested deeper than 512 levels");
    return {
        {"service reply", [this](const std::string& m) { return service_reply("{" + m + ",\"ok\":true}"); },
         kInvalidServerReply, true},
        {"sync reply",
         [](const std::string& m) {
           const auto o = classify_sync_reply({HttpReply::Stage::complete, 200, "{" + m + ",\"ok\":true}"});
           return o.accepted ? std::string(kRead) : o.text;
         },
         kSyncReplyInvalid, true},
        {"identity sign-in reply",
         [](const std::string& m) {
           return outcome(read_firebase_login("{" + m + R"(,"idToken":"i","refreshToken":"r","email":"a@b.pe"})")
                              .has_value());
         },
         kRefused, true},
        {"identity renewal reply",
         [](const std::string& m) {
           return outcome(read_firebase_refresh("{" + m + R"(,"id_token":"i","refresh_token":"r"})").has_value());
         },
         kRefused, true},
        {"identity refusal",
         [](const std::string& m) {
           const HttpReply reply{HttpReply::Stage::complete, 400, "{" + m + R"(,"error":{"message":"X"}})"};
           return outcome(identity_error_code(reply).has_value());
         },
         kRefused, true},
        {"offline index",
         [](const std::string& m) {
           return outcome(parse_offline_index("{" + m + R"(,"playlists":{"p":["a"]}})").has_value());
         },
         kRefused, false},
        {"offline manifest",
         [](const std::string& m) {
           return outcome(parse_manifest("{" + m + R"(,"length":1,"mime":"audio/mpeg","nonces":[]})").has_value());
         },
         kRefused, false},
        {"saved session",
         [this, session_key](const std::string& m) {
           return saved_session("{" + m + R"(,"email":"a@b.pe","refresh_token":"r","key":)" + session_key + "}");
         },
         kSessionDamaged, false},
        {"stored record",
         [](const std::string& m) {
           const auto value = parse_record_json("{" + m + ",\"id\":1}");
           return value ? std::string(kRead) : value.error();
         },
         deep_failure, false},
        {"stored operation",
         [](const std::string& m) {
           const auto value = operation_from_record_text(
               "{" + m + R"(,"id":"1","kind":"create","playlist_id":"p","payload":{}})");
           return value ? std::string(kRead) : value.error();
         },
         deep_failure, false},
        // The page's messages are read by parse_json in the shell's command channel.
        {"page's message",
         [](const std::string& m) {
           return outcome(parse_json("{" + m + R"(,"command":"c","args":{}})").has_value());
         },
         kRefused, false},
    };
  }

  testing::TempFolder temp_;
  testing::FakeService service_;
  AppHandle app_;
};

TEST_F(OutsideJsonReaders, RefuseDeepNestingAndReadWideObjects) {
  const auto limit = static_cast<std::size_t>(kMaxJsonDepth);
  struct Input {
    const char* name;
    std::string extra_members;
    bool read;
    // By a reader of replies, which refuses a text past the memory its size allows: 100,000
    // members of short names take 18 bytes per byte of their text, read and copied.
    bool read_as_reply;
  };
  const Input inputs[] = {
      {"member nested in 100,000 arrays", "\"x\":" + nested_arrays(100'000), false, false},
      {"member nested in 100,000 objects", "\"x\":" + nested_objects(100'000), false, false},
      {"member one level past the limit", "\"x\":" + nested_arrays(limit), false, false},
      {"member at the limit", "\"x\":" + nested_arrays(limit - 1), true, true},
      {"100,000 members", numbered_members(100'000), true, false},
      {"member of 100,000 members", "\"x\":" + wide_object(100'000), true, false},
      {"member of 50,000 members", "\"x\":" + wide_object(50'000), true, true},
      {"member of 100,000 members sharing one hash",
       "\"x\":" + testing::object_with_members(testing::names_sharing_one_standard_hash(100'000)), true, true},
  };
  for (const auto& reader : readers()) {
    for (const auto& input : inputs) {
      const bool read = reader.reply ? input.read_as_reply : input.read;
      EXPECT_EQ(reader.read(input.extra_members), read ? std::string(kRead) : reader.refusal)
          << reader.name << ", " << input.name;
    }
  }
}

// Where the limit falls exactly is the JSON reader's own test; here each reader meets it.
TEST_F(OutsideJsonReaders, RefuseMoreValuesThanTheLimit) {
  // Readers of stored records name the limit met in their failure text.
  const auto deep_failure = store_failure_text("JSON nested deeper than 512 levels");
  const auto values_failure = store_failure_text("JSON holds more than 2500000 values and member names");
  const auto zeros = "\"x\":" + list_filled_to("0", 2 * kMaxJsonValuesAndNames);
  for (const auto& reader : readers()) {
    EXPECT_EQ(reader.read(zeros), reader.refusal == deep_failure ? values_failure : reader.refusal) << reader.name;
  }
}

// Replies from the network build no more memory than their size allows (where the line falls
// is the JSON reader's own test): objects of 16 members of 16-byte names, well within the value
// limit, are refused by each. The program's own records were read under that rule when they
// came, and are not cut again (written compactly, a record may be shorter than the reply it came
// from); nor are the page's messages.
TEST_F(OutsideJsonReaders, RefuseRepliesThatWouldTakeMoreMemoryThanTheirSizeAllows) {
  std::string object = "{";
  for (int i = 0; i < 16; ++i) {
    object += (i > 0 ? ",\"" : "\"") + std::string(14, 'n') + (i < 10 ? "0" : "") + std::to_string(i) + "\":0";
  }
  object += "}";
  const auto objects = "\"x\":" + list_filled_to(object, std::size_t{4} << 20);
  for (const auto& reader : readers()) {
    EXPECT_EQ(reader.read(objects), reader.reply ? reader.refusal : std::string(kRead)) << reader.name;
  }
}

}  // namespace
}  // namespace tambolin
