/* The bare engine for comparison with the shell: one GTK window with one WebKitGTK web view that
 * loads an address and, at its first load-finished event, prints the start-up figures; then it ends
 * at once, or after QV_BENCH_IDLE_SECONDS with the idle figures.
 * Usage: bare_webkit <address> [<certificate.pem> <host,host> <proxy address> [<page script>]] — the
 * optional part reaches the local stand-in service the same way the shell's end-to-end build does;
 * a page script is injected into the top frame at document start as the shell injects its own, and
 * every navigation after the first load is refused, as the shell refuses the script's bridge requests.
 * It draws with the shell's policy: without compositing where the machine has no GPU render node. */
#include <dirent.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "figures.h"

static gboolean loaded = FALSE;

/* Whether /dev/dri holds a render node ("renderD<n>"), as the shell asks before its first web view. */
static gboolean has_render_node(void) {
  DIR* folder = opendir("/dev/dri");
  if (!folder) return FALSE;
  gboolean found = FALSE;
  for (struct dirent* entry; !found && (entry = readdir(folder));) {
    found = strlen(entry->d_name) > 7 && strncmp(entry->d_name, "renderD", 7) == 0;
  }
  closedir(folder);
  return found;
}

static gboolean on_idle_over(gpointer data) {
  (void)data;
  qv_print_idle_figures();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || loaded) return;
  loaded = TRUE;
  qv_print_figures("bare");
  if (qv_idle_seconds() == 0) {
    gtk_main_quit();
  } else {
    g_timeout_add_seconds(qv_idle_seconds(), on_idle_over, NULL);
  }
}

static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  (void)view;
  (void)data;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !loaded) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

static WebKitUserContentManager* content_with_script(const char* file) {
  gchar* text = NULL;
  GError* error = NULL;
  if (!g_file_get_contents(file, &text, NULL, &error)) {
    fprintf(stderr, "%s\n", error->message);
    exit(1);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(text);
  return content;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5 && argc != 6) {
    fprintf(stderr, "usage: %s <address> [<certificate.pem> <host,host> <proxy> [<page script>]]\n", argv[0]);
    return 1;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (argc >= 5) {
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
  GtkWidget* view = NULL;
  if (argc == 6) {
    WebKitUserContentManager* content = content_with_script(argv[5]);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), NULL);
  } else {
    view = webkit_web_view_new_with_context(context);
  }
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
