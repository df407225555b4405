#include "framework/ready_stream.h"

#include <string>

#include <gtest/gtest.h>

namespace tallowick::framework {
namespace {

// Reads a stream to its end the way WebKit reads a scheme's answer: one
// asynchronous read of `piece` bytes after another, each started from the
// callback of the one before.
struct Reader {
  GInputStream* stream;
  std::string buffer;
  std::string got;
  bool ended = false;
  bool in_read = false;
  int answered_inside = 0;
  GError* error = nullptr;

  void next() {
    in_read = true;
    g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr, on_read, this);
    in_read = false;
  }
  static void on_read(GObject*, GAsyncResult* result, gpointer data) {
    auto& r = *static_cast<Reader*>(data);
    if (r.in_read) ++r.answered_inside;
    const gssize n = g_input_stream_read_finish(r.stream, result, &r.error);
    if (n <= 0) {
      r.ended = true;
      return;
    }
    r.got.append(r.buffer.data(), static_cast<size_t>(n));
    r.next();
  }
};

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(ReadyStream, HandsOverEveryPieceInOrderAndMostInsideTheRead) {
  struct Case {
    size_t size;
    size_t piece;
  };
  for (const Case c : {Case{0, 8192}, Case{100, 8192}, Case{101672, 8192}, Case{3 * 1024 * 1024, 8192}}) {
    const std::string body = pattern(c.size);
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = ready_stream_new(bytes);
    g_bytes_unref(bytes);
    Reader r{stream, std::string(c.piece, '\0')};
    r.next();
    // A long answer waits for later turns now and then rather than nesting
    // every read in the one before; the rest is handed over at once.
    while (!r.ended) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(r.error, nullptr) << c.size;
    EXPECT_TRUE(r.got == body) << c.size;
    const size_t reads = (c.size + c.piece - 1) / c.piece + 1;  // the last finds the end
    if (reads <= 32) EXPECT_EQ(static_cast<size_t>(r.answered_inside), reads) << c.size;
    else EXPECT_GE(r.answered_inside * 10, static_cast<int>(reads * 9)) << c.size;
    g_object_unref(stream);
  }
}

TEST(ReadyStream, ACancelledReadFailsInALaterTurn) {
  GBytes* bytes = g_bytes_new("abc", 3);
  GInputStream* stream = ready_stream_new(bytes);
  g_bytes_unref(bytes);
  GCancellable* cancel = g_cancellable_new();
  g_cancellable_cancel(cancel);
  struct Result {
    GInputStream* stream;
    bool done = false;
    gssize n = 0;
    GError* error = nullptr;
  } result{stream};
  char buffer[8];
  g_input_stream_read_async(
      stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto& r = *static_cast<Result*>(data);
        r.n = g_input_stream_read_finish(r.stream, res, &r.error);
        r.done = true;
      },
      &result);
  EXPECT_FALSE(result.done);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(result.n, -1);
  ASSERT_NE(result.error, nullptr);
  EXPECT_TRUE(g_error_matches(result.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(result.error);
  g_object_unref(cancel);
  g_object_unref(stream);
}

}  // namespace
}  // namespace tallowick::framework
