/*
 * Shows a modal GTK error dialog on the main thread through gtk_dialog_run's own loop. Other
 * threads queue it with run_on_main and wait on a condition variable until it closes. open_boxes
 * lets close_message_boxes end every dialog run that is open.
 */
#include "framework/message_box.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "framework/main_thread.h"

namespace tallowick::framework {

namespace {

// The boxes showing now, innermost last. Main thread.
std::vector<GtkWidget*> open_boxes;

void run_box(const std::string& caption, const std::string& text) {
  // Without a display, returns without showing anything.
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  open_boxes.push_back(box);
  gtk_dialog_run(GTK_DIALOG(box));
  std::erase(open_boxes, box);
  gtk_widget_destroy(box);
}

}  // namespace

void show_error_box(const std::string& caption, const std::string& text) {
  if (on_main_thread()) return run_box(caption, text);
  // Without a running loop, the queued task would not run and the wait below would never end.
  if (!main_loop_running()) return;
  std::mutex mutex;
  std::condition_variable closed_cv;
  bool closed = false;
  // The captured locals stay valid because this thread waits until the task sets closed.
  run_on_main([&] {
    run_box(caption, text);
    std::lock_guard lock(mutex);
    closed = true;
    closed_cv.notify_one();
  });
  std::unique_lock lock(mutex);
  closed_cv.wait(lock, [&] { return closed; });
}

void close_message_boxes() {
  // Each response makes its gtk_dialog_run return, after which run_box removes the box from the
  // list and destroys it.
  for (GtkWidget* box : open_boxes) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
}

}  // namespace tallowick::framework
