// One framework library or service module of the doubles: the shared object
// only gives the library its name (soname) and its factory; the objects are
// those of the control library. Built once per library with
// FRAMEWORK_DOUBLE_LIBRARY naming it.

#include "tests/support/framework_double.h"

extern "C" FRAMEWORK_DOUBLE_API int32_t CreateTelvarObject(const GUID* iid, void** out) {
  return FrameworkDoubleCreate(FRAMEWORK_DOUBLE_LIBRARY, iid, out);
}
