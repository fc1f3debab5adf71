#include "shell/native_file_chooser.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>

#include "shell/main_thread.h"

namespace tambolin::gtk {
namespace {

using Chosen = std::vector<std::filesystem::path>;

struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::promise<Chosen> answer;
};

// "mp3" becomes "*.[mM][pP]3", so the filter matches the extension in any letter case.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) {
      pattern += c;
      continue;
    }
    const char other = static_cast<char>(lower ? c - 'a' + 'A' : c - 'A' + 'a');
    pattern += '[';
    pattern += c;
    pattern += other;
    pattern += ']';
  }
  return pattern;
}

Chosen chosen_files(GtkFileChooser* chooser) {
  Chosen chosen;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    auto* file = static_cast<GFile*>(item->data);
    if (char* path = g_file_get_path(file)) {  // files without a local path are passed over
      chosen.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return chosen;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_files(GTK_FILE_CHOOSER(dialog));
  pending->answer.set_value(std::move(chosen));
  g_object_unref(dialog);
}

// Runs on the window's thread; the answer comes later through the response signal.
void show_dialog(const OpenFilesRequest& request, std::promise<Chosen> answer) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.several ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& extension : request.extensions) {
    gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference

  auto pending = std::make_unique<PendingDialog>();
  pending->dialog = dialog;
  pending->answer = std::move(answer);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::vector<std::filesystem::path> NativeFileChooser::choose_files(
    const OpenFilesRequest& request) {
  // Shared so that the work can be copied into the main loop's queue; when the loop has ended
  // and drops the work unrun, the broken promise ends the wait with an exception.
  auto answer = std::make_shared<std::promise<Chosen>>();
  std::future<Chosen> chosen = answer->get_future();
  run_on_main_thread([request, answer] { show_dialog(request, std::move(*answer)); });
  return chosen.get();
}

}  // namespace tambolin::gtk
