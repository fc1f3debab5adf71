#pragma once
// The application handle that command bodies receive: the build's settings and the services
// the operating system and the shell provide. Tests fill it with their own doubles.
#include <memory>

#include "core/settings.h"
#include "platform/app_folders.h"
#include "platform/event_sink.h"
#include "platform/file_chooser.h"
#include "platform/protector.h"
#include "platform/url_opener.h"

namespace tambolin {

struct AppHandle {
  Settings settings;
  std::shared_ptr<const AppFolders> folders;
  std::shared_ptr<Protector> protector;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<UrlOpener> url_opener;
  std::shared_ptr<FileChooser> file_chooser;
};

}  // namespace tambolin
