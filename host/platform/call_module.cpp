// The image runner whose image calls go to (see call_module.h).
#include "host/platform/call_module.h"

namespace host {

namespace {
ModuleCalls* Active = nullptr;
}  // namespace

ModuleCalls* ActiveModuleCalls() { return Active; }
void SetActiveModuleCalls(ModuleCalls* Calls) { Active = Calls; }

}  // namespace host
