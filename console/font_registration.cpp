// Registration of the console font with the HII database, run by
// FontRegistrationEvent. Nothing is registered yet.
#include "console/graphics_console.h"

VOID EFIAPI FontRegistrationNotify(EFI_EVENT Event, VOID* Context) {}
