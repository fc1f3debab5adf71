#pragma once
// What a command answers on success: a JSON value, in which the library view of the commands
// that answer one is kept aside, shared and stamped, instead of written in. The shell then sends
// the page only the parts of the view that changed since the view the page holds (page_views.h);
// any other reader takes the whole value.
#include <optional>
#include <string>

#include "core/json.h"
#include "workspace/view_cache.h"

namespace tambolin {

class CommandValue {
 public:
  // A plain answer.
  CommandValue(Json value) : value_(std::move(value)) {}  // NOLINT: every body answers JSON

  // A view as the whole answer (load_home, sync_workspace, discard_sync_change).
  static CommandValue view(StampedView view);
  // An answer object with the view as one of its members (the `home` of an edit or an import),
  // which keeps its place among the others.
  static CommandValue with_view(Json answer, std::string member, StampedView view);
  // An answer object that may hold a view in `home`, handed over whole: the view is stamped
  // (stamped_view(Json)) and kept aside. Anything else stays a plain answer.
  static CommandValue with_home_aside(Json answer);

  // The value; where the view goes, null.
  const Json& json() const { return value_; }
  // The view kept aside, if any.
  const std::optional<StampedView>& kept_view() const { return view_; }
  // The member of the value that holds the view; nullopt when the view is the whole value.
  const std::optional<std::string>& view_member() const { return member_; }

  // The value with the view written in, for readers that need it whole.
  Json whole() const;
  operator Json() const { return whole(); }  // NOLINT: as every answer was before

 private:
  Json value_;
  std::optional<StampedView> view_;
  std::optional<std::string> member_;
};

}  // namespace tambolin
