#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/execution_context.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_core/json/writer.hpp"
#include "api_desktop/dialog.hpp"
#include "api_desktop/events.hpp"
#include "api_desktop/ipc.hpp"
#include "api_desktop/shell.hpp"
#include "api_desktop/startup.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"

namespace api_desktop {
namespace {

constexpr const char* scheme = "quenlade";
constexpr const char* handler_name = "quenlade";

// Injected at document start into the main frame only. The page's calls go out as script messages
// with a reply; the reply is a JSON envelope so a rejection can carry the error object itself.
// Events come in as arguments of a function call, never as script text.
constexpr const char* bridge_script = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quenlade;
  const listeners = new Map();
  const invoke = (command, args) =>
    handler.postMessage({ cmd: String(command), args: args === undefined ? {} : args })
      .then((text) => {
        const answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  const listen = (name, callback) => {
    const key = String(name);
    let set = listeners.get(key);
    if (!set) {
      set = new Set();
      listeners.set(key, set);
    }
    const entry = (event) => callback(event);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  };
  const dispatch = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    const event = Object.freeze({ event: name, payload: JSON.parse(payload) });
    for (const entry of [...set]) {
      try { entry(event); } catch (error) { console.error(error); }
    }
  };
  // The page may hold work the window's close would lose: its guard answers whether the window
  // may close, after asking the user if need be. A guard that fails lets the window close, so a
  // broken page never keeps the window open.
  let closeGuard = null;
  const guardClose = (callback) => {
    closeGuard = callback;
    return Promise.resolve(() => { if (closeGuard === callback) closeGuard = null; });
  };
  const mayClose = async () => {
    if (!closeGuard) return true;
    try {
      return (await closeGuard()) !== false;
    } catch (error) {
      console.error(error);
      return true;
    }
  };
  const lock = (name, value) => Object.defineProperty(window, name,
    { value, writable: false, configurable: false, enumerable: false });
  lock('__quenlade__', Object.freeze({ invoke, listen, guardClose }));
  lock('__quenlade_events__', dispatch);
  lock('__quenlade_may_close__', mayClose);
})();)js";

constexpr std::array<std::string_view, 8> access_list = {
    "plugin:event|listen",           "plugin:event|unlisten",
    "plugin:window|close",           "plugin:window|is_fullscreen",
    "plugin:window|is_maximized",    "plugin:window|minimize",
    "plugin:window|start_dragging",  "plugin:window|toggle_maximize",
};

// Events on their way to the page, from any thread (see ViewEmitter).
struct Outbox {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> queued;
};

// What the web view is while the Shell lives; `view` is read and cleared on the main thread only.
// Every emitter of the view shares its one outbox, so events keep one order across streams.
struct ViewSlot {
  WebKitWebView* view = nullptr;
  const std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
};

// Events wait in one queue in the order they were emitted. The first event of a batch schedules
// one call on the main loop, which hands the page every event queued by then in one script call,
// still in order: a burst (a mock server's hits under load) costs the main thread and the web
// process one call, not one per event.
class ViewEmitter final : public events::Emitter {
 public:
  explicit ViewEmitter(std::shared_ptr<ViewSlot> slot) : slot_(std::move(slot)) {}

  void emit(std::string_view name, std::string payload) const override {
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) return;
    {
      Outbox& outbox = *slot_->outbox;
      std::lock_guard lock(outbox.lock);
      const bool first = outbox.queued.empty();
      outbox.queued.emplace_back(std::string(name), std::move(payload));
      if (!first) return;
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          ViewSlot& slot = **static_cast<std::shared_ptr<ViewSlot>*>(data);
          std::vector<std::pair<std::string, std::string>> batch;
          {
            std::lock_guard lock(slot.outbox->lock);
            batch.swap(slot.outbox->queued);
          }
          if (slot.view == nullptr) return G_SOURCE_REMOVE;
          // Names and payloads alternate in one JSON array of strings.
          std::string text;
          api_core::json::TextWriter w(text, false);
          w.begin_array();
          for (const auto& [name, payload] : batch) {
            w.string(name);
            w.string(payload);
          }
          w.end_array();
          GVariantBuilder arguments;
          g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(text.c_str()));
          webkit_web_view_call_async_javascript_function(
              slot.view,
              "if (window.__quenlade_events__) { const b = JSON.parse(batch); "
              "for (let i = 0; i + 1 < b.length; i += 2) window.__quenlade_events__(b[i], b[i + 1]); }",
              -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<ViewSlot>(slot_),
        [](gpointer data) { delete static_cast<std::shared_ptr<ViewSlot>*>(data); });
  }

 private:
  std::shared_ptr<ViewSlot> slot_;
};

// A page's call waiting for its answer. Answered and released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

std::string resolved(std::string_view json) { return fmt::format(R"({{"ok":true,"value":{}}})", json); }

std::string rejected_text(std::string_view text) {
  return fmt::format(R"({{"ok":false,"error":{}}})", nlohmann::json(std::string(text)).dump());
}

std::string envelope(const ipc::Reply& reply) {
  if (reply.resolved) return resolved(reply.text);
  if (reply.error_object) return fmt::format(R"({{"ok":false,"error":{}}})", reply.text);
  return rejected_text(reply.text);
}

// A call that took or answered this much leaves megabytes free in the allocator's arenas.
constexpr std::size_t kLargeCall = 1024 * 1024;

void answer_on_main(std::unique_ptr<PendingReply> pending, std::string text, bool large) {
  struct Answer {
    std::unique_ptr<PendingReply> pending;
    std::string text;
    bool large;
  };
  const bool answered_large = large || text.size() >= kLargeCall;
  auto* answer = new Answer{std::move(pending), std::move(text), answered_large};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        a->pending->answer(a->text);
        return G_SOURCE_REMOVE;
      },
      answer, [](gpointer data) {
        auto* a = static_cast<Answer*>(data);
        const bool large = a->large;
        delete a;
        // Once the answer's text is gone; on the blocking pool, as the walk of the arenas would
        // hold the window's thread.
        if (large) api_runtime::BlockingPool::shared().submit([] { api_runtime::give_back_free_memory(); });
      });
}

api_runtime::Future<void> answer_call(std::shared_ptr<const api_app::App> app, std::string message,
                                      std::unique_ptr<PendingReply> pending) {
  const bool large = message.size() >= kLargeCall;
  auto work = ipc::call(std::move(app), std::move(message));
  ipc::Reply reply = co_await std::move(work);
  answer_on_main(std::move(pending), envelope(reply), large);
}

void answer_asset(WebKitURISchemeRequest* request, gpointer data);
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer);
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A driver's session gets this window's own view, never a new one, so what it steers is the
// application as a person sees it. Each handler holds the slot, which may outlive the Shell.
void allow_automation(WebKitWebContext* context, const std::shared_ptr<ViewSlot>& slot) {
  const auto release = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ViewSlot>*>(data); };
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        const auto& started = *static_cast<std::shared_ptr<ViewSlot>*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Quenlade");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect_data(
            session, "create-web-view",
            G_CALLBACK(+[](WebKitAutomationSession*, gpointer view_slot) -> WebKitWebView* {
              return (*static_cast<std::shared_ptr<ViewSlot>*>(view_slot))->view;
            }),
            new std::shared_ptr<ViewSlot>(started),
            +[](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<ViewSlot>*>(d); },
            G_CONNECT_DEFAULT);
      }),
      new std::shared_ptr<ViewSlot>(slot), release, G_CONNECT_DEFAULT);
}

}  // namespace

struct Shell::Impl {
  api_runtime::Runtime* runtime = nullptr;
  Options options;
  std::shared_ptr<const api_app::App> app;
  std::shared_ptr<ViewSlot> slot = std::make_shared<ViewSlot>();
  GtkWidget* window = nullptr;
  bool running = false;
  // A close the page agreed to goes through; while the page is being asked, a further close
  // waits for its answer unless the page no longer responds.
  bool close_agreed = false;
  bool close_asked = false;
  GCancellable* cancel_ask = g_cancellable_new();

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { g_object_unref(cancel_ask); }

  // The window's close button, the window manager and "plugin:window|close" all come here.
  bool may_close_now() {
    if (close_agreed || slot->view == nullptr) return true;
    if (close_asked) return !webkit_web_view_get_is_web_process_responsive(slot->view);
    close_asked = true;
    webkit_web_view_call_async_javascript_function(
        slot->view, "return window.__quenlade_may_close__ ? window.__quenlade_may_close__() : true;",
        -1, nullptr, nullptr, nullptr, cancel_ask, &Impl::page_answered, this);
    return false;
  }

  static void page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);  // the Shell is gone
      return;
    }
    auto* self = static_cast<Impl*>(data);
    self->close_asked = false;
    // A page that cannot answer (gone, or failing) does not keep the window open.
    const bool agreed = value == nullptr || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
    g_clear_error(&error);
    g_clear_object(&value);
    if (!agreed || self->window == nullptr) return;
    self->close_agreed = true;
    gtk_window_close(GTK_WINDOW(self->window));
  }

  [[nodiscard]] bool has_state(GdkWindowState state) const {
    GdkWindow* native = gtk_widget_get_window(window);
    return native != nullptr && (gdk_window_get_state(native) & state) != 0;
  }

  // The shell's own commands on the access list; answered at once.
  std::string window_command(std::string_view command) {
    GtkWindow* w = GTK_WINDOW(window);
    if (command == "plugin:window|is_fullscreen") {
      return resolved(has_state(GDK_WINDOW_STATE_FULLSCREEN) ? "true" : "false");
    }
    if (command == "plugin:window|is_maximized") {
      return resolved(gtk_window_is_maximized(w) ? "true" : "false");
    }
    if (command == "plugin:window|close") {
      gtk_window_close(w);
    } else if (command == "plugin:window|minimize") {
      gtk_window_iconify(w);
    } else if (command == "plugin:window|toggle_maximize") {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
    } else if (command == "plugin:window|start_dragging") {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer != nullptr) {
        gint x = 0;
        gint y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
      }
    }
    // The event commands need nothing here: the page keeps its own listeners.
    return resolved("null");
  }

  void on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message));
    std::string command;
    if (!jsc_value_is_object(message)) {
      pending->answer(rejected_text("Command  not allowed by ACL"));
      return;
    }
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (cmd != nullptr && jsc_value_is_string(cmd)) {
      gchar* text = jsc_value_to_string(cmd);
      command = text;
      g_free(text);
    }
    g_clear_object(&cmd);
    JSCValue* args = jsc_value_object_get_property(message, "args");
    std::string args_text;
    if (args != nullptr && !jsc_value_is_array_buffer(args) && !jsc_value_is_typed_array(args)) {
      gchar* json = jsc_value_to_json(args, 0);
      if (json != nullptr) args_text = json;
      g_free(json);
    }
    g_clear_object(&args);

    if (command == "call") {
      // An empty text reads as the bytes payload the bridge refuses.
      runtime->spawn(answer_call(app, std::move(args_text), std::move(pending)));
      return;
    }
    if (command == "interactive") {
      interactive(options.mark);
      pending->answer(resolved("null"));
      return;
    }
    for (std::string_view allowed : access_list) {
      if (command == allowed) {
        pending->answer(window_command(command));
        return;
      }
    }
    pending->answer(rejected_text(fmt::format("Command {} not allowed by ACL", command)));
  }
};

namespace {

// The page's --bg of each theme (ui/src/kit/tokens.css).
constexpr GdkRGBA kLightBackground{1.0, 1.0, 1.0, 1.0};
constexpr GdkRGBA kDarkBackground{0x17 / 255.0, 0x19 / 255.0, 0x1d / 255.0, 1.0};

// Whether the desktop asks applications for their dark look, as the page's prefers-color-scheme
// will tell it: the GTK setting, or a theme whose name says dark.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme,
               nullptr);
  bool dark = prefer != FALSE;
  const auto says_dark = [](const gchar* name) {
    gchar* lower = g_ascii_strdown(name, -1);
    const bool found = std::string_view(lower).find("dark") != std::string_view::npos;
    g_free(lower);
    return found;
  };
  if (theme != nullptr) {
    dark = dark || says_dark(theme);
    g_free(theme);
  }
  // A theme named with its variant in the environment ("Adwaita:dark"), which GTK and the web view
  // follow while the setting keeps the theme's plain name.
  if (const gchar* chosen = g_getenv("GTK_THEME")) dark = dark || says_dark(chosen);
  return dark;
}

// The view's background, and the window's below it: GTK draws the window in its own theme's
// colour (a grey) in the frames before the view has painted.
void paint_view(WebKitWebView* view, bool dark) {
  const GdkRGBA& colour = dark ? kDarkBackground : kLightBackground;
  webkit_web_view_set_background_color(view, &colour);
  // The page's first paint takes the same look (appearance.js reads it when the page keeps none
  // of its own): WebKit may not tell the page the desktop's dark preference until later, and the
  // page drew a light frame in a dark window before it turned dark.
  static constexpr const char* kThemeScript = "quenlade-theme-script";
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (auto* before = static_cast<WebKitUserScript*>(g_object_get_data(G_OBJECT(view), kThemeScript)))
    webkit_user_content_manager_remove_script(content, before);
  WebKitUserScript* look = webkit_user_script_new(
      dark ? "window.__quenladeLook = 'dark';" : "window.__quenladeLook = 'light';",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, look);
  g_object_set_data_full(G_OBJECT(view), kThemeScript, look,
                         reinterpret_cast<GDestroyNotify>(webkit_user_script_unref));
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!gtk_widget_is_toplevel(window)) return;
  static constexpr const char* kKey = "quenlade-background";
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  if (auto* before = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), kKey)))
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(before));
  GtkCssProvider* provider = gtk_css_provider_new();
  gchar* rgb = gdk_rgba_to_string(&colour);
  const std::string css = std::string("window { background-color: ") + rgb + "; }";
  g_free(rgb);
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The window keeps the provider it uses, and lets it go with itself or with the next one.
  g_object_set_data_full(G_OBJECT(window), kKey, provider, g_object_unref);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Shell::Impl*>(data)->on_message(message, reply);
  return TRUE;
}

void answer_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* impl = static_cast<const Shell::Impl*>(data);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto answer = assets::serve(impl->options.assets, path != nullptr ? path : "/");
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes own the text and free it when WebKit is done with the stream.
  auto* body = new std::string(std::move(answer->body));
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  if (answer->content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page never leaves its own scheme: other navigations are refused, and so are new windows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !g_str_has_prefix(uri, "quenlade://")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
  // Before the view goes, so a question still out to the page answers into nothing.
  g_cancellable_cancel(impl_->cancel_ask);
  impl_->slot->view = nullptr;
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::open(api_runtime::Runtime& runtime,
                                                               Options options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("failed to open the display"));
  }
  auto impl = std::make_unique<Impl>();
  impl->runtime = &runtime;
  impl->options = std::move(options);
  Impl* state = impl.get();

  // A context of our own, so the scheme's handler may point at this Shell.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, scheme, answer_asset, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  // The page is a graph of modules, and WebKit fetches a module (and a later chunk the page
  // imports) in CORS mode, which it refuses for a scheme not marked as one that takes part.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  if (state->options.automation) allow_automation(context, state->slot);
  {
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); *n != nullptr; ++n) names.emplace_back(*n);
    const std::vector<std::string> tags = page_languages(names);
    std::vector<const gchar*> list;
    for (const std::string& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quenlade",
                   G_CALLBACK(on_script_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                         nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), "Quenlade");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  gtk_window_set_title(GTK_WINDOW(window), "Quenlade");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GdkGeometry minimum{};
  minimum.min_width = 960;
  minimum.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  // WebKit hands a driver only a view made as one it may control.
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", state->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     return static_cast<Impl*>(data)->may_close_now() ? FALSE : TRUE;
                   }),
                   state);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Impl*>(data);
                     s->slot->view = nullptr;
                     s->window = nullptr;
                     if (s->running) gtk_main_quit();
                   }),
                   state);
  state->window = window;
  state->slot->view = WEBKIT_WEB_VIEW(view);
  paint_view(WEBKIT_WEB_VIEW(view), desktop_prefers_dark());
  const std::string uri = std::string("quenlade://localhost") + state->options.start_path;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::manage(std::shared_ptr<const api_app::App> app) {
  if (!impl_->app) impl_->app = std::move(app);
}

std::shared_ptr<const events::Emitter> Shell::emitter() const {
  return std::make_shared<const ViewEmitter>(impl_->slot);
}

void* Shell::web_view() const { return impl_->slot->view; }

void Shell::paint_background(bool dark) {
  if (impl_->slot->view != nullptr) paint_view(impl_->slot->view, dark);
}

void Shell::run() {
  if (impl_->window == nullptr) return;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

void Shell::quit() {
  if (impl_->running) gtk_main_quit();
}

namespace dialog {
namespace {

using Answer = std::optional<std::filesystem::path>;

// Whether the runtime of a task that asked for a panel still exists. A panel outlives its task
// when the runtime goes while the panel is on screen; the task's wait is then lost with the
// runtime, and waking it would post into the runtime's freed scheduler. A context shuts its
// services down newest first, so this one closes before the scheduler and strands it guards.
struct RuntimeAlive {
  std::mutex mutex;
  bool open = true;
};

class RuntimeWatch final : public boost::asio::execution_context::service {
 public:
  using key_type = RuntimeWatch;
  static inline boost::asio::execution_context::id id;

  explicit RuntimeWatch(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}
  const std::shared_ptr<RuntimeAlive>& alive() const { return alive_; }

 private:
  void shutdown() override {
    std::lock_guard lock(alive_->mutex);
    alive_->open = false;
  }
  std::shared_ptr<RuntimeAlive> alive_ = std::make_shared<RuntimeAlive>();
};

struct Panel {
  std::string name;
  std::shared_ptr<RuntimeAlive> runtime;
  std::unique_ptr<api_runtime::OneshotSender<Answer>> answer;
};

void panel_answered(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Panel> panel(static_cast<Panel*>(data));
  Answer chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
    if (file != nullptr) chosen = std::filesystem::path(file);
    g_free(file);
  }
  {
    // Held while the answer is handed over, so the runtime cannot go half-way through.
    std::lock_guard lock(panel->runtime->mutex);
    if (panel->runtime->open) {
      panel->answer->send(std::move(chosen));
      panel->answer.reset();
    } else {
      // Even letting go of the sender would wake the lost task; its end stays with it.
      (void)panel->answer.release();
    }
  }
  g_signal_handlers_disconnect_by_data(native, data);
  g_object_unref(native);
}

}  // namespace

api_runtime::Future<std::optional<std::filesystem::path>> SystemDialog::choose(
    std::string suggested_name) const {
  const api_runtime::Executor executor = co_await boost::asio::this_coro::executor;
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  auto [sender, receiver] = api_runtime::oneshot<Answer>();
  auto* panel =
      new Panel{std::move(suggested_name), boost::asio::use_service<RuntimeWatch>(context).alive(),
                std::make_unique<api_runtime::OneshotSender<Answer>>(std::move(sender))};
  // GTK wants its windows on the main thread; the asking task only waits for the answer.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Panel*>(data);
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), p->name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
        g_signal_connect(native, "response", G_CALLBACK(panel_answered), p);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
        return G_SOURCE_REMOVE;
      },
      panel);
  auto waiting = receiver.receive();
  std::optional<Answer> answer = co_await std::move(waiting);
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace dialog

}  // namespace api_desktop
