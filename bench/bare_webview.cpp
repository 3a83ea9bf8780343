// The floor bench_startup measures the application against: a GTK window holding one WebKit web
// view that shows an empty page, and nothing else. Its start-up mark is written the way the
// application writes its own (milliseconds since the Unix epoch into the file named by
// QUENLADE_STARTUP_MARK), once the empty page has finished loading.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "api_desktop/startup.hpp"

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) api_desktop::interactive(*static_cast<api_desktop::StartupMark*>(data));
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  api_desktop::StartupMark mark = api_desktop::StartupMark::from_environment();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The application's window size, so both paint the same area.
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &mark);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title></title>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
