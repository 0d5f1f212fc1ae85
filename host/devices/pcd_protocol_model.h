// The platform's PCD database as DXE code sees it, PCD_PROTOCOL: the same
// token store and call record as the PEI model (PcdPpi), reached through
// the protocol's members. Like the PPI's, the members take no This, so one
// PCD database is live at a time.
#pragma once

#include "firmware/pcd_protocol.h"
#include "host/devices/pcd_ppi_model.h"

namespace host {

class PcdProtocol : public PcdPpi {
 public:
  explicit PcdProtocol(Platform& Owner = Platform::Current());

  // The interface, to install under PCD_PROTOCOL_GUID.
  PCD_PROTOCOL* Protocol() { return &Protocol_; }

 private:
  PCD_PROTOCOL Protocol_{};
};

}  // namespace host
