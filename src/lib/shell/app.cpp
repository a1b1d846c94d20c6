#include "lib/shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control/pending_tuning.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"
#include "lib/live.hpp"
#include "lib/shell/assets.hpp"
#include "lib/shell/bridge.hpp"
#include "lib/shell/command_lanes.hpp"
#include "lib/shell/event_channel.hpp"
#include "lib/shell/navigation.hpp"
#include "lib/shell/page_policy.hpp"
#include "lib/shell/page_scheme.hpp"
#include "lib/shell/platform.hpp"
#include "lib/shell/reply_context.hpp"
#include "lib/shell/script_channel.hpp"

namespace rig::shell {
namespace {

// Identity and window configuration.
constexpr const char* kProductName = "Quorvanel Ziv";
constexpr const char* kPackageName = "quorvanel-rig";
constexpr const char* kApplicationId = "dev.quorvanel.rig";
constexpr const char* kIconPath = "/quorvanel-rig.svg";
constexpr int kWidth = 1280, kHeight = 860, kMinWidth = 1040, kMinHeight = 720;
constexpr std::size_t kContextStack = 8u << 20;  // 8 MiB

[[noreturn]] void fatal(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", kPackageName, message.c_str());
  std::fflush(stderr);
  // Never run static destructors: the live thread may be using them.
  _exit(101);
}

struct Options {
  bool automation = false;
  std::vector<std::string> seams;  // --seam NAME=VALUE, honoured only with --automation
  enum class Bench { off, exit, stay } bench = Bench::off;
};

// Threads of the process and what each may touch:
//   main thread     GTK, the window and the web view: serving the page, receiving page calls,
//                   sending their replies (webkit_script_message_reply_*) and answering the
//                   page's questions for events (event_channel.hpp).
//                   It never waits for a command.
//   command lanes   two threads: the page calls that may wait on the network (curl) and all the
//                   others, each lane one call at a time in the order the page sent them,
//                   through the router (see command_lanes.hpp); they touch no GTK or WebKit
//                   object.
//   live thread     the telemetry loop of lib/live; hands each payload to the main thread
//                   through emit_live_event().
//   context thread  builds the static context at start-up and is joined.
// LiveState is the one value the commands and the live thread share.

// The static application context, built once on its own thread.
struct Context {
  std::optional<AssetTable> assets;
  std::string error;
};

struct App {
  Options options;
  std::uint64_t started_ms = 0;
  Context context;
  LiveState live;  // the one registered shared value
  GtkWidget* window = nullptr;  // main thread
  WebKitWebView* view = nullptr;  // main thread
  std::map<std::uint64_t, WebKitScriptMessageReply*> pending;  // main thread, by call number
  CommandLanes* commands = nullptr;  // never destroyed: the process may end while a call runs
  std::string style_nonce;  // drawn before the window exists, then only read
};

App* g_app = nullptr;

void* build_context(void* arg) {
  auto* ctx = static_cast<Context*>(arg);
  AssetTable table(embedded_assets());
  const EmbeddedAsset* index = table.find("/index.html");
  if (!index) {
    ctx->error = "the page has no /index.html";
    return nullptr;
  }
  if (auto page = decompress(*index); !page) {
    ctx->error = page.error();
    return nullptr;
  }
  ctx->assets.emplace(table);
  return nullptr;
}

// Builds the context on a short-lived thread with an 8 MiB stack and waits for it.
void make_context(Context& ctx) {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, build_context, &ctx) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!ctx.assets) {
    std::fprintf(stderr, "%s: creating the generated application context failed: %s\n", kPackageName,
                 ctx.error.c_str());
    std::fflush(stderr);
    _exit(101);
  }
}

// ---- the command bridge ----

// Main thread: takes the page's call and queues it on its command lane; the reply follows
// later from send_replies().
gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  const char* page = webkit_web_view_get_uri(g_app->view);
  char* text = jsc_value_to_json(message, 0);
  const std::uint64_t id = g_app->commands->submit(page ? page : "", text ? text : "");
  g_free(text);
  g_app->pending.emplace(id, webkit_script_message_reply_ref(reply));
  return TRUE;
}

// Main thread: answers the finished calls, each lane's in the order the page sent them.
gboolean send_replies(gpointer) {
  for (auto& done : g_app->commands->take_finished()) {
    auto it = g_app->pending.find(done.id);
    if (it == g_app->pending.end()) continue;
    WebKitScriptMessageReply* reply = it->second;
    g_app->pending.erase(it);
    if (done.reply.ok) {
      JSCValue* value = jsc_value_new_string(reply_context(), done.reply.body.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, done.reply.body.c_str());
    }
    webkit_script_message_reply_unref(reply);
  }
  return G_SOURCE_REMOVE;
}

// A command lane: one call through the router, exactly as it arrived.
Reply run_command(const PageCall& call) { return dispatch(call.page_uri, call.message, g_app->live); }

// A command lane: wakes the main thread to send the replies waiting. (An idle source always runs
// in the main loop, never on the thread that adds it.)
void wake_for_replies() { g_idle_add_full(G_PRIORITY_DEFAULT, send_replies, nullptr, nullptr); }

// Main thread: the page's start-up milestones. "first-frame" is the frame drawn from the markup
// that comes with the page, "mounted" the page's own first render; only the second ends a
// --bench run.
void on_bench(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* message = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  char* text = message && jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  const bool first_frame = text && std::strcmp(text, "first-frame") == 0;
  g_free(text);
  std::printf("%s %llu\n", first_frame ? "first-frame" : "mounted",
              static_cast<unsigned long long>(ms_since_process_start(g_app->started_ms)));
  std::fflush(stdout);
  if (!first_frame && g_app->options.bench == Options::Bench::exit) _exit(0);
}

// ---- automation (WebKitWebDriver) ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_app->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(RIG_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- the window ----

void set_window_icon(GtkWindow* window) {
  const EmbeddedAsset* icon = g_app->context.assets->find(kIconPath);
  if (!icon) return;
  auto svg = decompress(*icon);
  if (!svg) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, 256, 256);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  if (ok) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

std::string app_dir(const char* base) { return std::string(base) + "/" + kPackageName; }

WebKitWebView* create_view() {
  // The page's local storage and caches live in directories of the app's own.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", app_dir(g_get_user_data_dir()).c_str(), "base-cache-directory",
      app_dir(g_get_user_cache_dir()).c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page with no history and every asset in the binary: no memory or page cache to keep.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  serve_page(context, *g_app->context.assets, g_app->style_nonce);

  if (g_app->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::rig", G_CALLBACK(on_command), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "rig", nullptr)) {
    fatal("building the application failed: the command bridge could not be registered");
  }
  // The page's own code learns the nonce of its <style> elements before it runs.
  const char* const own_page[] = {"rig://localhost/*", nullptr};
  WebKitUserScript* nonce = webkit_user_script_new(style_nonce_script(g_app->style_nonce).c_str(),
                                                   WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_page, nullptr);
  webkit_user_content_manager_add_script(content, nonce);
  webkit_user_script_unref(nonce);
  if (g_app->options.bench != Options::Bench::off) {
    g_signal_connect(content, "script-message-received::rigBench", G_CALLBACK(on_bench), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "rigBench");
  }

  WebKitSettings* settings = webkit_settings_new();
  // Off: the page may write the clipboard from a user gesture (the Copy buttons) but never read
  // it; a read asks for a clipboard permission, which is denied by default.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is flat and changes a few figures a second: painting it on the CPU costs less memory
  // and time than a compositor with a GL context and a layer tree. Not under automation: there a
  // WebDriver screenshot waits for the next frame, which a CPU-painted view sends only on a change.
  if (!g_app->options.automation) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Under automation the page's console is written to the process's standard error, where the
  // tests read it.
  if (g_app->options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            g_app->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (!view) fatal("building the application failed: the web view could not be created");
  start_event_channel(view, webkit_web_view_get_user_content_manager(view));

  keep_on_own_origin(view);
  // window.close() from the page, or a WebDriver "close window", closes the application.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (g_app->window) gtk_widget_destroy(g_app->window);
                   }), nullptr);
  return view;
}

// The setup step: the shared state, the command lanes and the live telemetry thread.
void setup() {
  g_app->live.interval_ms.store(1000);
  g_app->live.paused.store(false);
  // The machine lane keeps the deadline of a clock change waiting for Keep or Revert, so the
  // revert is a GPU write in its turn like any other.
  CommandThread::Deadline confirm{[] { return pending_tuning().time_left(); },
                                  [] { pending_tuning().revert_if_due(); }};
  g_app->commands = new CommandLanes(run_command, wake_for_replies, std::move(confirm));
  if (std::string error = g_app->commands->start(); !error.empty()) {
    fatal("the command threads could not be started: " + error);
  }
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "rig-live");  // named for profilers and top -H
      run_live_loop(g_app->live, emit_live_event);
    }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("the live telemetry thread could not be started: ") + e.what());
  }
}

void on_activate(GtkApplication* application, gpointer) {
  if (g_app->window) {
    gtk_window_present(GTK_WINDOW(g_app->window));
    return;
  }
  GtkWidget* window = gtk_application_window_new(application);
  if (!window) fatal("building the application failed: the window could not be created");
  g_app->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, kProductName);
  gtk_window_set_default_size(w, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w, TRUE);
  set_window_icon(w);

  g_app->view = create_view();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_app->view));
  std::string start = kStartPage;
  if (g_app->options.bench != Options::Bench::off) start += "?bench=1";
  webkit_web_view_load_uri(g_app->view, start.c_str());
  setup();
  if (g_app->options.bench == Options::Bench::stay) {
    attach_script_channel(g_app->view);
  }
  gtk_widget_show_all(window);
  gtk_window_present(w);
}

Options parse_options(int argc, char** argv) {
  Options o;
  if (const char* bench = std::getenv("QUORVANEL_RIG_BENCH"); bench && *bench && std::strcmp(bench, "0") != 0) {
    o.bench = std::strcmp(bench, "stay") == 0 ? Options::Bench::stay : Options::Bench::exit;
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--automation") {
      o.automation = true;
    } else if (arg == "--seam" && i + 1 < argc) {
      o.seams.push_back(argv[++i]);
    } else if (arg.starts_with("--seam=")) {
      o.seams.push_back(arg.substr(7));
    } else if (arg == "--bench") {
      o.bench = Options::Bench::exit;
    } else if (arg == "--bench=stay") {
      o.bench = Options::Bench::stay;
    } else {
      std::fprintf(stderr, "usage: %s [--automation [--seam NAME=VALUE]...] [--bench|--bench=stay]\n", kPackageName);
      std::exit(2);
    }
  }
  if (std::string refused = apply_command_line_seams(o.automation, o.seams); !refused.empty()) {
    std::fprintf(stderr, "%s: %s\n", kPackageName, refused.c_str());
    std::exit(2);
  }
  return o;
}

}  // namespace

int run(int argc, char** argv) {
  static App app;
  g_app = &app;
  app.started_ms = monotonic_ms();
  app.options = parse_options(argc, argv);

  make_context(app.context);
  app.style_nonce = new_style_nonce();
  if (app.style_nonce.empty()) fatal("building the application failed: no randomness for the page's style nonce");

  g_set_prgname(kPackageName);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    fatal(std::string("building the application failed: cannot open display ") +
          (display ? display : "(DISPLAY is not set)"));
  }
  // WebKitGTK's DMA-BUF renderer draws a blank or black window with NVIDIA's proprietary driver on
  // X11. Turn it off there (only when the user has not chosen either way) before any web view
  // exists. This can go once the WebKitGTK releases in use render correctly on that combination.
  // (Compared by type name, which spares this file the X11 headers and their macros.)
  const bool x11 = g_strcmp0(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkX11Display") == 0;
  if (needs_dmabuf_workaround(x11, host::seams().sys_root)) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }

  GtkApplication* application = gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  // Ended by the session (log-out, a terminal's Ctrl+C or hang-up, `kill`): leave the main loop
  // as a closed window does, so that a clock change still waiting for Keep is reverted below.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer app) -> gboolean {
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_REMOVE;
    }, application);
  }
  char* args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(application), 1, args);
  // The window is closed. A clock change still waiting for Keep is reverted first (after the
  // command under way, if it is one; the tools bound their own runs).
  if (auto reverted = pending_tuning().revert_at_exit()) {
    std::fprintf(stderr, "%s: the window closed before the clock change was kept: %s\n", kPackageName,
                 reverted->c_str());
  }
  // Then end at once. The live thread is never joined and may be in the middle of a sample, so
  // no destructor may run.
  std::fflush(stdout);
  std::fflush(stderr);
  if (status != 0) {
    std::fprintf(stderr, "%s: building the application failed: the shell stopped with status %d\n", kPackageName,
                 status);
    _exit(101);
  }
  _exit(0);
}

}  // namespace rig::shell
