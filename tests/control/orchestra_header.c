/* The orchestra's C declarations compile as C. */
#include "tarvane/orchestra.h"

typedef int (*CreateOrchestra)(uint16_t* id);
typedef int (*TimeOfOrchestra)(int id, double* seconds);

/* Two of the declarations, as a C program takes them. */
const CreateOrchestra kCreateFromC = c_qorv_tarvane6_orchestra_Create;
const TimeOfOrchestra kTimeFromC = c_qorv_tarvane6_orchestra_GetCurrentTime;
