#include "net/TrustGatePolicy.h"

#include "net/InboundRoutes.h"

namespace TrustGatePolicy {

// Each kind's gate is a column of the route table.
Treatment treatment(LumaroMessage::Kind kind) { return InboundRoutes::row(kind).gate; }

}  // namespace TrustGatePolicy
