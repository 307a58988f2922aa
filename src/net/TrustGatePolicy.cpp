#include "net/TrustGatePolicy.h"

#include "net/InboundKinds.h"

namespace TrustGatePolicy {

// Each kind's gate is a column of the route table's data.
Treatment treatment(LumaroMessage::Kind kind) { return InboundRoutes::columns(kind).gate; }

}  // namespace TrustGatePolicy
