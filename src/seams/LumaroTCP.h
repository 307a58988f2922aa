#pragma once

#include "platform/Network.h"

// The TCP parameters of every listener the tablet connects to (the control listener and the
// display services'): plain TCP, as the tablet speaks it, sent without delay in the
// responsive-data service class.
namespace LumaroTCP {
inline platform::TcpParameters parameters() {
    platform::TcpParameters p;
    p.noDelay = true;
    p.tls = false;
    p.serviceClass = platform::TcpParameters::ServiceClass::responsiveData;
    return p;
}
}  // namespace LumaroTCP
