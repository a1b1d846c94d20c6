/*
 * Lets a benchmark drive the view through standard input. A GLib watch on the main loop reads one
 * line at a time and runs each non-blank line as the body of an async JavaScript function in the
 * view. script_done prints "result" or "error" and flushes stdout, so a reader on a pipe sees each
 * outcome at once. Output lines carry no tag, so a reader can match them to inputs only by order.
 */
#include "lib/shell/script_channel.hpp"

#include <unistd.h>

#include <cstdio>

namespace rig::shell {
namespace {

void script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    // An indent of 0 keeps the JSON on one line; when the value has no JSON form, "null" is
    // printed.
    char* json = jsc_value_to_json(value, 0);
    std::printf("result %s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
  } else {
    std::printf("error %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
  }
  std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer view) {
  gchar* line = nullptr;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  // End of input or a read error removes the watch, so standard input is not read again.
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(line);
    return G_SOURCE_REMOVE;
  }
  // g_strchomp strips the newline and trailing blanks in place; lines that are blank after that
  // are skipped.
  if (line && *g_strchomp(line)) {
    // A length of -1 means the body is NUL-terminated; no arguments, world or cancellable are
    // passed.
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), line, -1, nullptr, nullptr, nullptr,
                                                   nullptr, script_done, nullptr);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void attach_script_channel(WebKitWebView* view) {
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  // HUP and ERR are watched too, so a closed pipe still reaches on_input, where the read reports
  // EOF or an error and the watch removes itself.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, view);
  // The watch holds its own reference to the channel, which stays alive until the watch is
  // removed.
  g_io_channel_unref(input);
}

}  // namespace rig::shell
