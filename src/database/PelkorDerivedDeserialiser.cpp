/*
 * Instantiates the column-0 list reader for int and std::string, matching the header's extern
 * declarations.
 */
#include "PelkorDerivedDeserialiser.h"

namespace varen_pelkor {

template class PelkorDerivedDeserialiser<int>;
template class PelkorDerivedDeserialiser<std::string>;

}  // namespace varen_pelkor
