// Native dialogs for the interface: message, ask, confirm, open and save.
#include <gtk/gtk.h>

#include "core/json.h"
#include "core/text.h"
#include "framework/app_state.h"
#include "platform/folders.h"

namespace tallowick::framework {

namespace {

// Arguments shared by message, ask and confirm. kind defaults to "info", and the button labels
// fall back to the caller's defaults when absent.
struct MessageArgs {
  std::string message;
  std::string title;
  std::string kind = "info";
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// Reads the page's camelCase keys (okLabel, cancelLabel); only "message" is required.
Result<MessageArgs> message_args(const Json& args) {
  MessageArgs m;
  auto r = read_record(args, "dialog arguments", required_field("message", m.message), optional_field("title", m.title),
                       optional_field("kind", m.kind), optional_field("okLabel", m.ok_label),
                       optional_field("cancelLabel", m.cancel_label));
  if (!r) return fail(r.error());
  return m;
}

// The calling window's GTK window, used as the dialog's parent. It is null when that window is
// gone, which gives an unparented dialog.
GtkWindow* parent_of(PluginCall& call) {
  Window* w = call.app.window(call.window_label);
  return w ? gtk_window_of(*w) : nullptr;
}

// Shows a message dialog without blocking the main loop; `answer` gets the
// response.
void show_message(PluginCall call, bool two_buttons, const char* yes, const char* no,
                  std::function<Json(int response)> answer) {
  // Bad arguments are answered at once with the read error, and nothing is shown.
  auto m = message_args(call.args);
  if (!m) return call.respond(Answer::failure(m.error()));
  // kind picks error or warning. Otherwise two-button dialogs are questions and one-button dialogs
  // are information, so ask with kind "info" shows a question.
  const GtkMessageType type = m->kind == "error"     ? GTK_MESSAGE_ERROR
                              : m->kind == "warning" ? GTK_MESSAGE_WARNING
                              : two_buttons          ? GTK_MESSAGE_QUESTION
                                                     : GTK_MESSAGE_INFO;
  GtkWidget* box = gtk_message_dialog_new(parent_of(call), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          GTK_BUTTONS_NONE, "%s", m->message.c_str());
  if (!m->title.empty()) gtk_window_set_title(GTK_WINDOW(box), m->title.c_str());
  // The cancel button exists only for ask and confirm, and the page's cancelLabel replaces `no`.
  if (two_buttons) {
    gtk_dialog_add_button(GTK_DIALOG(box), m->cancel_label ? m->cancel_label->c_str() : no, GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), m->ok_label ? m->ok_label->c_str() : yes, GTK_RESPONSE_OK);
  // OK is the default response, so pressing Enter accepts.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The response handler is a capture-free function pointer, so the responder and the answer
  // mapping travel on the heap through the signal's data pointer.
  struct Pending {
    Responder respond;
    std::function<Json(int)> answer;
  };
  auto* pending = new Pending{std::move(call.respond), std::move(answer)};
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, int response, gpointer data) {
                     // Taken back into a unique_ptr, so Pending is freed on the single response,
                     // after answering.
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // The answer mapping sees the raw response id. Closing the dialog without a
                     // button gives an id other than OK, so ask and confirm answer false.
                     p->respond(Answer::success(p->answer(response)));
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   pending);
  // Returns without waiting; the call is answered later from the response handler on the main
  // loop.
  gtk_widget_show(box);
}

// Put in front of the lossy rendering of a chosen path whose name is not UTF-8 to form the failure
// text.
constexpr std::string_view kNotTextPath = "所选路径的名称不是 UTF-8 文本，无法使用：";

// defaultPath is a folder for open, and a folder or a file path for save. filters defaults to
// none.
struct FileArgs {
  std::string title;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
  Json filters = Json::array();
};

Result<FileArgs> file_args(const Json& args) {
  FileArgs f;
  auto r = read_record(args, "dialog arguments", optional_field("title", f.title),
                       optional_field("defaultPath", f.default_path), optional_field("multiple", f.multiple),
                       optional_field("directory", f.directory), optional_field("filters", f.filters));
  if (!r) return fail(r.error());
  return f;
}

// A usable filter is an object with a string "name" and an "extensions" entry; others are skipped.
// {"name":"Images","extensions":["png","jpg"]} becomes the patterns "*.png" and "*.jpg", and
// non-string extensions are dropped.
void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions")) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    for (const auto& ext : f["extensions"]) {
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Where a save starts without a folder of its own: the folder the user's
// downloads go to (made when missing, as an export there makes it), else the
// home folder.
std::optional<std::string> save_start_folder() {
  if (auto downloads = platform::create_downloads_dir()) return downloads->string();
  if (auto home = platform::home_dir()) return home->string();
  return std::nullopt;
}

void show_file_chooser(PluginCall call, bool save) {
  auto f = file_args(call.args);
  if (!f) return call.respond(Answer::failure(f.error()));
  // save wins over directory, so a save with directory true still asks for a file.
  const GtkFileChooserAction action = save           ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : f->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(f->title.empty() ? nullptr : f->title.c_str(), parent_of(call), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Multiple selection applies only to open; a save yields one path.
  gtk_file_chooser_set_select_multiple(chooser, !save && f->multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (save) {
    // A save starts in the folder the proposed path names when it exists,
    // else where the user's downloads go; never in the program's working
    // folder, where a bare name would put it.
    std::string name;
    std::optional<std::string> folder;
    // For "/tmp/out/report.csv" with /tmp/out present, the chooser opens in /tmp/out with the name
    // report.csv. For a bare "report.csv", the dirname "." is not absolute, so only the name is
    // kept and the folder comes from save_start_folder.
    if (f->default_path && g_path_is_absolute(f->default_path->c_str()) &&
        g_file_test(f->default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      // An existing absolute folder becomes the start folder, with no proposed name.
      folder = *f->default_path;
    } else if (f->default_path) {
      gchar* dir = g_path_get_dirname(f->default_path->c_str());
      gchar* base = g_path_get_basename(f->default_path->c_str());
      if (g_path_is_absolute(dir) && g_file_test(dir, G_FILE_TEST_IS_DIR)) folder = dir;
      name = base;
      g_free(dir);
      g_free(base);
    }
    if (!folder) folder = save_start_folder();
    if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  } else if (f->default_path) {
    // For open and folder choice, the default path is used as the start folder as given.
    gtk_file_chooser_set_current_folder(chooser, f->default_path->c_str());
  }
  add_filters(chooser, f->filters);
  struct Pending {
    Responder respond;
    bool multiple;
  };
  // multiple records what the dialog actually allowed, so a save never answers an array.
  auto* pending = new Pending{std::move(call.respond), !save && f->multiple};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     Json answer = nullptr;
                     std::optional<std::string> not_text;
                     // Any response other than accept, such as cancel, answers null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       Json paths = Json::array();
                       for (GSList* i = files; i != nullptr; i = i->next) {
                         const std::string_view path = static_cast<const char*>(i->data);
                         // Only the first path that is not UTF-8 is kept for the message, and the
                         // whole answer then becomes a failure.
                         if (!is_valid_utf8(path) && !not_text) not_text = lossy_utf8(path);
                         paths.push_back(std::string(path));
                       }
                       g_slist_free_full(files, g_free);
                       // With multiple, the answer is an array of paths; otherwise it is the first
                       // path, or null.
                       if (p->multiple) {
                         answer = paths;
                       } else if (!paths.empty()) {
                         answer = paths[0];
                       }
                     }
                     // A path goes to the page as text: one whose name is no
                     // UTF-8 would come back naming another file, or a folder
                     // that a command then makes beside the one chosen.
                     if (not_text) {
                       p->respond(Answer::failure(std::string(kNotTextPath) + *not_text));
                     } else {
                       p->respond(Answer::success(answer));
                     }
                     // Drops the reference from gtk_file_chooser_native_new, freeing the chooser
                     // once it has answered.
                     g_object_unref(native);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

// message answers null whatever the response. ask and confirm differ only in their default button
// labels, and both answer true only for OK.
Plugin dialog_plugin() {
  Plugin p{"dialog", {}};
  p.ops["message"] = [](PluginCall call) {
    show_message(std::move(call), false, "OK", "", [](int) { return Json(nullptr); });
  };
  p.ops["ask"] = [](PluginCall call) {
    show_message(std::move(call), true, "Yes", "No", [](int r) { return Json(r == GTK_RESPONSE_OK); });
  };
  p.ops["confirm"] = [](PluginCall call) {
    show_message(std::move(call), true, "OK", "Cancel", [](int r) { return Json(r == GTK_RESPONSE_OK); });
  };
  p.ops["open"] = [](PluginCall call) { show_file_chooser(std::move(call), false); };
  p.ops["save"] = [](PluginCall call) { show_file_chooser(std::move(call), true); };
  return p;
}

}  // namespace tallowick::framework
