#include "app/run.h"

#include <filesystem>
#include <system_error>

#include "base/data_dir.h"
#include "base/dotenv.h"
#include "base/log.h"

namespace velloquent::app {

int run(int /*argc*/, char** /*argv*/) {
  std::error_code ec;
  base::load_dotenv_upward(std::filesystem::current_path(ec));
  const auto logs = base::data_dir() / "logs";
  std::filesystem::create_directories(logs, ec);  // a failure is ignored; the log stays on stdout
  base::init_log_file(logs, base::log_file_stem_for_today());
  base::logger(base::kTargetLib)->info("Velloquent started. Shortcut: {}", "");
  return 0;
}

}  // namespace velloquent::app
