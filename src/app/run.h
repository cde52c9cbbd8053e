// Start-up: the .env file, the data directory and its logs folder, the log facility, then the
// application itself.
#pragma once

namespace velloquent::app {

// Runs the application; returns the process exit status.
int run(int argc, char** argv);

}  // namespace velloquent::app
