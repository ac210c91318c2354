/* The bare engine for comparison with the shell: one GTK window with one WebKitGTK web view that
 * loads an address and, at its first load-finished event, prints the start-up figures and ends.
 * Usage: bare_webkit <address> [<certificate.pem> <host,host> <proxy address>] — the optional part
 * reaches the local stand-in service the same way the shell's end-to-end build does. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "figures.h"

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  qv_print_figures("bare");
  gtk_main_quit();
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    fprintf(stderr, "usage: %s <address> [<certificate.pem> <host,host> <proxy>]\n", argv[0]);
    return 1;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (argc == 5) {
    GError* error = NULL;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
    if (!certificate) {
      fprintf(stderr, "%s\n", error->message);
      return 1;
    }
    gchar** hosts = g_strsplit(argv[3], ",", -1);
    for (gchar** host = hosts; *host; ++host) webkit_web_context_allow_tls_certificate_for_host(context, certificate, *host);
    g_strfreev(hosts);
    g_object_unref(certificate);
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(argv[4], NULL);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
