/* A robot program built against an installed Tarvane, linked with its
   simulation build: creates one simulated Drakmor, gives it a 12 V supply and
   waits for the supply voltage its status frames report. It prints the value
   and exits 0 once the reading is within 0.5 V of the supply, 1 otherwise.
   The device keeps its flash files in the current directory. */
#include <stdio.h>

#include "tarvane/diagnostics.h"
#include "tarvane/platform.h"
#include "tarvane/signals.h"
#include "tarvane/tarvane.h"

enum { kDrakmorType = 5, kDrakmorId = 3, kSupplyVoltageSpn = 2037 };

int main(void) {
  c_Tarvane_Diagnostics_SetSecondsToStart(-1); /* no diagnostics server */
  uint32_t hash = 0;
  int status = c_qorv_tarvane6_encode_device(kDrakmorId, "drakmor", "", &hash);
  if (status == 0) status = c_qorv_tarvane6_platform_sim_create(kDrakmorType, kDrakmorId);
  if (status == 0) status = c_qorv_tarvane6_platform_sim_set_physics_input(kDrakmorType, kDrakmorId, "SupplyVoltage", 12.0);
  if (status != 0) {
    fprintf(stderr, "Drakmor %d: status %d\n", kDrakmorId, status);
    return 1;
  }
  const SignalRequest request = {hash, kSupplyVoltageSpn};
  SignalResult result = {0};
  /* Each read waits up to 1 s for a new frame; a busy machine gets 60 of them. */
  for (int attempt = 0; attempt < 60; ++attempt) {
    status = c_qorv_tarvane6_get_signal(1, &request, &result, "", true, 1.0);
    if (status >= 0 && result.value > 11.5 && result.value < 12.5) break;
  }
  printf("SupplyVoltage %.2f %s (status %d)\n", result.value, result.units ? result.units : "", status);
  c_qorv_tarvane6_platform_sim_destroy_all();
  return status >= 0 && result.value > 11.5 && result.value < 12.5 ? 0 : 1;
}
