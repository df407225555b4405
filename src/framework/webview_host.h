// The state of one window's webview. Main thread only, except the page
// generation, which channel senders read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "framework/bridge.h"
#include "framework/config.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tallowick::framework {

class App;

struct WebviewHost {
  App* app = nullptr;
  WindowConfig config;
  std::string token;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Counts the documents shown; a channel belongs to the document that made it.
  std::shared_ptr<std::atomic<std::uint64_t>> page = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The channels that the document shown now has closed; a new one for each
  // document, since each numbers its channels anew.
  std::shared_ptr<ClosedChannels> closed_channels = std::make_shared<ClosedChannels>();
  // The invokes of the pages shown before this one that were not answered
  // while their page showed.
  std::shared_ptr<EarlierCalls> earlier_calls = std::make_shared<EarlierCalls>();
  // The page's bridge said it is ready; until then its calls wait here.
  bool ready = false;
  bool queue_open = true;
  std::deque<PageCall> waiting;
  bool focused = false;
  // Asked to leave the minimised state, which the window manager has not
  // confirmed yet.
  bool restoring = false;
  // A drop of files that the framework has taken, waiting for its data.
  bool taking_drop = false;
  std::pair<int, int> drop_position;
};

}  // namespace tallowick::framework
