// Reads column 0 of every row into a list of numbers or texts.
#pragma once

#include <string>
#include <vector>

#include "PelkorDeserialiser.h"

namespace varen_pelkor {

template <typename T>
class PelkorDerivedDeserialiser : public PelkorDeserialiser {
 public:
  // The list holds only this reader's rows, so it is emptied here.
  explicit PelkorDerivedDeserialiser(std::vector<T>* target) : m_target(target) {
    if (m_target != nullptr) {
      m_target->clear();
    }
  }

  bool Deserialise(sqlite3_stmt** handle) override {
    if (m_target != nullptr) {
      T value{};
      ReadColumn(handle, 0, value);
      m_target->push_back(value);
    }
    return true;
  }

 private:
  std::vector<T>* m_target;
};

extern template class PelkorDerivedDeserialiser<int>;
extern template class PelkorDerivedDeserialiser<std::string>;

}  // namespace varen_pelkor
