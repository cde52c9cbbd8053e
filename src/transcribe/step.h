// What a session's reply rules tell the loop that reads the connection: go on, or end this phase.
#pragma once

namespace velloquent::transcribe {

enum class Step { Continue, EndPhase };

}  // namespace velloquent::transcribe
