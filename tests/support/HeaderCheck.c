/* The public header must compile as C; its layout checks run at compile time. */
#include "pelkor/Pelkor.h"

int pelkor_header_check(void) { return (int)sizeof(Pelkor_CallbackTable); }
