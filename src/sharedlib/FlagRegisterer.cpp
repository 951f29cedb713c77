// Part of libpelkor.so only (not of pelkor_core): the flag registration of the library's
// private copy of glog.
//
// libpelkor.so carries its own glog, linked from Debian's static archive and hidden, so that a
// host using glog itself keeps its logging to itself (its set-up, flags, files and standard
// error) and may set glog up before or after it connects. That archive registers every flag it
// defines with gflags. Registered in the host's shared gflags registry, the private copy's
// flags would clash with the host's glog, which defines the same names: gflags ends the process
// at load. Here the registration does nothing, so the private glog's flags are plain variables
// that the library sets (Pelkor_Logger::Init) and nobody else sees. Debian's gflags archive is
// not position-independent and cannot be linked into a shared library instead.
//
// Signatures as gflags declares them; glog's archive references these four instantiations.
#include <string>

namespace google {

class FlagRegisterer {
 public:
  template <typename FlagType>
  FlagRegisterer(const char* name, const char* help, const char* filename,
                 FlagType* currentStorage, FlagType* defaultStorage);
};

template <typename FlagType>
FlagRegisterer::FlagRegisterer(const char*, const char*, const char*, FlagType*, FlagType*) {}

template FlagRegisterer::FlagRegisterer(const char*, const char*, const char*, bool*, bool*);
template FlagRegisterer::FlagRegisterer(const char*, const char*, const char*, int*, int*);
template FlagRegisterer::FlagRegisterer(const char*, const char*, const char*, unsigned int*,
                                        unsigned int*);
template FlagRegisterer::FlagRegisterer(const char*, const char*, const char*, std::string*,
                                        std::string*);

}  // namespace google
