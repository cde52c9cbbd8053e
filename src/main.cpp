// Process entry: everything happens in app::run.
#include "app/run.h"

int main(int argc, char** argv) { return velloquent::app::run(argc, argv); }
