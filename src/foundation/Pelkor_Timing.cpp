#include "Pelkor_Timing.h"

namespace varen_pelkor {

Pelkor_Timing& Pelkor_Timing::Default() {
  static Pelkor_Timing timing;
  return timing;
}

}  // namespace varen_pelkor
