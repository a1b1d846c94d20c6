// The yardstick for the window's costs: a bare GTK 3 window with a WebKitGTK 4.1 web view that
// loads an empty page from a custom scheme, and nothing else. It speaks the same benchmark
// protocol as the application:
//   --bench       print "mounted <ms since process start>" once the page has drawn its first
//                 frame, then exit;
//   --bench=stay  keep running, and run each line of standard input as the body of an async page
//                 function, printing "result <JSON>" or "error <message>".
//   --live        load the live yardstick page (live_page.hpp) in place of the empty one: ten
//                 numbers and four line charts that change once a second.
//   --text        load the empty page with one line of text.
//   --page-dir D  serve the built page in directory D (its index.html and the files it names) in
//                 place of the empty page: the React hello world, whose page reports its own
//                 first render the same way.
// The page's message handler "rig" answers every message at once with an empty string, so a
// round trip through it is the web view's own floor.
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "lib/shell/script_channel.hpp"
#include "live_page.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kScheme = "bench";
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>baseline</title></head><body>"
    "<script>if (location.search === '?bench=1') requestAnimationFrame(() => "
    "window.webkit.messageHandlers.rigBench.postMessage('mounted'));</script></body></html>";

// The same empty page with one line of text: what a web process's first text costs it (setting
// up its fonts) before it can draw a frame, which the empty page never pays.
constexpr const char* kTextPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>baseline</title></head><body>"
    "<p>Quorvanel Ziv</p>"
    "<script>if (location.search === '?bench=1') requestAnimationFrame(() => "
    "window.webkit.messageHandlers.rigBench.postMessage('mounted'));</script></body></html>";

bool g_stay = false;
const char* g_page = kPage;
std::string g_page_dir;  // with --page-dir: the directory served
WebKitWebView* g_view = nullptr;

std::uint64_t boottime_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// The same reading as the application's: the kernel's start time of this process.
std::uint64_t ms_since_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
    if (i == 22) {
      std::uint64_t start = std::strtoull(field.c_str(), nullptr, 10) * 1000 / sysconf(_SC_CLK_TCK);
      std::uint64_t now = boottime_ms();
      return now >= start ? now - start : 0;
    }
  }
  return 0;
}

const char* content_type(const std::string& path) {
  auto ends = [&](const char* suffix) { return path.ends_with(suffix); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// --page-dir: a file of the served directory, by the request's path; nothing outside it.
void serve_file(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "path outside the page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* body = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents((g_page_dir + path).c_str(), &body, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), content_type(path));
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (!g_page_dir.empty()) {
    serve_file(request);
    return;
  }
  const auto size = static_cast<gssize>(std::strlen(g_page));
  GInputStream* stream = g_memory_input_stream_new_from_data(g_page, size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void on_mounted(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::printf("mounted %llu\n", static_cast<unsigned long long>(ms_since_start()));
  std::fflush(stdout);
  if (!g_stay) _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  bool bench = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bench") == 0) {
      bench = true;
    } else if (std::strcmp(argv[i], "--bench=stay") == 0) {
      bench = g_stay = true;
    } else if (std::strcmp(argv[i], "--live") == 0) {
      g_page = rig::bench::kLivePage;
    } else if (std::strcmp(argv[i], "--text") == 0) {
      g_page = kTextPage;
    } else if (std::strcmp(argv[i], "--page-dir") == 0 && i + 1 < argc) {
      g_page_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--bench|--bench=stay] [--live|--text|--page-dir DIR]\n", argv[0]);
      return 2;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::rig", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "rig", nullptr);
  g_signal_connect(content, "script-message-received::rigBench", G_CALLBACK(on_mounted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "rigBench");

  g_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));

  if (g_stay) {
    rig::shell::attach_script_channel(g_view);
  }
  webkit_web_view_load_uri(g_view, bench ? "bench://localhost/index.html?bench=1" : "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
