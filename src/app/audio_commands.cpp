#include "app/audio_commands.h"

#include "audio_serving/audio_urls.h"

namespace tambolin {

void register_audio_commands(CommandBodies& bodies) {
  // Runs as a task: its file checks and the proxy's one-time start are short and done inline.
  bodies.set("audio_stream_url", [](AppHandle& app, Session& session, const DecodedArgs& args) -> Result<Json> {
    auto url = audio_stream_url(app, session, args.text("itemId"), program_audio_url_sources(),
                                args.optional_fraction("startFraction"));
    if (!url) return fail(url.error());
    return Json(std::move(*url));
  });
}

}  // namespace tambolin
