// The module as a host sees it: loaded by path, created by its exported
// factories and called only through raw vtable slots, so that a change of
// slot order in the module breaks these tests even though the host's own
// declarations would still compile.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/host_interfaces.h"
#include "framework/host_records.h"

namespace {

// Calls slot `slot` of the object's first vtable, passing the object as `this`.
template <typename R, typename... A>
R CallSlot(void* object, size_t slot, A... args) {
  using Fn = R (*)(void*, A...);
  void** vtable = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(vtable[slot])(object, args...);
}

// IDlpModule slots.
enum : size_t {
  kModuleInit = 0,
  kRelease = 1,
  kOnPolicyData = 2,
  kAddCapability = 3,
  kResetCapabilities = 4,
  kGetCapabilities = 5,
  kGetNetFilterHandler = 6,
  kGetIoFilterHandler = 7,
  kUninit = 8,
  kOnModulePolicy = 9,
  kOnHttpRecevice = 10,
  kOnNetPayload = 11,
  kOnNetNotice = 12,
  kOnNetRecord = 13,
};

class ModuleLibrary {
 public:
  // Never unmapped, as in a host: the module's per-process caches stay
  // reachable, so the leak checker does not count them.
  ModuleLibrary() : handle_(dlopen(VORN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  ~ModuleLibrary() {
    if (handle_) dlclose(handle_);
  }
  void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

 private:
  void* handle_;
};

const ModuleLibrary& Library() {
  static const ModuleLibrary library;
  return library;
}

void* CreateModule() {
  auto create = reinterpret_cast<void* (*)()>(Library().Symbol("CreateDlpModule"));
  return create ? create() : nullptr;
}

class ModuleBoundaryTest : public testing::Test {
 protected:
  void SetUp() override {
    module_ = CreateModule();
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) CallSlot<void>(module_, kRelease);
  }
  void* module_ = nullptr;
};

// Only the factories and the JSON classes are visible in the library.
TEST(ModuleExports, FactoriesAreExportedAndInternalsAreNot) {
  EXPECT_NE(Library().Symbol("CreateDlpModule"), nullptr);
  EXPECT_NE(Library().Symbol("CreateDlpModuleService"), nullptr);
  EXPECT_EQ(Library().Symbol("DecideUpload"), nullptr);
  EXPECT_EQ(
      Library().Symbol(
          "_Z12DecideUploadR13CWebUploadBizPK14NetFilterEventRK15WebUploadPolicyRKSt6vectorI12UploadedFileSaIS8_EEPm"),
      nullptr);
}

// The capability mask through slots 3, 4 and 5: 0 at creation, 1 after a
// reset, sign-widened values ORed in.
TEST_F(ModuleBoundaryTest, CapabilitySlots) {
  EXPECT_EQ(CallSlot<uint64_t>(module_, kGetCapabilities), 0u);
  CallSlot<void>(module_, kResetCapabilities);
  EXPECT_EQ(CallSlot<uint64_t>(module_, kGetCapabilities), 1u);
  const int32_t negative = -16;
  CallSlot<void>(module_, kAddCapability, &negative);
  EXPECT_EQ(CallSlot<uint64_t>(module_, kGetCapabilities), 0xFFFFFFFFFFFFFFF1ull);
}

// Empty policy data is refused before initialisation; a delivery reads the
// policy (none is offered here, so uploads stay uncontrolled: mask 1) and
// reports false, as does OnModulePolicy itself.
TEST_F(ModuleBoundaryTest, PolicySlots) {
  const uint8_t text[] = "{}";
  EXPECT_FALSE(CallSlot<bool>(module_, kOnPolicyData, uint32_t{1}, text, uint32_t{0}));
  EXPECT_EQ(CallSlot<uint64_t>(module_, kGetCapabilities), 0u);
  EXPECT_FALSE(CallSlot<bool>(module_, kOnPolicyData, uint32_t{1}, text, uint32_t{2}));
  EXPECT_EQ(CallSlot<uint64_t>(module_, kGetCapabilities), 1u);
  const std::string policy = "{}";
  EXPECT_FALSE(CallSlot<bool>(module_, kOnModulePolicy, uint32_t{1}, &policy));
  EXPECT_TRUE(CallSlot<bool>(module_, kModuleInit));
  EXPECT_TRUE(CallSlot<bool>(module_, kModuleInit));
}

// The handlers of slots 6 and 7 answer at their own slots; the do-nothing
// operations 11 to 13 and a request without data answer 0.
TEST_F(ModuleBoundaryTest, HandlerAndEventSlots) {
  void* net = CallSlot<void*>(module_, kGetNetFilterHandler);
  void* io = CallSlot<void*>(module_, kGetIoFilterHandler);
  ASSERT_NE(net, nullptr);
  ASSERT_NE(io, nullptr);
  EXPECT_NE(net, io);
  EXPECT_TRUE(CallSlot<bool>(net, 0, static_cast<void*>(nullptr)));  // PreFilter
  std::vector<uint8_t> event(host_record::kNetFilterEventSize, 0);
  host_record::WriteAt<uint32_t>(event.data(), host_record::kEventTypeOffset, 9);
  EXPECT_EQ(CallSlot<int32_t>(net, 1, static_cast<const void*>(event.data())), 0);  // Filter
  CallSlot<void>(net, 2, static_cast<void*>(nullptr));                              // PostFilter
  EXPECT_EQ(CallSlot<int32_t>(io, 0, static_cast<void*>(nullptr)), 0);

  const NetEventStrings strings;
  EXPECT_EQ(CallSlot<int32_t>(module_, kOnHttpRecevice, static_cast<const void*>(event.data()),
                              static_cast<const void*>(nullptr)),
            0);
  EXPECT_EQ(CallSlot<int32_t>(module_, kOnNetPayload, static_cast<const void*>(event.data()),
                              static_cast<const void*>(nullptr)),
            0);
  EXPECT_EQ(CallSlot<int32_t>(module_, kOnNetNotice, static_cast<const void*>(event.data()),
                              static_cast<const void*>(nullptr)),
            0);
  EXPECT_EQ(CallSlot<int32_t>(module_, kOnNetRecord, static_cast<const void*>(event.data()), &strings), 0);
  CallSlot<void>(module_, kUninit);
  CallSlot<void>(module_, kUninit);
}

// A registrar whose first slot receives the module's timer handler.
struct Registrar final : DLPSUBMODULE::ITimerRegistrar {
  int32_t Register(DLPSUBMODULE::ITimerOutHandler* handler) override {
    received = handler;
    ++calls;
    return 7;
  }
  void* received = nullptr;
  int calls = 0;
};

// CreateDlpModuleService hands the timer handler to the registrar once; the
// handler answers 0 at its slot 0; a null registrar still gives a module.
TEST(ModuleServiceFactory, RegistersTheTimerHandlerOnce) {
  using CreateService = void* (*)(void*);
  auto create = reinterpret_cast<CreateService>(Library().Symbol("CreateDlpModuleService"));
  ASSERT_NE(create, nullptr);

  Registrar registrar;
  void* module = create(&registrar);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(registrar.calls, 1);
  ASSERT_NE(registrar.received, nullptr);
  EXPECT_EQ(CallSlot<int32_t>(registrar.received, 0, static_cast<void*>(nullptr)), 0);
  CallSlot<void>(module, kRelease);

  void* withoutRegistrar = create(nullptr);
  ASSERT_NE(withoutRegistrar, nullptr);
  EXPECT_EQ(CallSlot<uint64_t>(withoutRegistrar, kGetCapabilities), 0u);
  CallSlot<void>(withoutRegistrar, kRelease);
}

}  // namespace
