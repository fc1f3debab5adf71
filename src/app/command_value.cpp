/*
 * Builds answers that hold a library view beside the JSON value, with null marking its place, and
 * joins the two again for readers that need one value.
 */
#include "app/command_value.h"

#include <utility>

namespace tambolin {

CommandValue CommandValue::view(StampedView view) {
  CommandValue value{Json()};
  value.view_ = std::move(view);
  return value;
}

CommandValue CommandValue::with_view(Json answer, std::string member, StampedView view) {
  answer[member] = nullptr;  // keeps its place among the members, or takes the last
  CommandValue value{std::move(answer)};
  value.view_ = std::move(view);
  value.member_ = std::move(member);
  return value;
}

CommandValue CommandValue::with_home_aside(Json answer) {
  if (!answer.is_object()) return CommandValue{std::move(answer)};
  const auto home = answer.find("home");
  if (home == answer.end() || !home->is_object()) return CommandValue{std::move(answer)};
  // The view is taken out, leaving null, before `answer` is moved, since `home` points into it.
  Json view = std::exchange(*home, nullptr);
  StampedView stamped = stamped_view(std::move(view));
  return with_view(std::move(answer), "home", std::move(stamped));
}

Json CommandValue::whole() const {
  if (!view_ || !view_->view) return value_;
  if (!member_) return *view_->view;
  // Works on a copy, so the kept value still has null there.
  Json written = value_;
  written[*member_] = *view_->view;
  return written;
}

}  // namespace tambolin
