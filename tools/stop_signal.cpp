// What the platforms share about stop signals.
#include "stop_signal.h"

namespace mjpeg_encode {

int StopExitStatus(int signal) { return 128 + signal; }

std::string StopSignalName(int signal) {
  switch (signal) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 15:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace mjpeg_encode
