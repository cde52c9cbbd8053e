// Two more one-field applications for the delivery tests, each started on the test's X session by its
// own pid: a Tk entry (tk_field.py under the system's Python; Tk's windows name no process, so the
// window is found by its title alone) and a Java Swing text field (SwingField.java run as a single
// source file by the JRE's java, on AWT's X11 toolkit). Both report the field's whole text in a file
// after every change and empty it on SIGUSR1.
#pragma once

#include <memory>
#include <string>

#include "target_app.h"

namespace velloquent::testing {

// title: the window's title (two Tk fields on one session need two).
std::unique_ptr<TargetApp> make_tk_field(const std::string& title = "delivery-tk");
std::unique_ptr<TargetApp> make_swing_field();

}  // namespace velloquent::testing
