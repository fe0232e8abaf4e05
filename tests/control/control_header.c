/* The control requests' C declarations compile as C. */
#include "tarvane/control.h"

typedef int (*ControlRequestWithFlag)(const char* network, int deviceHash, double updateFreqHz, bool UseTimesync);
typedef int (*EmptyRequest)(const char* network, int deviceHash, double updateFreqHz);

/* Two of the declarations, as a C program takes them. */
const ControlRequestWithFlag kNeutralOutFromC = c_qorv_tarvane6_RequestControlNeutralOut;
const EmptyRequest kEmptyFromC = c_qorv_tarvane6_RequestControlEmpty;
