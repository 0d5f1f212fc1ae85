// The host platform refuses misuse loudly and gives the UEFI semantics the
// modules rely on: pool tracking, protocol opening rules, all-or-nothing
// installs, notifications, variables, the bus log and fault injection.
#include "host/testing/platform_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include <functional>

#include "firmware/driver_binding.h"

namespace host {
namespace {

using ::testing::ElementsAre;

// The two GUIDs differ only in their last byte, which is 9 in GUID_B's printed form further down.
constexpr EFI_GUID GUID_A = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID GUID_B = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

class HostPlatform : public PlatformTest {
 protected:
  EFI_BOOT_SERVICES* Bs() { return platform.BootServices(); }
  // Only the addresses of these two ints matter: they serve as protocol interfaces that tests
  // compare pointers against.
  int InterfaceA = 0, InterfaceB = 0;
};

TEST_F(HostPlatform, PoolReportsLeakDoubleFreeAndForeignFree) {
  VOID* Block = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 24, &Block), EFI_SUCCESS);
  // Leaks lists the blocks still allocated.
  EXPECT_THAT(platform.pool.Leaks(), ElementsAre(Block));

  EXPECT_EQ(Bs()->FreePool(Block), EFI_SUCCESS);
  // Freeing the same block twice is refused and recorded as a double free.
  EXPECT_EQ(Bs()->FreePool(Block), EFI_INVALID_PARAMETER);
  int NotPool = 0;
  // A pointer the pool never returned is refused and recorded too.
  EXPECT_EQ(Bs()->FreePool(&NotPool), EFI_INVALID_PARAMETER);

  ASSERT_EQ(platform.Misuses().size(), 2u);
  EXPECT_THAT(platform.Misuses()[0], ::testing::HasSubstr("double free"));
  EXPECT_THAT(platform.Misuses()[1], ::testing::HasSubstr("never gave out"));
  platform.Misuses().clear();
  // Once freed, the block no longer counts as a leak.
  EXPECT_TRUE(platform.pool.Leaks().empty());
}

TEST_F(HostPlatform, KeptBlockIsNotALeak) {
  VOID* Block = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  // Keep takes a block out of Leaks even though it was never freed.
  platform.pool.Keep(Block);
  EXPECT_TRUE(platform.pool.Leaks().empty());
}

TEST_F(HostPlatform, SecondByDriverOpenIsRefused) {
  EFI_HANDLE Controller = nullptr, DriverA = platform.NewImageHandle(), DriverB = platform.NewImageHandle();
  ASSERT_EQ(platform.Install(&Controller, GUID_A, &InterfaceA), EFI_SUCCESS);
  VOID* Interface = nullptr;
  ASSERT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, &Interface, DriverA, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, &InterfaceA);

  // Another agent may not take an interface already held BY_DRIVER.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, &Interface, DriverB, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  // The same agent opening it again is told it already started instead of being refused.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, &Interface, DriverA, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  // Non-exclusive openings still work, and a test opening records nothing.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, &Interface, DriverB, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // A test open may pass a null Interface.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, nullptr, DriverB, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  // The two recorded openings are DriverA's BY_DRIVER and DriverB's GET_PROTOCOL.
  EXPECT_EQ(platform.Opens(Controller, GUID_A).size(), 2u);

  // The interface cannot be uninstalled while a driver holds it.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Controller, &GUID_A, &InterfaceA), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs()->CloseProtocol(Controller, &GUID_A, DriverA, Controller), EFI_SUCCESS);
  // The first close removed the open record, so there is nothing left to close.
  EXPECT_EQ(Bs()->CloseProtocol(Controller, &GUID_A, DriverA, Controller), EFI_NOT_FOUND);
  // With the exclusive holder gone, DriverB can open BY_DRIVER.
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, &Interface, DriverB, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
}

TEST_F(HostPlatform, OpenProtocolChecksItsArguments) {
  EFI_HANDLE Controller = nullptr, Driver = platform.NewImageHandle();
  ASSERT_EQ(platform.Install(&Controller, GUID_A, &InterfaceA), EFI_SUCCESS);
  // Interface is set beforehand so the next check shows that a failed open clears it to null.
  VOID* Interface = &InterfaceB;
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_B, &Interface, Driver, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, nullptr, Driver, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->OpenProtocol(Controller, &GUID_A, &Interface, nullptr, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_INVALID_PARAMETER);
  // &InterfaceA is not a handle, so even a non-exclusive open is refused.
  EXPECT_EQ(Bs()->OpenProtocol(&InterfaceA, &GUID_A, &Interface, Driver, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
}

TEST_F(HostPlatform, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &GUID_A, &InterfaceA, nullptr), EFI_SUCCESS);
  // The handle count is recorded here so the failed install can be shown to create no handle.
  const size_t Handles = platform.HandleCount();

  // kGuidA is already there: kGuidB must not stay installed either.
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &GUID_B, &InterfaceB, &GUID_A, &InterfaceA, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Find(Handle, GUID_B), nullptr);
  EXPECT_EQ(platform.HandleCount(), Handles);

  // Uninstalling a pair that is not there removes nothing.
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &GUID_A, &InterfaceA, &GUID_B, &InterfaceB, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Find(Handle, GUID_A), &InterfaceA);
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &GUID_A, &InterfaceA, nullptr), EFI_SUCCESS);
  // Removing the last protocol on a handle removes the handle itself.
  EXPECT_FALSE(platform.IsHandle(Handle));
}

TEST_F(HostPlatform, LocateServices) {
  EFI_HANDLE First = nullptr, Second = nullptr;
  VOID* Interface = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(&GUID_A, nullptr, &Interface), EFI_NOT_FOUND);
  ASSERT_EQ(platform.Install(&First, GUID_A, &InterfaceA), EFI_SUCCESS);
  ASSERT_EQ(platform.Install(&Second, GUID_A, &InterfaceB), EFI_SUCCESS);
  // With two handles carrying GUID_A, the interface from the first installed handle is returned.
  EXPECT_EQ(Bs()->LocateProtocol(&GUID_A, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &InterfaceA);

  UINTN Count = 0;
  EFI_HANDLE* Buffer = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &GUID_A, nullptr, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // The buffer lists handles in install order.
  EXPECT_EQ(Buffer[0], First);
  EXPECT_EQ(Buffer[1], Second);
  // The buffer comes from the pool, so until it is freed it shows as a leak.
  EXPECT_EQ(platform.pool.Leaks().size(), 1u) << "the handle buffer is the caller's to free";
  EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &GUID_B, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
}

TEST_F(HostPlatform, LocateDevicePathFindsLongestPrefix) {
  // A node of type 0x01, subtype 0x01 and little-endian length 6 (two data bytes). Child below is
  // a 4-byte node with no data.
  const std::vector<UINT8> Pci = {0x01, 0x01, 6, 0, 0x00, 0x02};
  const std::vector<UINT8> Child = {0x03, 0x0F, 4, 0};
  EFI_HANDLE Root = nullptr, Device = nullptr;
  auto* RootPath = platform.MakeDevicePath({});
  auto* DevicePath = platform.MakeDevicePath({Pci});
  ASSERT_EQ(platform.Install(&Root, EFI_DEVICE_PATH_PROTOCOL_GUID, RootPath), EFI_SUCCESS);
  ASSERT_EQ(platform.Install(&Root, GUID_A, &InterfaceA), EFI_SUCCESS);
  ASSERT_EQ(platform.Install(&Device, EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath), EFI_SUCCESS);
  ASSERT_EQ(platform.Install(&Device, GUID_A, &InterfaceB), EFI_SUCCESS);

  EFI_DEVICE_PATH_PROTOCOL* Path = platform.MakeDevicePath({Pci, Child});
  EFI_DEVICE_PATH_PROTOCOL* Start = Path;
  EFI_HANDLE Found = nullptr;
  // Root and Device both carry GUID_A, but only Device's path matches the first node of Path. So
  // Device is chosen, and Path is moved past the 6-byte node it matched, leaving Child.
  ASSERT_EQ(Bs()->LocateDevicePath(&GUID_A, &Path, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Device);
  EXPECT_EQ(reinterpret_cast<UINT8*>(Path) - reinterpret_cast<UINT8*>(Start), 6);
}

struct NotifyLog {
  std::vector<EFI_EVENT> Events;
  // Context is the NotifyLog passed to CreateEvent. Each call appends the event, so tests see
  // which events fired and in what order.
  static VOID EFIAPI Record(EFI_EVENT Event, VOID* Context) {
    static_cast<NotifyLog*>(Context)->Events.push_back(Event);
  }
};

TEST_F(HostPlatform, EventsNotifyOnSignalGroupsAndProtocolInstalls) {
  NotifyLog Log;
  EFI_EVENT Plain = nullptr, Member1 = nullptr, Member2 = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyLog::Record, &Log, &Plain), EFI_SUCCESS);
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyLog::Record, &Log,
                                &EFI_EVENT_GROUP_READY_TO_BOOT, &Member1),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyLog::Record, &Log,
                                &EFI_EVENT_GROUP_READY_TO_BOOT, &Member2),
            EFI_SUCCESS);

  EXPECT_EQ(Bs()->SignalEvent(Plain), EFI_SUCCESS);
  EXPECT_THAT(Log.Events, ElementsAre(Plain));

  Log.Events.clear();
  EXPECT_EQ(Bs()->SignalEvent(Member1), EFI_SUCCESS);
  // Signalling one member of the group notifies every member, in creation order.
  EXPECT_THAT(Log.Events, ElementsAre(Member1, Member2));

  Log.Events.clear();
  VOID* Registration = nullptr;
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&GUID_A, Plain, &Registration), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(platform.Install(&Handle, GUID_B, &InterfaceB), EFI_SUCCESS);
  // Only an install of the registered GUID signals the event.
  EXPECT_TRUE(Log.Events.empty());
  ASSERT_EQ(platform.Install(&Handle, GUID_A, &InterfaceA), EFI_SUCCESS);
  EXPECT_THAT(Log.Events, ElementsAre(Plain));

  // A closed event is never notified again.
  ASSERT_EQ(Bs()->CloseEvent(Plain), EFI_SUCCESS);
  EFI_HANDLE Other = nullptr;
  ASSERT_EQ(platform.Install(&Other, GUID_A, &InterfaceB), EFI_SUCCESS);
  // The log still holds only the earlier notification.
  EXPECT_THAT(Log.Events, ElementsAre(Plain));
  // The closed handle is no longer a valid event.
  EXPECT_EQ(Bs()->SignalEvent(Plain), EFI_INVALID_PARAMETER);
}

TEST_F(HostPlatform, NotifyIsDeferredWhileAtItsLevel) {
  NotifyLog Log;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyLog::Record, &Log, &Event), EFI_SUCCESS);
  // The event's notify level, TPL_CALLBACK, is below TPL_NOTIFY. Signalling at this level queues
  // the notification, and restoring the lower level runs it.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  Bs()->SignalEvent(Event);
  EXPECT_TRUE(Log.Events.empty());
  Bs()->RestoreTPL(Old);
  EXPECT_THAT(Log.Events, ElementsAre(Event));
}

TEST_F(HostPlatform, GetVariableReportsTheSizeItNeeds) {
  constexpr EFI_GUID Guid = GUID_A;
  platform.SetVariable(u"Setup", Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(20, 7));
  UINT8 Data[32] = {};
  UINTN Size = 10;
  // 10 bytes cannot hold 20: the needed size is written back and Data is left untouched.
  EXPECT_EQ(platform.RuntimeServices()->GetVariable(u"Setup", &Guid, nullptr, &Size, Data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 20u);
  EXPECT_EQ(Data[0], 0);
  Size = sizeof Data;
  UINT32 Attributes = 0;
  EXPECT_EQ(platform.RuntimeServices()->GetVariable(u"Setup", &Guid, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Size, 20u);
  EXPECT_EQ(Data[19], 7);
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // An unknown name is not found, even with a buffer large enough.
  EXPECT_EQ(platform.RuntimeServices()->GetVariable(u"Other", &Guid, nullptr, &Size, Data), EFI_NOT_FOUND);
}

TEST_F(HostPlatform, FaultInjectionFailsTheChosenCall) {
  // Only the 2nd AllocatePool call fails; the 3rd succeeds again, so the rule fires once.
  platform.faults.Fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  VOID* A = nullptr;
  VOID* B = nullptr;
  VOID* C = nullptr;
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 4, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 4, &B), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 4, &C), EFI_SUCCESS);
  Bs()->FreePool(A);
  // B's allocation failed, so only A and C are freed.
  Bs()->FreePool(C);

  EFI_HANDLE Handle = nullptr;
  platform.Install(&Handle, GUID_A, &InterfaceA);
  platform.Install(&Handle, GUID_B, &InterfaceB);
  // With a count of 0, every LocateProtocol naming GUID_B fails, as the two calls below show;
  // calls for GUID_A pass.
  platform.faults.FailGuid("LocateProtocol", GUID_B, 0, EFI_DEVICE_ERROR);
  VOID* Interface = nullptr;
  EXPECT_EQ(Bs()->LocateProtocol(&GUID_A, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(&GUID_B, nullptr, &Interface), EFI_DEVICE_ERROR);
  EXPECT_EQ(Bs()->LocateProtocol(&GUID_B, nullptr, &Interface), EFI_DEVICE_ERROR);
}

// A rule that no call matches injects nothing; the fixture fails the test
// that set it, naming the service (and the GUID), unless the rule may stay
// unasked. A rule whose service was called is asked, whether or not its Nth
// call came.
TEST_F(HostPlatform, FaultRuleNoCallMatchesFailsTheTest) {
  struct RuleCase {
    const char* Name;
    std::function<void(Faults&)> Set;
    const char* Reported;  // nullptr: the rule was asked or may stay unasked
  };
  // Each iteration makes one AllocatePool and one LocateProtocol(GUID_A) call. The misspelt
  // service and GUID_B are never matched. The 5th-call and 2nd-call rules are asked but never
  // reached, so both calls still succeed.
  const RuleCase Cases[] = {
      {"misspelt service", [](Faults& F) { F.Fail("AllocatPool", 1, EFI_OUT_OF_RESOURCES); }, "AllocatPool"},
      {"GUID never named", [](Faults& F) { F.FailGuid("LocateProtocol", GUID_B, 1, EFI_NOT_FOUND); },
       "LocateProtocol naming 11111111-2222-3333-0102-030405060709"},
      {"asked, Nth call never came", [](Faults& F) { F.Fail("AllocatePool", 5, EFI_OUT_OF_RESOURCES); }, nullptr},
      {"GUID named", [](Faults& F) { F.FailGuid("LocateProtocol", GUID_A, 2, EFI_NOT_FOUND); }, nullptr},
      {"may stay unasked", [](Faults& F) { F.Fail("AllocatPool", 1, EFI_OUT_OF_RESOURCES, Faults::KMayStayUnasked); },
       nullptr},
  };
  // A handle with GUID_A lets each iteration's LocateProtocol succeed.
  EFI_HANDLE Handle = nullptr;
  platform.Install(&Handle, GUID_A, &InterfaceA);
  for (const RuleCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.Set(platform.faults);
    VOID* Block = nullptr;
    ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 4, &Block), EFI_SUCCESS);
    Bs()->FreePool(Block);
    VOID* Interface = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&GUID_A, nullptr, &Interface), EFI_SUCCESS);

    if (Case.Reported != nullptr) {
      EXPECT_THAT(platform.faults.Unasked(), ElementsAre(Case.Reported));
      // TearDown runs here to capture the failure it reports for the unasked rule, with the
      // service name and GUID as shown.
      EXPECT_NONFATAL_FAILURE(TearDown(), Case.Reported);
    } else {
      EXPECT_THAT(platform.faults.Unasked(), ::testing::IsEmpty());
    }
    // Clearing the rules gives the next case a fresh start and keeps the real TearDown from
    // reporting them again.
    platform.faults.Clear();
  }
}

TEST_F(HostPlatform, UnimplementedServiceIsReportedByName) {
  UINT64 Count = 0;
  // An unimplemented service answers EFI_UNSUPPORTED and records a misuse naming itself.
  EXPECT_EQ(Bs()->GetNextMonotonicCount(&Count), EFI_UNSUPPORTED);
  ASSERT_EQ(platform.Misuses().size(), 1u);
  EXPECT_THAT(platform.Misuses()[0], ::testing::HasSubstr("GetNextMonotonicCount"));
  platform.Misuses().clear();
}

class Latch : public BusDevice {
 public:
  // The low address bit is added to the stored value, so the two claimed ports give different
  // answers; a write stores the value whatever the address or width.
  UINT32 Read(AccessKind, UINT64 Address, unsigned) override { return Value + static_cast<UINT32>(Address & 1); }
  void Write(AccessKind, UINT64, unsigned, UINT32 V) override { Value = V; }
  UINT32 Value = 0x40;
};

TEST_F(HostPlatform, BusLogsEveryAccessAndUnclaimedReadsAllOnes) {
  Latch Device;
  // Ports 0x80 and 0x81.
  platform.bus.ClaimIo(0x80, 2, &Device);
  IoWrite8(0x80, 0x12);
  // 0x12 written at 0x80, plus 1 for the odd address 0x81, gives 0x13.
  EXPECT_EQ(IoRead8(0x81), 0x13);
  EXPECT_EQ(IoRead16(0x90), 0xFFFF);
  EXPECT_TRUE(platform.Misuses().empty()) << "an unclaimed port is only logged";
  EXPECT_EQ(MmioRead32(0xFED00000), 0xFFFFFFFFu);
  EXPECT_THAT(platform.bus.Log(), ElementsAre(Access{AccessKind::IoWrite, 0x80, 1, 0x12, true},
                                              Access{AccessKind::IoRead, 0x81, 1, 0x13, true},
                                              Access{AccessKind::IoRead, 0x90, 2, 0xFFFF, false},
                                              Access{AccessKind::MmioRead, 0xFED00000, 4, 0xFFFFFFFF, false}));
  // The two unclaimed accesses are the port read at 0x90 and the MMIO read.
  EXPECT_EQ(platform.bus.Unclaimed().size(), 2u);
  // Of the two, only the MMIO read is a misuse.
  EXPECT_EQ(platform.Misuses().size(), 1u);
  platform.Misuses().clear();
}

// Module code reading or writing memory that no device claims, also just
// outside a device's range, is a misuse naming the address, width and
// direction; the read still gives all ones. Accesses inside the range are not.
TEST_F(HostPlatform, UnclaimedMemoryAccessIsAMisuse) {
  Latch Device;
  // The range is 0xFED00000 to 0xFED0000F; 0xFED00010 and 0xFECFFFFF lie just outside it.
  platform.bus.ClaimMmio(0xFED00000, 0x10, &Device);
  struct MemoryCase {
    std::function<void()> Access;
    const char* Reported;  // nullptr: claimed, no misuse
  };
  // 0xFED0000C is the last dword inside the range, and the Latch gives 0x40 + 0 there because the
  // address is even.
  const MemoryCase Cases[] = {
      {[] { EXPECT_EQ(MmioRead32(0xFED00010), 0xFFFFFFFFu); }, "MMIO read of 4 byte(s) at 0xFED00010"},
      {[] { EXPECT_EQ(MmioRead8(0xFECFFFFF), 0xFF); }, "MMIO read of 1 byte(s) at 0xFECFFFFF"},
      {[] { EXPECT_EQ(MmioRead16(0x100000000), 0xFFFF); }, "MMIO read of 2 byte(s) at 0x100000000"},
      {[] { MmioWrite8(0xFED00010, 0x5A); }, "MMIO write of 1 byte(s) at 0xFED00010"},
      {[] { MmioWrite32(0x0, 0x5A); }, "MMIO write of 4 byte(s) at 0x0"},
      {[] { EXPECT_EQ(MmioRead32(0xFED0000C), 0x40u); }, nullptr},
      {[] { MmioWrite16(0xFED00000, 0x40); }, nullptr},
  };
  for (const MemoryCase& Case : Cases) {
    SCOPED_TRACE(Case.Reported ? Case.Reported : "claimed");
    Case.Access();
    // Each unclaimed access must record exactly one misuse, holding the expected text.
    if (Case.Reported != nullptr)
      EXPECT_THAT(platform.Misuses(), ElementsAre(::testing::HasSubstr(Case.Reported)));
    else
      EXPECT_THAT(platform.Misuses(), ::testing::IsEmpty());
    // Clearing after each case lets the next one start from no misuses.
    platform.Misuses().clear();
  }
}

}  // namespace
}  // namespace host
