// Start-up: the .env file, the data directory and its logs folder, the log facility, the application
// framework with its plug-ins, the context, the setup step, then the event loop.
#pragma once

namespace velloquent::app {

// Runs the application; returns the process exit status.
int run(int argc, char** argv);

}  // namespace velloquent::app
