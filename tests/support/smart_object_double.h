#pragma once
// The object protocol for framework doubles: framework/smart_object.h, with
// the framework double counting the objects alive. Derive as
//   class MyService final : public SmartObjectDouble<IMyService> { ... };
// and construct with the identifier the factory was asked for.

#include "framework/guid.h"
#include "framework/smart_object.h"
#include "tests/support/framework_double.h"

template <typename Interface>
class SmartObjectDouble : public SmartObject<Interface> {
 public:
  explicit SmartObjectDouble(const GUID& iid) : SmartObject<Interface>(iid) { ++FrameworkDouble()->liveObjects; }

 protected:
  ~SmartObjectDouble() override { --FrameworkDouble()->liveObjects; }
};
