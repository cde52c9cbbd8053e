#include "shell/gtk/accessible_embed.h"

#include <atk/atk.h>
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velloquent::shell::gtk {

namespace {

using EmbedHook = void (*)(AtkSocket*, const gchar*);

EmbedHook bridge_embed = nullptr;
// The bridge also gives the class of each socket it embeds its own state query, which reads the
// state of the embedded tree: the first socket of each class still goes through the bridge for it.
std::vector<GType> classes_seen;

// "unique-name:object-path", split after the name (which starts with a colon itself).
bool split_object_id(const std::string& id, std::string& name, std::string& path) {
  if (id.size() < 2) return false;
  const auto colon = id.find(':', 1);
  if (colon == std::string::npos || colon + 1 >= id.size()) return false;
  name = id.substr(0, colon);
  path = id.substr(colon + 1);
  return true;
}

// Our own object's id on the bridge's connection. The bridge answers it for a plug by registering
// the object under a path, and reads nothing of the object but its GObject identity: a socket gets
// its path the same way the bridge's own embedding registers it.
std::string socket_object_id(AtkSocket* socket) {
  auto* plug_class = static_cast<AtkPlugClass*>(g_type_class_peek(ATK_TYPE_PLUG));
  if (!plug_class || !plug_class->get_object_id) return {};
  gchar* id = plug_class->get_object_id(reinterpret_cast<AtkPlug*>(socket));
  std::string out = id ? id : "";
  g_free(id);
  return out;
}

void embed_releasing(AtkSocket* socket, const gchar* plug_id) {
  const GType type = G_OBJECT_TYPE(socket);
  if (std::find(classes_seen.begin(), classes_seen.end(), type) == classes_seen.end()) {
    classes_seen.push_back(type);
    bridge_embed(socket, plug_id);
    return;
  }
  std::string plug_name;
  std::string plug_path;
  std::string own_name;
  std::string own_path;
  DBusConnection* bus = atspi_get_a11y_bus();
  if (!bus || !plug_id || !split_object_id(plug_id, plug_name, plug_path) ||
      !split_object_id(socket_object_id(socket), own_name, own_path)) {
    bridge_embed(socket, plug_id);
    return;
  }
  DBusMessage* message =
      dbus_message_new_method_call(plug_name.c_str(), plug_path.c_str(), ATSPI_DBUS_INTERFACE_SOCKET, "Embedded");
  if (!message) return;
  const char* path = own_path.c_str();
  if (dbus_message_append_args(message, DBUS_TYPE_STRING, &path, DBUS_TYPE_INVALID)) {
    dbus_connection_send(bus, message, nullptr);
  }
  dbus_message_unref(message);
}

}  // namespace

void mend_accessible_embedding() {
  auto* socket_class = static_cast<AtkSocketClass*>(g_type_class_ref(ATK_TYPE_SOCKET));
  // Only the bridge sets the hook: ATK's own socket does nothing on an embed.
  if (socket_class->embed && socket_class->embed != embed_releasing) {
    bridge_embed = socket_class->embed;
    socket_class->embed = embed_releasing;
  }
  // The class stays referenced: the hook lives in it for the process's life.
}

}  // namespace velloquent::shell::gtk
