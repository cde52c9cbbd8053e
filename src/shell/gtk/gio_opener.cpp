// The URL opener plug-in on GIO: the default handler of the scheme, launched without a shell.
#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/opener_policy.h"

namespace velloquent::shell::gtk {

namespace {

class GioOpener final : public Opener {
 public:
  explicit GioOpener(App& app) : app_(app) {}
  Outcome open_url(const std::string& url) override {
    if (!opener_allows(url)) {
      base::logger(base::kTargetLib)->warn("Opener refused an address that is not http, https or about: {}", url);
      return std::unexpected(fmt::format("Not allowed to open {}", url));
    }
    return run_on_main(app_, [&]() -> Outcome {
      GError* error = nullptr;
      // The default handler of the scheme is launched directly; no shell sees the address.
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected(fmt::format("Failed to open {}: {}", url, message));
      }
      return {};
    });
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<Opener> make_gtk_opener(App& app) { return std::make_unique<GioOpener>(app); }

}  // namespace velloquent::shell::gtk
