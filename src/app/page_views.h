#pragma once
// What the page's bridge holds of the library views it was sent, and the text of every reply.
// Kept by the shell on its main thread, which writes the replies in the order the page receives
// them: a reply that carries a view is written as the parts that changed since the view the
// page holds (by the numbers of their stamps), and the bridge script builds the whole view
// again from them, reusing the objects of the parts that did not change.
//
// The reply, a JSON text: {"ok":false,"error":<text>}, or {"ok":true,"value":<value>} with, for
// a value that carries a view, "view":{"rev":<its revision>,"at":<the member of the value that
// holds it, or null when it is the value>} and, when only changes are sent, "base":<the
// revision they apply to>. The changes take the view's place: a list of its members in order,
// each [name] (the member as the page holds it), [name, value] (a new value) or, for
// `playlists`, [name, 0, elements] with each element a number (the page's playlist at that
// index) or [value] (a new playlist).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_value.h"
#include "core/result.h"
#include "workspace/view_stamp.h"

namespace tambolin {

class PageViews {
 public:
  // A message came from this page (a document of the window, named by its bridge script). A
  // page not seen before replaces the last one, which held nothing of this page's.
  void page_seen(std::string_view page);

  // The reply to a message of `page`; what the page holds after it takes the reply.
  std::string reply_text(std::string_view page, const Result<CommandValue>& result);

 private:
  std::string page_;
  std::shared_ptr<const ViewStamp> held_;  // the stamp of the view the page holds, if any
};

}  // namespace tambolin
