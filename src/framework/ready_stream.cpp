/*
 * Serves bytes already in memory as a GInputStream, copying from an offset that each read
 * advances. An async read usually calls back before it returns, with a GTask that only carries the
 * count, so a reader that starts its next read from that callback takes all the data in one turn.
 * Past kMaxNested nested reads, or when the read is cancelled, the task calls back in a later
 * main-loop turn instead.
 */
#include "framework/ready_stream.h"

#include <algorithm>
#include <cstring>

namespace {

struct ReadyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  // Reads answered inside the caller's own read, one within another: past a
  // few the answer waits for the next turn, so a long answer cannot exhaust
  // the stack.
  int nested;
};

struct ReadyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ReadyStream, ready_stream, G_TYPE_INPUT_STREAM)

constexpr int kMaxNested = 32;

ReadyStream* as_ready(GInputStream* stream) { return reinterpret_cast<ReadyStream*>(stream); }

gssize copy_out(ReadyStream* s, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(s->bytes, &size));
  // size - offset cannot underflow, since offset only grows by n; once it reaches size, n is 0,
  // which readers take as the end. For example, 10 bytes at offset 8 with count 8192 give n = 2.
  const gsize n = std::min(count, size - s->offset);
  if (n > 0) std::memcpy(buffer, data + s->offset, n);
  s->offset += n;
  return static_cast<gssize>(n);
}

gssize ready_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return copy_out(as_ready(stream), buffer, count);
}

void ready_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer user_data) {
  ReadyStream* s = as_ready(stream);
  if (s->nested >= kMaxNested || (cancellable != nullptr && g_cancellable_is_cancelled(cancellable))) {
    // A task returned in the turn that made it calls back in a later one.
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    GError* error = nullptr;
    // A cancelled read fails here with G_IO_ERROR_CANCELLED, while a read that is only nested too
    // deep copies as usual.
    const gssize n = ready_read(stream, buffer, count, cancellable, &error);
    if (n < 0) g_task_return_error(task, error);
    else g_task_return_int(task, n);
    g_object_unref(task);
    return;
  }
  // The task carries the result only; the callback is called here.
  GTask* task = g_task_new(stream, cancellable, nullptr, nullptr);
  g_task_return_int(task, copy_out(s, buffer, count));
  // Counts the depth while the callback runs, because the callback may start the next read, which
  // comes back into this function.
  ++s->nested;
  callback(G_OBJECT(stream), G_ASYNC_RESULT(task), user_data);
  --s->nested;
  g_object_unref(task);
}

gssize ready_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean ready_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void ready_stream_finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<ReadyStream*>(object)->bytes);
  G_OBJECT_CLASS(ready_stream_parent_class)->finalize(object);
}

void ready_stream_class_init(ReadyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = ready_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = ready_read;
  input->read_async = ready_read_async;
  input->read_finish = ready_read_finish;
  input->close_fn = ready_close;
}

void ready_stream_init(ReadyStream* s) {
  s->bytes = nullptr;
  s->offset = 0;
  s->nested = 0;
}

}  // namespace

namespace tallowick::framework {

GInputStream* ready_stream_new(GBytes* bytes) {
  auto* s = static_cast<ReadyStream*>(g_object_new(ready_stream_get_type(), nullptr));
  // The stream holds its own reference, released in finalize, so the caller may unref bytes at
  // once.
  s->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(s);
}

}  // namespace tallowick::framework
