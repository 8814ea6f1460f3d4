#pragma once

#include "records/transfer_trace.h"

class AppContainer;
class NetworkLogNotifier;

// The transfer code's "Transfer" traces as activity traces of the network log.
TransferTraceOpener transferTraceOpener(NetworkLogNotifier &networkLog);
// Hands the opener to the container's artifact transfer service.
void wireTransferTraces(AppContainer &container);
