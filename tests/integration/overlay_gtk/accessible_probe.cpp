// An assistive technology's view of one application, as a screen reader walks it over the
// accessibility bus: every web document found below the application, each with whether its chain of
// parents leads back up to that application. Prints one line a document, "<1 or 0>\t<name>", once a
// document whose name holds the wanted text is found, or after the deadline.
//   accessible_probe <pid> <name part> <deadline in seconds>
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxDepth = 24;
constexpr int kMaxNodes = 4000;
constexpr auto kRetry = std::chrono::milliseconds(200);

struct Document {
  std::string name;
  bool reaches_app = false;
};

std::string name_of(AtspiAccessible* a) {
  gchar* n = atspi_accessible_get_name(a, nullptr);
  std::string out = n ? n : "";
  g_free(n);
  return out;
}

bool is_app(AtspiAccessible* a, int pid) {
  return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_APPLICATION &&
         static_cast<int>(atspi_accessible_get_process_id(a, nullptr)) == pid;
}

bool reaches(AtspiAccessible* node, int pid) {
  g_object_ref(node);
  for (int step = 0; step < kMaxDepth * 2 && node; ++step) {
    if (is_app(node, pid)) {
      g_object_unref(node);
      return true;
    }
    AtspiAccessible* parent = atspi_accessible_get_parent(node, nullptr);
    g_object_unref(node);
    node = parent;
  }
  if (node) g_object_unref(node);
  return false;
}

void walk(AtspiAccessible* node, int depth, int pid, int& visited, std::vector<Document>& out) {
  if (depth > kMaxDepth || ++visited > kMaxNodes) return;
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_DOCUMENT_WEB) {
    out.push_back({name_of(node), reaches(node, pid)});
    return;
  }
  const gint n = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    walk(child, depth + 1, pid, visited, out);
    g_object_unref(child);
  }
}

std::vector<Document> documents_of(int pid) {
  std::vector<Document> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return out;
  const gint n = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      int visited = 0;
      walk(app, 0, pid, visited, out);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: accessible_probe <pid> <name part> <deadline in seconds>\n");
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const std::string wanted = argv[2];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  if (atspi_init() < 0) {
    std::fprintf(stderr, "accessible_probe: no accessibility bus\n");
    return 1;
  }
  std::vector<Document> docs;
  for (;;) {
    docs = documents_of(pid);
    bool found = false;
    for (const auto& d : docs) found = found || d.name.find(wanted) != std::string::npos;
    if (found || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetry);
  }
  for (const auto& d : docs) std::printf("%d\t%s\n", d.reaches_app ? 1 : 0, d.name.c_str());
  return 0;
}
