// An SMBus host controller as EFI_PEI_SMBUS2_PPI, with the devices on its
// bus as register files. Only addresses a test attached a device at answer;
// any other address is not acknowledged on the bus and the call fails with
// EFI_DEVICE_ERROR. Every Execute is recorded in call order with all its
// arguments; chosen writes can be made to fail.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "firmware/smbus2_ppi.h"
#include "host/devices/model_of.h"
#include "host/platform/platform.h"

namespace host {

struct SmbusExecution {
  UINT8 Address;  // 7-bit, unshifted
  UINTN Command;
  EFI_SMBUS_OPERATION Operation;
  BOOLEAN PecCheck;
  UINTN Length;             // *Length as passed (0 when no length was given)
  std::vector<UINT8> Data;  // the bytes a write sent; empty for reads
  EFI_STATUS Status;
  size_t BusPosition;  // bus accesses logged before this call, to place it among them
  // "smbus device 0x5A register 0x06 write 0x18 EFI_SUCCESS"; a PEC check
  // and a length other than the data's are shown too.
  std::string Text() const;
};

class Smbus2Ppi {
 public:
  explicit Smbus2Ppi(Platform& Owner = Platform::Current());
  ~Smbus2Ppi();
  Smbus2Ppi(const Smbus2Ppi&) = delete;
  Smbus2Ppi& operator=(const Smbus2Ppi&) = delete;

  // The interface, to install under EFI_PEI_SMBUS2_PPI_GUID.
  EFI_PEI_SMBUS2_PPI* Ppi() { return &Ppi_; }

  // A device listening at Address (7-bit, unshifted).
  void AttachDevice(UINT8 Address) { Devices_.insert(Address); }

  const std::vector<SmbusExecution>& Executions() const { return Executions_; }
  // Every write of Command to the device at Address fails with Status and
  // changes nothing. The platform's fault rules ("SmbusExecute") apply too.
  void FailWrite(UINT8 Address, UINTN Command, EFI_STATUS Status);

  // A device register as last written (or preset); nullopt if never set.
  std::optional<UINT8> Register(UINT8 Address, UINTN Command) const;
  void SetRegister(UINT8 Address, UINTN Command, UINT8 Value) { Registers_[{Address, Command}] = Value; }

  EFI_STATUS Execute(const EFI_PEI_SMBUS2_PPI* This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                     EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN* Length,
                     VOID* Buffer);

 private:
  Platform& P_;
  EFI_PEI_SMBUS2_PPI Ppi_{};
  InterfaceRegistration Registered_;
  std::vector<SmbusExecution> Executions_;
  std::map<std::pair<UINT8, UINTN>, EFI_STATUS> FailingWrites_;
  std::map<std::pair<UINT8, UINTN>, UINT8> Registers_;
  std::set<UINT8> Devices_;
};

}  // namespace host
