// The public header must compile as C++ from C++98 on; its layout checks run at compile time.
#include "pelkor/Pelkor.h"

int pelkor_header_check_cxx() { return static_cast<int>(sizeof(Pelkor_CallbackTable)); }
