/*
 * Shows GTK choosers, asks a file manager over the session bus to reveal a file, sends desktop
 * notifications and launches default handlers. The choosers and the reveal request normally return
 * before there is an answer: the caller's callback moves into a heap-allocated request, travels as
 * the user data of a GTK signal or D-Bus call, and is freed by the handler that answers. Opening a
 * path is synchronous and reports failure by throwing. The parent window and the application are
 * plain pointers, held without a reference.
 */
#include "app/desktop_gtk.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tolvane::app {

std::string gio_error_text(const GError* error) {
  if (error == nullptr) {
    return "未知错误";
  }
  // GLib error codes are numbered per domain, so a code means something only once the domain is
  // known. An error of another domain that shares a number with G_IO_ERROR_NOT_FOUND skips the
  // switch and gets the general text with its own message.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
      return "找不到这个文件或文件夹（可能已被移动或删除）";
    case G_IO_ERROR_PERMISSION_DENIED:
      return "没有访问它的权限";
    case G_IO_ERROR_NOT_SUPPORTED:
      return "系统里没有能打开这种文件的程序";
    case G_IO_ERROR_NO_SPACE:
      return "磁盘空间不足";
    case G_IO_ERROR_READ_ONLY:
      return "它在只读的磁盘上";
    case G_IO_ERROR_IS_DIRECTORY:
      return "这是一个文件夹，不是文件";
    case G_IO_ERROR_NOT_DIRECTORY:
      return "路径中的一部分不是文件夹";
    case G_IO_ERROR_TIMED_OUT:
      return "系统长时间没有回应";
    default:
      break;
    }
  }
  return std::string("系统出错（详细信息：") + error->message + "）";
}

namespace {

struct ChooserRequest {
  std::function<void(std::string)> done;
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<ChooserRequest*>(data);
  std::string chosen;
  // Cancelling, closing the dialog or a choice without a local filename leaves chosen empty, so
  // the callback receives "" for no choice.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The callback leaves the request before the request is deleted, and runs last, so it can open
  // another chooser with nothing left of this one.
  auto done = std::move(request->done);
  delete request;
  done(std::move(chosen));
}

} // namespace

void GtkDesktop::pick_folder(const std::string& start_dir, std::function<void(std::string)> done) {
  show_chooser("选择保存文件夹", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, start_dir, std::move(done));
}

void GtkDesktop::pick_file(const std::string& start_dir, std::function<void(std::string)> done) {
  show_chooser("选择 cookies.txt", GTK_FILE_CHOOSER_ACTION_OPEN, start_dir, std::move(done));
}

void GtkDesktop::show_chooser(const char* title, GtkFileChooserAction action,
                              const std::string& start_dir, std::function<void(std::string)> done) {
  // Modal over the main window but not a nested loop: the page keeps running behind the dialog
  // and the reply goes out when the user answers.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, parent_, action, "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  }
  std::error_code ec;
  // With an error code, a missing, empty or unreadable start_dir is simply false instead of an
  // exception, and the dialog keeps GTK's own starting folder.
  if (std::filesystem::is_directory(start_dir, ec)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_dir.c_str());
  }
  // The handler owns the request from here. It frees it on the first response and destroys the
  // dialog then, so the pointer is not used twice.
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response),
                   new ChooserRequest{std::move(done)});
  gtk_widget_show(dialog);
}

namespace {

struct ShowRequest {
  std::function<void(bool)> done;
};

void on_show_items_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  // Any reply counts as success, whatever it holds; a timeout or a bus without such a service
  // gives null, and done gets false.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  request->done(reply != nullptr);
}

} // namespace

void GtkDesktop::show_item(const std::string& file, std::function<void(bool)> done) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    // Here done runs before show_item returns, unlike the later answer of the D-Bus path, so
    // callers must cope with both.
    done(false);
    return;
  }
  GFile* gfile = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(gfile);
  g_object_unref(gfile);
  const char* uris[] = {uri, nullptr};
  // A file manager that does not answer soon is treated as none: the folder opens instead.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items_answered, new ShowRequest{std::move(done)});
  // The variant has copied the string array and the pending call keeps its own reference to the
  // connection, so both can be released while the call is in flight.
  g_free(uri);
  g_object_unref(bus);
}

// True means the notification was handed to the application, not that the desktop displayed it.
// With no parent window set, it is sent regardless of focus.
bool GtkDesktop::notify(const std::string& title, const std::string& body) {
  if (application_ == nullptr || (parent_ != nullptr && gtk_window_is_active(parent_))) {
    return false;
  }
  GNotification* notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  g_notification_set_default_action(notification, "app.present");
  // One notification for the latest news: a newer one replaces the older on the desktop.
  g_application_send_notification(application_, "download", notification);
  g_object_unref(notification);
  return true;
}

void GtkDesktop::open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) {
    // The text is built before g_clear_error frees the message it reads.
    const std::string message = "无法打开 " + path + "：" + gio_error_text(error);
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
}

} // namespace tolvane::app
