/*
 * Runs the GTK window with its web view and carries calls from other threads onto the GTK main
 * loop. `run` builds the window, loads the page and blocks in gtk_main. The shell calls wrap their
 * GTK work in a lambda and hand it to `on_main_thread`, which queues it and waits for the result.
 * An atomic loop state links the two sides: a call made before the loop starts stays queued until
 * it runs, and one made after it has ended gets a fallback. Destroying the window is what ends the
 * loop.
 */
#include "studio/desktop_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>

namespace kx {
// Whether the GTK main loop runs; a member of the host, so not in the file's unnamed namespace.
enum class GtkLoopState : int { NotStarted, Running, Ended };

namespace {

// Both the delay before the first scripted tick and the interval between ticks: a file dialog gets
// its file at about 400 ms and its first response at about 800 ms, while a cancel is sent at about
// 400 ms.
constexpr guint kScriptDelayMs = 400;

// Runs `f` on the GTK main loop (queued until the loop runs) and waits for its
// result; `fallback` once the loop has ended.
template <class F, class R = std::invoke_result_t<F>>
R on_main_thread(const std::atomic<GtkLoopState>& state, F f, R fallback) {
  if (state == GtkLoopState::Ended) return fallback;
  struct Call {
    F f;
    std::promise<R> done;
  };
  // On the heap because the waiter may give up and return while the queue still holds the pointer;
  // the callback frees it after delivering the result.
  auto* call = new Call{std::move(f), {}};
  auto result = call->done.get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->done.set_value(c->f());
        delete c;
        return G_SOURCE_REMOVE;
      },
      call, nullptr);
  // Waits in slices of 200 ms, since a loop that ends before reaching the call never fulfils the
  // promise; the state check between slices turns that into the fallback.
  while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (state == GtkLoopState::Ended) return fallback;  // the call is dropped with the loop
  return result.get();
}

// `stage` is 0 until the file has been set and 1 once only the response remains. For a file dialog
// the struct belongs to the `file_dialog` frame; for a message dialog the callback deletes it.
struct ScriptedAnswer {
  GtkWidget* dialog;
  Json answer;
  bool save;
  int stage = 0;
};

// Answers a file dialog from the script through the chooser itself: first the
// file is set, then the dialog is accepted (or cancelled for null). A file chooser
// refuses to respond while it is still loading its folder, so the response is sent
// again on every tick until the dialog returns; the caller removes the source then.
gboolean answer_file_dialog(gpointer data) {
  auto* s = static_cast<ScriptedAnswer*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(s->dialog);
  if (s->stage == 0 && !s->answer.is_null()) {
    s->stage = 1;
    std::vector<std::string> paths;
    // A string gives one path and an array gives its string elements; other array elements are
    // skipped. Any other non-null value sets no path, yet is still accepted on the next tick.
    if (s->answer.is_string())
      paths.push_back(s->answer.get<std::string>());
    else if (s->answer.is_array())
      for (const Json& p : s->answer)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    for (const std::string& p : paths) {
      const std::filesystem::path path(p);
      // A save target may not exist yet, so it is given as folder and name: "/data/run.csv"
      // becomes folder "/data" and name "run.csv". An open dialog selects an existing path.
      if (s->save) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else {
        gtk_file_chooser_select_filename(chooser, p.c_str());
      }
    }
    return G_SOURCE_CONTINUE;
  }
  gtk_dialog_response(GTK_DIALOG(s->dialog), s->answer.is_null() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
  return G_SOURCE_CONTINUE;
}

// One response is enough here, so the source removes itself and frees `s`. Only JSON true means
// OK; null, strings and numbers cancel.
gboolean answer_message_dialog(gpointer data) {
  auto* s = static_cast<ScriptedAnswer*>(data);
  const bool ok = s->answer.is_boolean() && s->answer.get<bool>();
  gtk_dialog_response(GTK_DIALOG(s->dialog), ok ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  delete s;
  return G_SOURCE_REMOVE;
}

// Takes ownership of `text` and frees it with g_free; null becomes an empty string.
std::string gstring(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

// State shared by the shell calls and the signal handlers. The widgets are touched on the main
// thread only, which the public calls reach through `on_main_thread`.
struct GtkShellHost::Impl {
  std::shared_ptr<DialogScript> script;
  GtkWidget* window = nullptr;
  // Not owned; null until `run` sets it, and it must stay valid while the loop runs.
  BridgeServer* bridge = nullptr;
  std::string origin;
  // Atomic because `run` writes it on the GTK thread while calling threads poll it.
  std::atomic<GtkLoopState> running{GtkLoopState::NotStarted};
  std::function<void()> on_ready;

  Json file_dialog(const FileDialogRequest& r) {
    // `save` wins over `directory` when both are set.
    const GtkFileChooserAction action = r.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(r.title.c_str(), GTK_WINDOW(window), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, r.save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, r.multiple);
    if (r.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const DialogFilter& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Extensions come without the dot: "csv" becomes the pattern "*.csv".
      for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // When saving, the default is split into folder and name, and a bare "run.csv" leaves the
    // folder alone. When opening, the whole default is taken as the folder to start in.
    if (r.default_path) {
      const std::filesystem::path path(*r.default_path);
      if (r.save) {
        if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, r.default_path->c_str());
      }
    }
    std::unique_ptr<ScriptedAnswer> scripted;
    guint scripted_source = 0;
    // Each dialog shown uses up one answer. Without a script, or once it is used up, the dialog
    // waits for the user.
    if (script)
      if (auto answer = script->next()) {
        scripted = std::make_unique<ScriptedAnswer>(ScriptedAnswer{dialog, std::move(*answer), r.save});
        scripted_source = g_timeout_add(kScriptDelayMs, answer_file_dialog, scripted.get());
      }
    Json out(nullptr);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // The tick callback keeps its source alive, so the id is still valid here. It has to go before
    // the dialog is destroyed and `scripted` is freed, as a later tick would use both.
    if (scripted_source != 0) g_source_remove(scripted_source);
    if (response == GTK_RESPONSE_ACCEPT) {
      // A multiple choice yields an array even for one file, a single choice a plain string.
      // Cancelling, or closing the dialog, leaves null.
      if (r.multiple) {
        out = Json::array();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n != nullptr; n = n->next)
          out.push_back(gstring(static_cast<gchar*>(n->data)));
        // Frees the list nodes only; `gstring` has already freed each name.
        g_slist_free(names);
      } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        out = gstring(name);
      }
    }
    gtk_widget_destroy(dialog);
    return out;
  }

  bool message_dialog(const MessageDialogRequest& r) {
    const GtkMessageType type = r.kind == "warning" ? GTK_MESSAGE_WARNING
                                : r.kind == "error" ? GTK_MESSAGE_ERROR
                                                    : GTK_MESSAGE_INFO;
    // The message goes through "%s" so that a percent sign in it, as in "50% done", is not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                               "%s", r.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.c_str(), GTK_RESPONSE_OK);
    if (script)
      if (auto answer = script->next())
        g_timeout_add(kScriptDelayMs, answer_message_dialog,
                      new ScriptedAnswer{dialog, std::move(*answer), false});
    // Closing the dialog by its frame gives another response than OK and so counts as a refusal.
    const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    return ok;
  }

  // The slash after the origin matters: an origin ending in ":4100" is also a prefix of one ending
  // in ":41000", which must not match.
  bool same_origin(const char* uri) const {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u == origin || u.rfind(origin + "/", 0) == 0;
  }

  // TRUE tells WebKit the decision is made here; FALSE leaves it to the default handling, which
  // also covers response decisions.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!self->same_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // The page decides: it gets the close request and calls destroy when it agrees.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // FALSE lets GTK go on and destroy the window; TRUE below keeps it open while the page
    // decides.
    if (self->bridge == nullptr || self->bridge->events().stream_count() == 0) return FALSE;
    self->bridge->events().emit("kx:close-requested", Json(nullptr));
    return TRUE;
  }
};

// Also initialises GTK, so it ties GTK to the calling thread. Unlike gtk_init it reports a missing
// display instead of ending the program.
bool desktop_display_available() {
  return gtk_init_check(nullptr, nullptr) == TRUE;
}

GtkShellHost::GtkShellHost(std::shared_ptr<DialogScript> script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
}

// Defined here because `Impl` is an incomplete type in the header and unique_ptr needs the full
// one to delete it.
GtkShellHost::~GtkShellHost() = default;

// The request is captured by value because the caller may get the fallback, null as for a cancel,
// and return while the call is still queued.
Json GtkShellHost::file_dialog(const FileDialogRequest& request) {
  Impl* impl = impl_.get();
  return on_main_thread(
      impl->running, [impl, request] { return impl->file_dialog(request); }, Json(nullptr));
}

bool GtkShellHost::message_dialog(const MessageDialogRequest& request) {
  Impl* impl = impl_.get();
  return on_main_thread(
      impl->running, [impl, request] { return impl->message_dialog(request); }, false);
}

void GtkShellHost::set_title(const std::string& title) {
  Impl* impl = impl_.get();
  // The true and false values carry no meaning; `on_main_thread` needs a result type to wait on.
  on_main_thread(
      impl->running,
      [impl, title] {
        gtk_window_set_title(GTK_WINDOW(impl->window), title.c_str());
        return true;
      },
      false);
}

std::string GtkShellHost::title() {
  Impl* impl = impl_.get();
  return on_main_thread(
      impl->running,
      [impl] {
        // GTK owns this string, so it is copied while still on the main thread.
        const gchar* t = gtk_window_get_title(GTK_WINDOW(impl->window));
        return std::string(t ? t : "");
      },
      std::string());
}

void GtkShellHost::destroy() {
  Impl* impl = impl_.get();
  on_main_thread(
      impl->running,
      [impl] {
        // Destroying directly raises no "delete-event", so the page is not asked a second time;
        // the "destroy" handler then quits the loop.
        gtk_widget_destroy(impl->window);
        return true;
      },
      false);
}

std::expected<void, std::string> GtkShellHost::run(BridgeServer& bridge, const WindowSetup& setup,
                                                   std::function<void()> on_ready) {
  Impl* impl = impl_.get();
  impl->bridge = &bridge;
  // Set before the page is loaded, since the policy handler compares that very first navigation
  // with it.
  impl->origin = bridge.origin();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl->window = window;
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), setup.width, setup.height);
  GdkGeometry hints{};
  hints.min_width = setup.min_width;
  hints.min_height = setup.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  GtkWidget* view = webkit_web_view_new();
  if (view == nullptr) return std::unexpected(std::string("the web view could not be created"));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), impl);
  g_signal_connect(window, "delete-event", G_CALLBACK(Impl::on_delete), impl);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), bridge.url().c_str());
  // Calls queued earlier are served once gtk_main starts; callers treat NotStarted and Running
  // alike.
  impl->running = GtkLoopState::Running;
  if (on_ready)
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        &on_ready, nullptr);
  // Blocks until the window is destroyed, which keeps the `on_ready` parameter alive for the idle
  // callback that holds its address.
  gtk_main();
  // Releases callers still waiting in `on_main_thread`, at their next 200 ms check.
  impl->running = GtkLoopState::Ended;
  impl->window = nullptr;
  return {};
}

}  // namespace kx
