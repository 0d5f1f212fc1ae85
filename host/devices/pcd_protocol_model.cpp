// PCD_PROTOCOL over the host PCD database.
#include "host/devices/pcd_protocol_model.h"

#include "host/platform/unimplemented.h"

namespace host {

// The base constructor registers the one live database and fills the PPI table. This constructor
// fills a second table with the same static members, so both interfaces read and write the same
// tokens and the same call record. A PcdProtocol built while another database lives throws from
// the base.
PcdProtocol::PcdProtocol(Platform& Owner) : PcdPpi(Owner) {
  PCD_PROTOCOL& R = Protocol_;
  // Unlike the PPI table, where SetSku accepts SKU 0, the protocol's SetSku is a stub.
  HOST_UNIMPLEMENTED_MEMBER(R, SetSku);
  R.Get8 = PcdTokenMembers::Get8;
  R.Get16 = PcdTokenMembers::Get16;
  R.Get32 = PcdTokenMembers::Get32;
  R.Get64 = PcdTokenMembers::Get64;
  HOST_UNIMPLEMENTED_MEMBER(R, GetPtr);
  R.GetBool = PcdTokenMembers::GetBool;
  HOST_UNIMPLEMENTED_MEMBER(R, GetSize);
  HOST_UNIMPLEMENTED_MEMBER(R, Get8Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, Get16Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, Get32Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, Get64Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, GetPtrEx);
  HOST_UNIMPLEMENTED_MEMBER(R, GetBoolEx);
  HOST_UNIMPLEMENTED_MEMBER(R, GetSizeEx);
  R.Set8 = PcdTokenMembers::Set8;
  R.Set16 = PcdTokenMembers::Set16;
  R.Set32 = PcdTokenMembers::Set32;
  // The setters the PPI lacks, along with callbacks and token enumeration, are stubs that reach no
  // token.
  HOST_UNIMPLEMENTED_MEMBER(R, Set64);
  HOST_UNIMPLEMENTED_MEMBER(R, SetPtr);
  HOST_UNIMPLEMENTED_MEMBER(R, SetBool);
  HOST_UNIMPLEMENTED_MEMBER(R, Set8Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, Set16Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, Set32Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, Set64Ex);
  HOST_UNIMPLEMENTED_MEMBER(R, SetPtrEx);
  HOST_UNIMPLEMENTED_MEMBER(R, SetBoolEx);
  HOST_UNIMPLEMENTED_MEMBER(R, CallbackOnSet);
  HOST_UNIMPLEMENTED_MEMBER(R, CancelCallback);
  HOST_UNIMPLEMENTED_MEMBER(R, GetNextToken);
  HOST_UNIMPLEMENTED_MEMBER(R, GetNextTokenSpace);
}

}  // namespace host
