// Virtual time and the keyboard model: timers, waits that advance the clock,
// scripted keys on both input protocols, and the stops that end a client's run.
#include "host/platform/virtual_time.h"

#include <string>

#include "host/devices/console_input_model.h"
#include "host/testing/platform_test.h"

namespace host {
namespace {

class ClockAndKeyboard : public PlatformTest {
 protected:
  ClockAndKeyboard() { Clock.Install(); }

  EFI_EVENT Timer(UINT32 Type = EVT_TIMER) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ(B->CreateEvent(Type, TPL_CALLBACK, Type & EVT_NOTIFY_SIGNAL ? Count : nullptr, &Fired, &E), EFI_SUCCESS);
    return E;
  }
  static void EFIAPI Count(EFI_EVENT, VOID* Context) { ++*static_cast<int*>(Context); }

  VirtualClock Clock;
  ConsoleInput Keyboard{Clock};
  EFI_BOOT_SERVICES* B = platform.BootServices();
  int Fired = 0;
};

TEST_F(ClockAndKeyboard, WaitJumpsToTheTimerAndPeriodicTimersRearm) {
  EFI_EVENT Once = Timer();
  EFI_EVENT Periodic = Timer(EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(B->SetTimer(Once, TimerRelative, 30'000'000), EFI_SUCCESS);  // 3 s
  ASSERT_EQ(B->SetTimer(Periodic, TimerPeriodic, 10'000'000), EFI_SUCCESS);
  EXPECT_EQ(B->CheckEvent(Once), EFI_NOT_READY);
  UINTN Index = 9;
  EXPECT_EQ(B->WaitForEvent(1, &Periodic, &Index), EFI_INVALID_PARAMETER);  // a notify-signal event
  ASSERT_EQ(B->WaitForEvent(1, &Once, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Clock.Now(), 30'000'000u);
  EXPECT_EQ(Fired, 3);                            // the periodic notify at 1, 2 and 3 s
  EXPECT_EQ(B->CheckEvent(Once), EFI_NOT_READY);  // the wait cleared it

  ASSERT_EQ(B->SetTimer(Periodic, TimerCancel, 0), EFI_SUCCESS);
  ASSERT_EQ(B->Stall(5'000'000), EFI_SUCCESS);  // 5 s
  EXPECT_EQ(Fired, 3);
  EXPECT_EQ(Clock.Now(), 80'000'000u);
  EXPECT_THROW(B->WaitForEvent(1, &Once, &Index), RunStopped);  // nothing left to end it
  EXPECT_EQ(B->CloseEvent(Once), EFI_SUCCESS);
  EXPECT_EQ(B->CloseEvent(Periodic), EFI_SUCCESS);
}

TEST_F(ClockAndKeyboard, ScriptedKeysComeAtTheirWaitOnBothProtocols) {
  Keyboard.Press(0, SCAN_NULL, u'x');
  Keyboard.Press(1, SCAN_DOWN, 0);
  Keyboard.Type(2, u"ab");
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = Keyboard.Protocol();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InEx = Keyboard.ProtocolEx();

  EFI_INPUT_KEY Key{};
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);  // there from the start
  EXPECT_EQ(Key.UnicodeChar, u'x');
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);

  EFI_EVENT Tick = Timer();
  ASSERT_EQ(B->SetTimer(Tick, TimerRelative, 10'000'000), EFI_SUCCESS);
  EFI_EVENT Events[] = {Tick, InEx->WaitForKeyEx};
  UINTN Index = 9;
  ASSERT_EQ(B->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);  // the key, before the timer is due
  EXPECT_EQ(Clock.Now(), VirtualClock::TICK);  // only the empty read's scan interval went by
  EFI_KEY_DATA Data{};
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.ScanCode, SCAN_DOWN);
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(B->CheckEvent(In->WaitForKey), EFI_NOT_READY);

  // Wait 2: "ab" pressed; a reset drops what was pressed and not read.
  ASSERT_EQ(B->WaitForEvent(1, &In->WaitForKey, &Index), EFI_SUCCESS);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  EXPECT_EQ(In->Reset(In, FALSE), EFI_SUCCESS);
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  EXPECT_EQ(Keyboard.KeyWaits(), 2u);

  // The stop comes before the third wait looks at its events.
  Keyboard.StopAtWait(3);
  EXPECT_THROW(B->WaitForEvent(2, Events, &Index), RunStopped);
  EXPECT_EQ(B->CloseEvent(Tick), EFI_SUCCESS);
}

TEST_F(ClockAndKeyboard, WatchdogThatRunsOutStopsTheRun) {
  EXPECT_EQ(B->SetWatchdogTimer(5, 0, 0, nullptr), EFI_INVALID_PARAMETER);  // a firmware code
  ASSERT_EQ(B->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_NO_THROW(B->Stall(600'000'000));
  ASSERT_EQ(B->SetWatchdogTimer(2, 0x10000, 0, nullptr), EFI_SUCCESS);
  EXPECT_THROW(B->Stall(3'000'000), RunStopped);
}

// A client that polls the keyboard instead of waiting: each empty read is a
// scan interval of virtual time, so its timers fire; keys and the stop come
// by time.
TEST_F(ClockAndKeyboard, PollingReadsMoveTheClockAndTheScriptGoesByTime) {
  EFI_EVENT Periodic = Timer(EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(B->SetTimer(Periodic, TimerPeriodic, 500'000), EFI_SUCCESS);  // 50 ms
  Keyboard.PressAtTime(1'000'000, SCAN_DOWN, 0);                          // at 100 ms
  Keyboard.StopAtTime(2'000'000);                                         // at 200 ms
  EFI_INPUT_KEY Key{};
  int Empty = 0;
  while (Keyboard.Protocol()->ReadKeyStroke(Keyboard.Protocol(), &Key) == EFI_NOT_READY) ++Empty;
  EXPECT_EQ(Key.ScanCode, SCAN_DOWN);
  EXPECT_EQ(Empty, 10);  // ten scans of 10 ms before the key at 100 ms
  EXPECT_EQ(Clock.Now(), 1'000'000u);
  EXPECT_EQ(Fired, 2);
  EXPECT_EQ(Keyboard.EmptyReads(), 10u);
  try {
    for (;;) Keyboard.Protocol()->ReadKeyStroke(Keyboard.Protocol(), &Key);
  } catch (const RunStopped& Stop) {
    EXPECT_EQ(std::string(Stop.what()), "stopped at 200 ms of virtual time");
  }
  EXPECT_EQ(Clock.Now(), 2'000'000u);
  EXPECT_EQ(Fired, 4);
}

// The processor's side of the clock: the time-stamp counter at 1 GHz, HLT
// sleeping until the next timer, and a HLT nothing can end stopping the run.
TEST_F(ClockAndKeyboard, TimeStampCounterAndHaltFollowTheClock) {
  ASSERT_TRUE(platform.cpu.TimeStampCounter && platform.cpu.Halt);
  EXPECT_EQ(platform.cpu.TimeStampCounter(), 0u);
  ASSERT_EQ(B->Stall(1000), EFI_SUCCESS);  // 1 ms
  EXPECT_EQ(platform.cpu.TimeStampCounter(), 1'000'000u);
  EFI_EVENT Periodic = Timer(EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(B->SetTimer(Periodic, TimerPeriodic, 100'000), EFI_SUCCESS);  // every 10 ms
  platform.cpu.Halt();
  EXPECT_EQ(Clock.Now(), 110'000u);
  EXPECT_EQ(Fired, 1);
  EXPECT_EQ(Clock.Halts(), 1u);
  ASSERT_EQ(B->SetTimer(Periodic, TimerCancel, 0), EFI_SUCCESS);
  EXPECT_THROW(platform.cpu.Halt(), RunStopped);
}

TEST(VirtualClockInstall, ClockGoneLeavesTheProcessorWithoutTimeStampCounterOrHalt) {
  Platform P;
  {
    VirtualClock Clock;
    Clock.Install();
    EXPECT_TRUE(P.cpu.TimeStampCounter);
  }
  EXPECT_FALSE(P.cpu.TimeStampCounter);
  EXPECT_FALSE(P.cpu.Halt);
}

}  // namespace
}  // namespace host
