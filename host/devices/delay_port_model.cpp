// The delay port 0xEB.
#include "host/devices/delay_port_model.h"

namespace host {

DelayPort::DelayPort(Platform& Owner) : P_(Owner) { P_.bus.ClaimIo(PORT, 1, this); }

DelayPort::~DelayPort() { P_.bus.Release(this); }

}  // namespace host
