// zarvik: can this machine encode H.264 through Media Foundation on a
// Direct3D 11 GPU, and how long does one encode call take?
#include <cstdlib>
#include <iostream>

#include "zarvik/console_output.hpp"

int main() {
  // The console's code page is back by the time the outcome is here.
  zarvik::ProbeOutcome outcome = zarvik::run_probe_on_utf8_console(std::cout, std::cerr);
  // An early failure ends the process without tearing the encoder down:
  // exit() leaves main's own objects alone.
  if (outcome.left_alive) std::exit(outcome.status);
  return outcome.status;
}
