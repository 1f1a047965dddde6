#include "tests/outcome/outcome_doubles.h"

namespace outcome_double {

State& Doubles() {
  static State* state = new State;
  return *state;
}

}  // namespace outcome_double
