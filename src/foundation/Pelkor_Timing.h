// Every wait is "N steps of a step length" or "until a deadline". The counts are fixed by the
// callers; only the step lengths live here, so tests can shorten them without changing counts.
#pragma once

namespace varen_pelkor {

struct Pelkor_Timing {
  int secondStepMs = 1000;     // the one-second steps of every peer wait
  int shortStepMs = 50;        // dispatcher, readiness and endpoint-refresh retries
  int keepAlivePeriodMs = 60000;

  // The process-wide default; tests set shorter steps before creating their objects.
  static Pelkor_Timing& Default();
};

}  // namespace varen_pelkor
